// The questionnaire model: questions, their skip logic and answer checks.
#include "oru/questionnaire/base.hpp"

#include <ostream>
#include <unordered_set>

#include <fmt/format.h>

#include "detail/number_compare.hpp"
#include "oru/exceptions.hpp"
#include "questionnaire/label_keys.hpp"
#include "questionnaire/text.hpp"

namespace oru::questionnaire {

namespace {

// The text form used by both to_string overloads. The value is cast to an index first, so a number
// outside the enumerators never reaches enum_name: 99 cast to the enum prints as the type name
// followed by (99), which keeps error messages usable for a bad value.
template <class E>
std::string enum_text_form(E e) {
  const auto i = static_cast<std::size_t>(e);
  if (i < enum_size<E>) return fmt::format("{}.{}", enum_type_name<E>(), enum_name(e));
  return fmt::format("{}({})", enum_type_name<E>(), i);
}

// Guards calls to enum_value: validate() and to_codebook() ask here first and fall back to another
// text when the type is out of range.
bool is_known(QuestionType t) { return static_cast<std::size_t>(t) < enum_size<QuestionType>; }

// ---- comparing answers ----

// Exact three-way comparison of two numbers, neither NaN.
int compare_numbers(const Value& a, const Value& b) {
  const bool ra = a.is_real();
  const bool rb = b.is_real();
  if (ra && rb) return oru::detail::compare_real_real(a.as_real(), b.as_real());
  if (!ra && !rb) {
    const std::int64_t x = a.as_int();
    const std::int64_t y = b.as_int();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (rb) return oru::detail::compare_int_real(a.as_int(), b.as_real());
  // Only an integer-against-real comparison exists, so the operands are swapped and the sign
  // turned back. For a = 2.5 and b = 3 it compares 3 with 2.5, gets a positive result and returns
  // a negative one.
  return -oru::detail::compare_int_real(b.as_int(), a.as_real());
}

// The order of two answers: <0, 0, >0, or nothing when a NaN makes them
// unordered. Numbers by value (flags as 0 and 1), texts by code point, lists
// element by element (a prefix first). TypeError for values of kinds that
// have no order between them.
std::optional<int> order(const Value& a, const Value& b, Op op) {
  if (a.is_number() && b.is_number()) {
    // NaN has to be caught here, because compare_numbers requires that neither side is one.
    if (_is_nan(a) || _is_nan(b)) return std::nullopt;
    return compare_numbers(a, b);
  }
  if (a.is_text() && b.is_text()) {
    // The comparison goes byte by byte as unsigned values, which for UTF-8 gives the same order as
    // comparing code points.
    const int c = a.as_text().compare(b.as_text());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a.is_list() && b.is_list()) {
    const auto& x = a.items();
    const auto& y = b.items();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      // The first pair that is not equal decides for the whole list, also when that pair is
      // unordered or throws. [1, 2, 9] against [1, 3] is settled by 2 against 3 and gives -1; the
      // 9 is never looked at.
      if (x[i] == y[i]) continue;
      return order(x[i], y[i], op);
    }
    // Reached when the shared positions are all equal, so the shorter list comes first: [1]
    // against [1, 2] gives -1.
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  }
  throw TypeError(fmt::format("'{}' cannot order {} against {}", enum_value(op), a.type_name(), b.type_name()));
}

// Decides one skip-logic condition. The caller passes a null value for a question without an
// answer, so each operator has to give a sensible result for null; question_name serves only the
// error message.
bool holds(const EnableWhen& cond, const Value& answer, const std::string& question_name) {
  const Value& value = cond.value();
  switch (cond.op()) {
    case Op::EQ: return answer == value;
    case Op::NE: return !(answer == value);
    case Op::IN:
    case Op::NOT_IN: {
      bool found = false;
      // A condition value that is not a list contains nothing, so IN is then false and NOT_IN true
      // for any answer.
      if (value.is_list())
        for (const Value& item : value.items())
          if (answer == item) {
            found = true;
            break;
          }
      return cond.op() == Op::IN ? found : !found;
    }
    case Op::GT:
    case Op::GE:
    case Op::LT:
    case Op::LE: {
      // Null must be handled before order(), which throws TypeError for it. An unanswered question
      // therefore fails all four comparisons.
      if (answer.is_null() || value.is_null()) return false;
      const std::optional<int> c = order(answer, value, cond.op());
      // With a NaN involved all four operators are false, so a false GT does not imply a true LE.
      if (!c) return false;
      switch (cond.op()) {
        case Op::GT: return *c > 0;
        case Op::GE: return *c >= 0;
        case Op::LT: return *c < 0;
        default: return *c <= 0;
      }
    }
    case Op::IS_MISSING: return answer.is_null();
    case Op::NOT_MISSING: return !answer.is_null();
  }
  // Reached only when the operator is none of the enumerators, since each case above returns.
  throw ValueError(fmt::format("Unsupported op {} in condition for {}.", to_string(cond.op()), repr_text(question_name)));
}

// The answer as a code for a membership test in a choice mapping: nothing
// for null; TypeError for a list or a mapping, which can never be a code.
std::optional<Category> answer_code(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return std::nullopt;
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Real:
    case Value::Kind::Text: return Category::from_value(v);
    default: break;
  }
  throw TypeError(fmt::format("a {} answer cannot be a choice code: {}", v.type_name(), v.repr()));
}

bool is_choice(const Value& v, const ValueLabels& choices) {
  // A null is never a choice. A list or mapping does not come back as false: the TypeError from
  // answer_code passes through to the caller.
  const std::optional<Category> code = answer_code(v);
  return code && choices.contains(*code);
}

// value < bound (-1), value > bound (1) or neither (0; also for NaN).
int against_bound(const Value& v, double bound) {
  // The result 0 means no bound is violated, so a NaN answer or a NaN bound passes both the
  // minimum and the maximum check in validate_answer.
  if (std::isnan(bound) || _is_nan(v)) return 0;
  if (v.is_real()) return oru::detail::compare_real_real(v.as_real(), bound);
  return oru::detail::compare_int_real(v.as_int(), bound);
}

}  // namespace

