#pragma once
// The questionnaire model: questions with choices, bounds and enablement
// conditions (skip logic), and the questionnaire that holds them.
//
//   namespace q = oru::questionnaire;
//   q::Questionnaire form("Household survey");
//   form.add_question("owns_car", "Do you own a car?", q::QuestionType::SINGLE,
//                     {.choices = q::Choices({.mapping = q::ValueLabels{{1, "Yes"}, {2, "No"}}})});
//   form.add_question("n_cars", "How many?", q::QuestionType::NUMERIC,
//                     {.min_value = 1.0, .enable_when_all = std::vector{q::EnableWhen("owns_car", q::Op::EQ, 1)}});
//   form.validate();
//   form.apply_skip_logic({{"owns_car", 2}});   // {"owns_car"}
//
// Choices that name a concept are resolved through a catalogue passed in on
// every call (nullptr for none). Records are immutable values; the
// questionnaire is a mutable record that only grows.
//
// Failures are ValueError, KeyError and TypeError with fixed texts; failures
// of the catalogue pass through unchanged.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "oru/core/enumerations.hpp"
#include "oru/questionnaire/labels.hpp"
#include "oru/value.hpp"

namespace oru::questionnaire {

/// The kind of a question. SINGLE, MULTI and BOOLEAN are categorical.
enum class QuestionType : std::uint8_t { SINGLE, MULTI, BOOLEAN, NUMERIC, TEXT, DATE };

/// The operator of an enablement condition.
enum class Op : std::uint8_t { EQ, NE, IN, NOT_IN, GT, GE, LT, LE, IS_MISSING, NOT_MISSING };

}  // namespace oru::questionnaire

namespace oru {

// Plain enumerations: a member equals only itself; enum_value() gives its text.
template <>
struct EnumTraits<questionnaire::QuestionType> {
  using enum_type = questionnaire::QuestionType;
  static constexpr bool defined = true;
  static constexpr bool text = false;
  static constexpr std::string_view type_name = "QuestionType";
  static constexpr std::array<EnumEntry<enum_type>, 6> entries{{
      {enum_type::SINGLE, "SINGLE", "single"},
      {enum_type::MULTI, "MULTI", "multi"},
      {enum_type::BOOLEAN, "BOOLEAN", "boolean"},
      {enum_type::NUMERIC, "NUMERIC", "numeric"},
      {enum_type::TEXT, "TEXT", "text"},
      {enum_type::DATE, "DATE", "date"},
  }};
};

template <>
struct EnumTraits<questionnaire::Op> {
  using enum_type = questionnaire::Op;
  static constexpr bool defined = true;
  static constexpr bool text = false;
  static constexpr std::string_view type_name = "Op";
  static constexpr std::array<EnumEntry<enum_type>, 10> entries{{
      {enum_type::EQ, "EQ", "=="},
      {enum_type::NE, "NE", "!="},
      {enum_type::IN, "IN", "in"},
      {enum_type::NOT_IN, "NOT_IN", "not_in"},
      {enum_type::GT, "GT", ">"},
      {enum_type::GE, "GE", ">="},
      {enum_type::LT, "LT", "<"},
      {enum_type::LE, "LE", "<="},
      {enum_type::IS_MISSING, "IS_MISSING", "is_missing"},
      {enum_type::NOT_MISSING, "NOT_MISSING", "not_missing"},
  }};
};

}  // namespace oru

namespace oru::questionnaire {

/// "QuestionType.TEXT"; a value outside the members reads "QuestionType(9)".
[[nodiscard]] std::string to_string(QuestionType t);
/// "Op.EQ"; a value outside the members reads "Op(42)".
[[nodiscard]] std::string to_string(Op op);
std::ostream& operator<<(std::ostream& os, QuestionType t);
std::ostream& operator<<(std::ostream& os, Op op);

/// Collected answers: question name to answer (null, flag, integer, real,
/// text, or a list of such values for MULTI questions).
using Answers = std::map<std::string, Value, std::less<>>;

/// One routing condition: the answer to `question_id` tested by `op` against `value`.
class EnableWhen {
 public:
  EnableWhen(std::string question_id, Op op, Value value = {})
      : question_id_(std::move(question_id)), op_(op), value_(std::move(value)) {}

  [[nodiscard]] const std::string& question_id() const noexcept { return question_id_; }
  [[nodiscard]] Op op() const noexcept { return op_; }
  /// A code, a list of codes (IN, NOT_IN) or null.
  [[nodiscard]] const Value& value() const noexcept { return value_; }

  friend bool operator==(const EnableWhen& a, const EnableWhen& b) = default;

 private:
  std::string question_id_;
  Op op_;
  Value value_;
};

/// The fields of Choices: an inline mapping, or a catalogue concept (with
/// locale and title). The inline mapping wins when both are set.
struct ChoicesFields {
  std::optional<ValueLabels> mapping{};
  std::optional<std::string> concept_{};
  /// Unset lets the catalogue use its own default locale.
  std::optional<std::string> locale{};
  /// The variable label handed to the catalogue lookup.
  std::optional<std::string> title{};
  bool randomize = false;
  bool allow_other = false;
};

/// The answer choices of a question.
class Choices {
 public:
  explicit Choices(ChoicesFields fields = {}) : f_(std::move(fields)) {}

  [[nodiscard]] const std::optional<ValueLabels>& mapping() const noexcept { return f_.mapping; }
  [[nodiscard]] const std::optional<std::string>& concept_() const noexcept { return f_.concept_; }
  [[nodiscard]] const std::optional<std::string>& locale() const noexcept { return f_.locale; }
  [[nodiscard]] const std::optional<std::string>& title() const noexcept { return f_.title; }
  [[nodiscard]] bool randomize() const noexcept { return f_.randomize; }
  [[nodiscard]] bool allow_other() const noexcept { return f_.allow_other; }

