/*
 * Defines the error family for data whose shape or keys do not fit, and builds the ready-made
 * contents for its usual cases. The functions in dimension_errors throw nothing and check nothing:
 * each turns the facts the caller found into an ErrorInit with title, detail, code and options.
 * DimensionError's second constructor accepts such an ErrorInit, and the base class then stores
 * and renders it. Their specific codes survive the stamping in the constructors, which replaces
 * only the generic code.
 */
#include "oru/errors/dimension_errors.hpp"

#include <algorithm>

#include "errors/text_util.hpp"

namespace oru {

namespace ed = errors_detail;

// The stamp has to follow the base constructor, which creates the record that holds the code.
DimensionError::DimensionError(std::string title, std::string detail, ErrorOptions options)
    : OruError(std::move(title), std::move(detail), std::move(options)) {
  stamp_family_code("DIMENSION_ERROR");
}

DimensionError::DimensionError(ErrorInit init) : OruError(std::move(init)) { stamp_family_code("DIMENSION_ERROR"); }

namespace dimension_errors {
namespace {

// Distinct values in the library's category order. Keys of mixed kinds (a
// text beside numbers) still sort, numbers first: the error that reports a
// key mismatch must not itself fail on the keys it reports.
std::vector<Category> sorted_distinct(const std::vector<Category>& keys) {
  // A linear search per key needs only equality and keeps the first of equal keys. The cost grows
  // with the square of the number of distinct keys, which suits short key lists.
  std::vector<Category> out;
  for (const Category& k : keys) {
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  }
  std::stable_sort(out.begin(), out.end(), CategoryLess{});
  return out;
}

// The flag changes only the container kind, and with it how the repr in a message looks.
Value category_list(const std::vector<Category>& cats, bool tuple = false) {
  Value::List items;
  items.reserve(cats.size());
  for (const Category& c : cats) items.push_back(c.to_value());
  return tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
}

}  // namespace

// A null got is accepted: the OruError constructor turns it into an unset field, and the forms
// then omit it or show it as null or None.
ErrorInit invalid_n(std::optional<std::string> where, Value got, InvalidNOptions options) {
  // Designated initializers must follow the declaration order of ErrorOptions, here and in the
  // functions below; swapping two of them does not compile.
  return {"Invalid row count", "Parameter 'n' must be a non-negative integer or None.",
          ErrorOptions{.code = "INVALID_N",
                       .where = std::move(where),
                       .param = "n",
                       .got = std::move(got),
                       .expected = std::move(options.expected),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

ErrorInit missing_columns(std::optional<std::string> where, std::string param, const std::vector<std::string>& missing,
                          MissingColumnsOptions options) {
  std::string detail = "Missing: ";
  // Names are joined as their reprs, with a comma between them and a full stop after the last. An
  // empty list would give "Missing: ."
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) detail += ", ";
    detail += repr_text(missing[i]);
  }
  detail += '.';
  std::optional<ValueDict> extra;
  // Without a list of available columns, extra stays unset instead of holding an empty preview.
  if (options.available) {
    // Caps the preview so that a wide table does not flood the message: 120 columns give the first
    // 50, 3 columns give all 3. The minimum also keeps the end iterator inside the vector.
    const std::size_t n = std::min<std::size_t>(options.available->size(), 50);
    extra = ValueDict{{"available_preview",
                       Value::text_list(std::vector<std::string>(options.available->begin(),
                                                                 options.available->begin() + static_cast<long>(n)))}};
  }
  return {"Column(s) not found", std::move(detail),
          ErrorOptions{.code = "MISSING_COLUMNS",
                       .where = std::move(where),
                       .param = std::move(param),
                       .got = Value::text_list(missing),
                       .expected = Value("subset of dataframe columns"),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url),
                       .extra = std::move(extra)}};
}

// Does not compare the two numbers; the caller has already decided. With n=10 and 5 rows, the
// detail reads "Requested n=10 exceeds available rows=5 for sampling without replacement."
ErrorInit sample_too_large(std::optional<std::string> where, std::int64_t n, std::int64_t available_rows,
                           SampleTooLargeOptions options) {
  const std::string rows = std::to_string(available_rows);
  return {"Sampling failed",
          ed::cat("Requested n=", std::to_string(n), " exceeds available rows=", rows,
                  " for sampling without replacement."),
          ErrorOptions{.code = "SAMPLE_TOO_LARGE",
                       .where = std::move(where),
                       .param = std::move(options.param),
                       .got = Value(n),
                       .expected = Value(ed::cat("n \u2264 ", rows)),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// Leaves got and expected unset, since there is no value to contrast, so text() prints no line for
// them.
ErrorInit empty_estimates(std::optional<std::string> where, EmptyEstimatesOptions options) {
  return {"No estimates to display", "The table/test has no estimate rows.",
          ErrorOptions{.code = "EMPTY_ESTIMATES",
                       .where = std::move(where),
                       .param = std::move(options.param),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

ErrorInit domain_keys_mismatch(std::optional<std::string> where, const std::string& domain,
                               const std::vector<Category>& expected_keys, const std::vector<Category>& got_keys,
                               DomainKeysMismatchOptions options) {
  // Both sides are made distinct and sorted alike, so the message shows real differences and not
  // differences of order: keys 2, 1, 2 are listed as 1, 2. The same two values serve the detail
  // and the fields, which therefore agree.
  const Value expected = category_list(sorted_distinct(expected_keys));
  const Value got = category_list(sorted_distinct(got_keys));
  return {"Domain keys mismatch",
          ed::cat("For domain '", domain, "', expected keys ", expected.repr(), ", got ", got.repr(), "."),
          ErrorOptions{.code = "DOMAIN_KEYS_MISMATCH",
                       .where = std::move(where),
                       .param = domain,
                       .got = got,
                       .expected = expected,
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

ErrorInit group_levels_mismatch(std::optional<std::string> where, const std::string& var,
                                const std::vector<Category>& expected_levels,
                                const std::vector<Category>& got_levels, GroupLevelsMismatchOptions options) {
  // Only the levels found are sorted and stripped of repeats. The expected levels keep the
  // caller's order and any repeats, shown as a tuple in the detail and stored as a list in the
  // expected field.
  const Value got = category_list(sorted_distinct(got_levels));
  return {"Group levels mismatch",
          ed::cat("Group '", var, "' expected levels ", category_list(expected_levels, true).repr(),
                  ", but estimates include ", got.repr(), "."),
          ErrorOptions{.code = "GROUP_LEVELS_MISMATCH",
                       .where = std::move(where),
                       .param = var,
                       .got = got,
                       .expected = category_list(expected_levels),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

}  // namespace dimension_errors
}  // namespace oru