std::string to_string(QuestionType t) { return enum_text_form(t); }
std::string to_string(Op op) { return enum_text_form(op); }
std::ostream& operator<<(std::ostream& os, QuestionType t) { return os << to_string(t); }
std::ostream& operator<<(std::ostream& os, Op op) { return os << to_string(op); }

// ---- Choices ----

ValueLabels Choices::resolve_mapping(const SchemeLookup* catalog) const {
  // An explicit mapping wins over a concept, and then the catalog is not needed. It may be null
  // unless a concept is the only source of the choices.
  if (f_.mapping) return *f_.mapping;
  if (!f_.concept_) return {};
  if (catalog == nullptr) throw ValueError("Choices reference a concept but no catalog was provided.");
  // An empty title counts as none, so the concept's own name then serves as the variable label.
  const std::string& var_label = f_.title && !f_.title->empty() ? *f_.title : *f_.concept_;
  Label label = catalog->to_label_by_concept(var_label, *f_.concept_, {.locale = f_.locale});
  if (!label.categories()) return {};
  return *label.categories();
}

// Compares the definitions, not what they resolve to: an explicit mapping and a concept that
// yields the same labels are unequal.
bool operator==(const Choices& a, const Choices& b) {
  return a.f_.mapping == b.f_.mapping && a.f_.concept_ == b.f_.concept_ && a.f_.locale == b.f_.locale &&
         a.f_.title == b.f_.title && a.f_.randomize == b.f_.randomize && a.f_.allow_other == b.f_.allow_other;
}

// ---- Question ----

void Question::validate() const {
  const std::string name = repr_text(name_);
  switch (qtype_) {
    case QuestionType::SINGLE:
    case QuestionType::MULTI:
    case QuestionType::BOOLEAN:
      // BOOLEAN may carry choices but does not need them; SINGLE and MULTI must have them. Every
      // other type lands in the default branch, which refuses them.
      if (qtype_ != QuestionType::BOOLEAN && !o_.choices)
        throw ValueError(fmt::format("Question {}: categorical type requires choices.", name));
      break;
    default:
      if (o_.choices)
        throw ValueError(
            fmt::format("Question {}: choices not allowed for {}.", name, is_known(qtype_) ? enum_value(qtype_) : "?"));
      break;
  }
  // Limits are checked only for the type that uses them, and equal ones are allowed: a minimum and
  // maximum of 5 admit just 5.
  if (qtype_ == QuestionType::NUMERIC && o_.min_value && o_.max_value && *o_.min_value > *o_.max_value)
    throw ValueError(fmt::format("Question {}: min_value > max_value.", name));
  if (qtype_ == QuestionType::TEXT && o_.min_length && o_.max_length && *o_.min_length > *o_.max_length)
    throw ValueError(fmt::format("Question {}: min_length > max_length.", name));
}