  /// A new mapping: a copy of the inline mapping when set; else the
  /// concept's categories from `catalog`; else empty. ValueError when a
  /// concept is named and `catalog` is null.
  [[nodiscard]] ValueLabels resolve_mapping(const SchemeLookup* catalog) const;

  friend bool operator==(const Choices& a, const Choices& b);

 private:
  ChoicesFields f_;
};

/// The fields of a Question besides its name, text and kind.
struct QuestionOptions {
  std::optional<Choices> choices{};
  bool required = false;
  std::optional<double> min_value{};
  std::optional<double> max_value{};
  std::optional<std::int64_t> min_length{};
  std::optional<std::int64_t> max_length{};
  /// All must hold for the question to be asked.
  std::optional<std::vector<EnableWhen>> enable_when_all{};
  std::optional<MissingKindSet> allow_missing_kinds{};
};

/// One item of a questionnaire; `name` is the variable name and the key of its answer.
class Question {
 public:
  Question(std::string name, std::string text, QuestionType qtype, QuestionOptions options = {})
      : name_(std::move(name)), text_(std::move(text)), qtype_(qtype), o_(std::move(options)) {}

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] QuestionType qtype() const noexcept { return qtype_; }
  [[nodiscard]] const std::optional<Choices>& choices() const noexcept { return o_.choices; }
  [[nodiscard]] bool required() const noexcept { return o_.required; }
  [[nodiscard]] const std::optional<double>& min_value() const noexcept { return o_.min_value; }
  [[nodiscard]] const std::optional<double>& max_value() const noexcept { return o_.max_value; }
  [[nodiscard]] const std::optional<std::int64_t>& min_length() const noexcept { return o_.min_length; }
  [[nodiscard]] const std::optional<std::int64_t>& max_length() const noexcept { return o_.max_length; }
  [[nodiscard]] const std::optional<std::vector<EnableWhen>>& enable_when_all() const noexcept {
    return o_.enable_when_all;
  }
  [[nodiscard]] const std::optional<MissingKindSet>& allow_missing_kinds() const noexcept {
    return o_.allow_missing_kinds;
  }

  /// The question's own consistency: choices for SINGLE and MULTI, none for
  /// NUMERIC, TEXT and DATE, ordered bounds. ValueError at the first failure.
  void validate() const;
  /// Whether every condition holds for `answers` (an absent answer is null);
  /// conditions are tested in order and the first that fails ends the test.
  /// TypeError when an ordering compares values without an order between them.
  [[nodiscard]] bool is_enabled(const Answers& answers) const;
  /// The resolved choices; empty when the question has none.
  [[nodiscard]] ValueLabels resolved_choices(const SchemeLookup* catalog) const;

  friend bool operator==(const Question& a, const Question& b);

 private:
  std::string name_;
  std::string text_;
  QuestionType qtype_;
  QuestionOptions o_;
};

/// The fields of one question, for Questionnaire::add_questions.
struct QuestionFields {
  std::string name;
  std::string text;
  QuestionType qtype;
  QuestionOptions options{};
};

/// One codebook row.
struct CodebookRow {
  std::string name;
  std::string text;
  /// The kind's text: "single", "multi", "boolean", "numeric", "text", "date".
  std::string type;
  /// The resolved choices; unset when they are empty.
  std::optional<ValueLabels> choices{};

  friend bool operator==(const CodebookRow& a, const CodebookRow& b) = default;
};

struct QuestionnaireOptions {
  std::optional<std::string> locale{};
  std::optional<std::string> version{};
  std::vector<Question> questions{};
};

/// A survey instrument: a title, a little metadata and its questions in order.
/// Its fields may be reassigned; its operations only append questions.
class Questionnaire {
 public:
  explicit Questionnaire(std::string title_, QuestionnaireOptions options = {})
      : title(std::move(title_)),
        locale(std::move(options.locale)),
        version(std::move(options.version)),
        questions(std::move(options.questions)) {}

  std::string title;
  std::optional<std::string> locale;
  std::optional<std::string> version;
  std::vector<Question> questions;

  /// Appends the questions as they are (nothing is checked).
  Questionnaire& add(Question q);
  Questionnaire& add(std::vector<Question> qs);
  /// Builds a question, checks it with Question::validate, then appends it.
  Questionnaire& add_question(std::string name, std::string text, QuestionType qtype, QuestionOptions options = {});
  /// add_question of each field set in order; the first failure ends the call
  /// and the questions appended before it stay.
  Questionnaire& add_questions(const std::vector<QuestionFields>& items);

  /// The first question of this name; KeyError when there is none.
  [[nodiscard]] const Question& find(std::string_view name) const;
  /// Unique names and every question's own check, in order.
  void validate() const;
  [[nodiscard]] ValueLabels choice_map(std::string_view name, const SchemeLookup* catalog) const;
  [[nodiscard]] std::vector<CodebookRow> to_codebook(const SchemeLookup* catalog) const;
  /// The names of the questions enabled for `answers`, each judged against
  /// the same answers.
  [[nodiscard]] std::set<std::string> apply_skip_logic(const Answers& answers) const;
  /// Checks one answer against its question; ValueError with a fixed text.
  void validate_answer(std::string_view name, const Value& value, const SchemeLookup* catalog = nullptr) const;
  /// One entry per question, in question order: its answer, or null.
  [[nodiscard]] ValueDict to_row(const Answers& answers) const;

  friend bool operator==(const Questionnaire& a, const Questionnaire& b);
};

}  // namespace oru::questionnaire
