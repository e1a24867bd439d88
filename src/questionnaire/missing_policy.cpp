// The missing-value policy of a category scheme, on single values and as
// expressions over whole frame columns.
#include <utility>

#include "oru/frame/dtype.hpp"
#include "oru/frame/expr.hpp"
#include "oru/questionnaire/labels.hpp"
#include "questionnaire/label_keys.hpp"

namespace oru::questionnaire {

namespace {

// The value as a code; nothing for null and for values that are no code.
std::optional<Category> as_code(const Value& v) {
  // Only these kinds are passed on to from_value; null takes the default branch and gives no code.
  switch (v.kind()) {
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Real:
    case Value::Kind::Text: return Category::from_value(v);
    default: return std::nullopt;
  }
}

// Without kinds the missing set alone decides; with kinds only missing_kinds does. If 8 and 9 are
// missing but just 9 has a kind, asking for that kind matches 9 and not 8. A set of kinds that is
// present but empty matches nothing.
bool matches_policy(const std::optional<Category>& code, const CategoryScheme& s,
                    const std::optional<MissingKindSet>& kinds) {
  if (!code) return false;
  if (!kinds) return s.missing() && !s.missing()->empty() && s.missing()->contains(*code);
  if (!s.missing_kinds() || s.missing_kinds()->empty()) return false;
  const MissingKind* kind = s.missing_kinds()->find(*code);
  return kind != nullptr && kinds->count(*kind) != 0;
}

// The codes the column mask tests for, in the order of the scheme.
std::vector<Value> policy_codes(const CategoryScheme& s, const std::optional<MissingKindSet>& kinds) {
  // Applies the same choice as matches_policy, but yields the codes themselves for a column test.
  // Keep the two in step, or single values and frames will disagree.
  std::vector<Value> out;
  if (!kinds) {
    if (s.missing())
      for (const Category& c : *s.missing()) out.push_back(c.to_value());
  } else if (!kinds->empty() && s.missing_kinds()) {
    for (const auto& [code, kind] : *s.missing_kinds())
      if (kinds->count(kind) != 0) out.push_back(code.to_value());
  }
  return out;
}

}  // namespace

bool is_missing_value(const Value& value, const std::optional<CategoryScheme>& scheme,
                      const MissingPolicyOptions& options) {
  // Null and NaN are settled by their switches before the scheme is used. With treat_null off, a
  // null has no code and is reported as not missing; with treat_nan off, a NaN still goes on to
  // the scheme.
  if (value.is_null() && options.treat_null) return true;
  if (_is_nan(value) && options.treat_nan) return true;
  if (!scheme) return false;
  return matches_policy(as_code(value), *scheme, options.kinds);
}

std::vector<Value> recode_for_analysis(std::span<const Value> seq, const std::optional<CategoryScheme>& scheme,
                                       const MissingPolicyOptions& options) {
  std::vector<Value> out;
  out.reserve(seq.size());
  // Each missing value becomes null in its own place, so the result has the length and order of
  // the input.
  for (const Value& v : seq) out.push_back(is_missing_value(v, scheme, options) ? Value() : v);
  return out;
}

std::string display_text(const Value& value, const std::optional<CategoryScheme>& scheme,
                         const DisplayTextOptions& options) {
  // Only null and NaN give null_text. A missing code such as 9 goes on to the mapping and shows
  // its label.
  if (value.is_null() || _is_nan(value)) return options.null_text;
  if (scheme) {
    if (const std::optional<Category> code = as_code(value)) {
      if (const std::string* text = scheme->mapping().find(*code)) return *text;
    }
  }
  // Reached without a scheme, for a value that is no code and for a code without a label.
  return value.str();
}

frame::Expr frame_mask(const frame::Expr& col, const std::optional<CategoryScheme>& scheme,
                       const std::optional<MissingKindSet>& kinds) {
  // The cast lets NaN be looked for in columns that are not floats; it is non-strict because a
  // text column can hold entries that are no numbers. Unlike is_missing_value, this has no
  // switches: null and NaN are masked in every case.
  frame::Expr mask = col.is_null() | col.cast(frame::DataType::Float64(), /*strict=*/false).is_nan();
  if (!scheme) return mask;
  std::vector<Value> codes = policy_codes(*scheme, kinds);
  // With no codes to test for, the null and NaN test is the whole mask.
  if (codes.empty()) return mask;
  return mask | col.is_in(std::move(codes));
}

frame::Expr frame_mask(const std::string& col, const std::optional<CategoryScheme>& scheme,
                       const std::optional<MissingKindSet>& kinds) {
  return frame_mask(frame::col(col), scheme, kinds);
}

namespace {

frame::Expr to_analysis(const frame::Expr& c, const std::optional<CategoryScheme>& scheme,
                        const std::optional<MissingKindSet>& kinds, std::string name) {
  // Masked rows become null and the others keep their value. The alias goes on last, so it names
  // the finished expression.
  return frame::when(frame_mask(c, scheme, kinds)).then(frame::lit(Value())).otherwise(c).alias(std::move(name));
}

frame::Expr to_display(const frame::Expr& c, const std::optional<CategoryScheme>& scheme, std::string name) {
  const frame::Expr as_text = c.cast(frame::DataType::String(), /*strict=*/false);
  // The chain below starts from the first mapping entry, so an empty mapping has to leave here.
  if (!scheme || scheme->mapping().empty()) return as_text.alias(std::move(name));
  // One branch per code: the codes may be numbers while the texts are texts,
  // so a value replacement would have no common type.
  auto it = scheme->mapping().begin();
  // The first branch stands outside the loop because when and then on the frame create the chain
  // that later branches extend.
  frame::Then chain = frame::when(c.is_in({it->first.to_value()})).then(frame::lit(Value(it->second)));
  for (++it; it != scheme->mapping().end(); ++it)
    chain = chain.when(c.is_in({it->first.to_value()})).then(frame::lit(Value(it->second)));
  // Values without a label fall back to their text form. There is no null_text here, unlike in
  // display_text.
  return chain.otherwise(as_text).alias(std::move(name));
}

}  // namespace

frame::Expr frame_to_analysis(const frame::Expr& col, const std::optional<CategoryScheme>& scheme,
                              const std::optional<MissingKindSet>& kinds, const std::optional<std::string>& alias) {
  // An empty alias counts as none, and the result then keeps the output name of the expression.
  std::string name = alias && !alias->empty() ? *alias : col.output_name();
  return to_analysis(col, scheme, kinds, std::move(name));
}

frame::Expr frame_to_analysis(const std::string& col, const std::optional<CategoryScheme>& scheme,
                              const std::optional<MissingKindSet>& kinds, const std::optional<std::string>& alias) {
  return to_analysis(frame::col(col), scheme, kinds, alias && !alias->empty() ? *alias : col);
}

frame::Expr frame_to_display(const frame::Expr& col, const std::optional<CategoryScheme>& scheme,
                             const std::optional<std::string>& alias) {
  // An expression given without an alias is always named "label", so two such results in one frame
  // need aliases to tell them apart.
  return to_display(col, scheme, alias && !alias->empty() ? *alias : std::string("label"));
}

frame::Expr frame_to_display(const std::string& col, const std::optional<CategoryScheme>& scheme,
                             const std::optional<std::string>& alias) {
  // A column "sex" gives "sex_label", which leaves the source column's name free.
  return to_display(frame::col(col), scheme, alias && !alias->empty() ? *alias : col + "_label");
}

}  // namespace oru::questionnaire