// The conditions are joined by "and", and the first that fails ends the check. Later ones are not
// evaluated, so a TypeError they would raise does not appear. An absent or empty list of
// conditions leaves the question enabled.
bool Question::is_enabled(const Answers& answers) const {
  if (!o_.enable_when_all) return true;
  // Static, so that the reference taken below can bind to it without a copy for each missing
  // answer.
  static const Value null_answer;
  for (const EnableWhen& cond : *o_.enable_when_all) {
    auto it = answers.find(cond.question_id());
    const Value& answer = it == answers.end() ? null_answer : it->second;
    if (!holds(cond, answer, name_)) return false;
  }
  return true;
}

ValueLabels Question::resolved_choices(const SchemeLookup* catalog) const {
  if (!o_.choices) return {};
  return o_.choices->resolve_mapping(catalog);
}

bool operator==(const Question& a, const Question& b) {
  return a.name_ == b.name_ && a.text_ == b.text_ && a.qtype_ == b.qtype_ && a.o_.choices == b.o_.choices &&
         a.o_.required == b.o_.required && a.o_.min_value == b.o_.min_value && a.o_.max_value == b.o_.max_value &&
         a.o_.min_length == b.o_.min_length && a.o_.max_length == b.o_.max_length &&
         a.o_.enable_when_all == b.o_.enable_when_all && a.o_.allow_missing_kinds == b.o_.allow_missing_kinds;
}

// ---- Questionnaire ----

Questionnaire& Questionnaire::add(Question q) {
  // Appends without any check; a bad question or a repeated name shows up only when validate()
  // runs on the questionnaire.
  questions.push_back(std::move(q));
  return *this;
}

Questionnaire& Questionnaire::add(std::vector<Question> qs) {
  for (Question& q : qs) questions.push_back(std::move(q));
  return *this;
}

Questionnaire& Questionnaire::add_question(std::string name, std::string text, QuestionType qtype,
                                           QuestionOptions options) {
  Question q(std::move(name), std::move(text), qtype, std::move(options));
  // Checked before it is appended, so a throw leaves the questions as they were. Repeated names
  // are not detected here.
  q.validate();
  questions.push_back(std::move(q));
  return *this;
}

Questionnaire& Questionnaire::add_questions(const std::vector<QuestionFields>& items) {
  // Items go in one at a time: if the third is invalid, the first two stay added.
  for (const QuestionFields& f : items) add_question(f.name, f.text, f.qtype, f.options);
  return *this;
}

const Question& Questionnaire::find(std::string_view name) const {
  // A linear scan, so with repeated names the first question wins. The returned reference points
  // into questions and holds only while that element stays in place.
  for (const Question& q : questions)
    if (q.name() == name) return q;
  throw KeyError(repr_text(name));
}

void Questionnaire::validate() const {
  std::unordered_set<std::string> seen;
  for (const Question& q : questions) {
    // insert() reports false for a name already present, which finds duplicates in the same pass
    // that checks each question.
    if (!seen.insert(q.name()).second)
      throw ValueError(fmt::format("Duplicate question name: {}", repr_text(q.name())));
    q.validate();
  }
}

ValueLabels Questionnaire::choice_map(std::string_view name, const SchemeLookup* catalog) const {
  return find(name).resolved_choices(catalog);
}

std::vector<CodebookRow> Questionnaire::to_codebook(const SchemeLookup* catalog) const {
  std::vector<CodebookRow> rows;
  rows.reserve(questions.size());
  for (const Question& q : questions) {
    // A question whose choices come from a concept makes this throw when no catalog is given, and
    // no codebook is returned.
    ValueLabels choices = q.resolved_choices(catalog);
    rows.push_back(CodebookRow{
        .name = q.name(),
        .text = q.text(),
        .type = is_known(q.qtype()) ? std::string(enum_value(q.qtype())) : to_string(q.qtype()),
        .choices = choices.empty() ? std::nullopt : std::optional<ValueLabels>(std::move(choices)),
    });
  }
  return rows;
}

std::set<std::string> Questionnaire::apply_skip_logic(const Answers& answers) const {
  std::set<std::string> out;
  // Each question is judged against the answers as given. An answer to a question that is itself
  // disabled still counts in the conditions of others.
  for (const Question& q : questions)
    if (q.is_enabled(answers)) out.insert(q.name());
  return out;
}

void Questionnaire::validate_answer(std::string_view name, const Value& value, const SchemeLookup* catalog) const {
  const Question& q = find(name);
  // Null is settled before the type is looked at, so it needs no catalog. Skip logic is not
  // consulted: a required question rejects null whether or not it is enabled.
  if (value.is_null()) {
    if (q.required()) throw ValueError(fmt::format("{} is required.", name));
    return;
  }
  switch (q.qtype()) {
    case QuestionType::SINGLE:
    case QuestionType::BOOLEAN: {
      const ValueLabels choices = q.resolved_choices(catalog);
      // A list or mapping given here raises TypeError from is_choice, not the ValueError for an
      // invalid code.
      if (!is_choice(value, choices))
        throw ValueError(fmt::format("{}: invalid code {}. Allowed: {}", name, value.repr(),
                                     detail::codes_repr(choices.keys())));
      return;
    }
    case QuestionType::MULTI: {
      const ValueLabels choices = q.resolved_choices(catalog);
      if (!value.is_list()) throw ValueError(fmt::format("{}: expected list for MULTI.", name));
      // Gathers every bad item instead of stopping at the first, so the message names them all. An
      // empty list has none and passes.
      Value::List invalid;
      for (const Value& item : value.items())
        if (!is_choice(item, choices)) invalid.push_back(item);
      if (!invalid.empty())
        throw ValueError(fmt::format("{}: invalid codes {}. Allowed: {}", name, Value::list(std::move(invalid)).repr(),
                                     detail::codes_repr(choices.keys())));
      return;
    }
    case QuestionType::NUMERIC:
      if (!value.is_number()) throw ValueError(fmt::format("{}: expected numeric.", name));
      // Both bounds are inclusive: with a minimum of 0, an answer of 0 compares as 0 and passes.
      if (q.min_value() && against_bound(value, *q.min_value()) < 0)
        throw ValueError(fmt::format("{}: value < min_value.", name));
      if (q.max_value() && against_bound(value, *q.max_value()) > 0)
        throw ValueError(fmt::format("{}: value > max_value.", name));
      return;
    case QuestionType::TEXT: {
      if (!value.is_text()) throw ValueError(fmt::format("{}: expected text.", name));
      // Length is counted in code points, not bytes, so a precomposed "é", two bytes in UTF-8,
      // counts as 1.
      const auto length = static_cast<std::int64_t>(detail::count_code_points(value.as_text()));
      if (q.min_length() && length < *q.min_length())
        throw ValueError(fmt::format("{}: text shorter than min_length.", name));
      if (q.max_length() && length > *q.max_length())
        throw ValueError(fmt::format("{}: text longer than max_length.", name));
      return;
    }
    case QuestionType::DATE:
      if (!value.is_text()) throw ValueError(fmt::format("{}: expected ISO date string.", name));
      return;
  }
  throw ValueError(fmt::format("Unsupported question type: {}.", to_string(q.qtype())));
}

ValueDict Questionnaire::to_row(const Answers& answers) const {
  ValueDict row;
  // The questions decide what the row holds: an unanswered one gets a null, and an answer whose
  // name matches no question is left out.
  for (const Question& q : questions) {
    auto it = answers.find(q.name());
    row.set(Value(q.name()), it == answers.end() ? Value() : it->second);
  }
  return row;
}

bool operator==(const Questionnaire& a, const Questionnaire& b) {
  // Questions are compared position by position, so the same questions in another order make the
  // questionnaires unequal.
  return a.title == b.title && a.locale == b.locale && a.version == b.version && a.questions == b.questions;
}

}  // namespace oru::questionnaire
