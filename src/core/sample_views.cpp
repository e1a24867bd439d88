// The data views of a sample: a preview of its first, last or randomly drawn
// rows (show_data) and a record browser with filters and paging
// (show_records). Both work on the table of Sample::data() (the internal key
// columns left out, the row index kept) and print nothing.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "oru/core/expr.hpp"
#include "oru/core/sample.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"
#include "oru/logging/logging.hpp"
#include "utils/argument_normalizers.hpp"
#include "oru/utils/random_state.hpp"
#include "oru/utils/trace.hpp"
#include "oru/value.hpp"

#include "core/sample_internals.hpp"

namespace oru {

namespace {

// Origin tags that where_options copies into the errors raised below, so a caller can tell which
// of the two views turned its arguments down.
constexpr std::string_view kWhereShowData = "sample.show_data";
constexpr std::string_view kWhereShowRecords = "sample.show_records";

// The local static puts off get_logger until the first call, and later calls reuse the same bound
// reference.
const logging::Logger& sample_logger() {
  static const logging::Logger& logger = logging::get_logger("oru.core.sample");
  return logger;
}

// Fills in only the code and the origin; each throw site then adds the parameter, the value
// received, a hint or a cause where it has one, and moves the options into the exception.
ErrorOptions where_options(std::string_view where, std::string code) {
  ErrorOptions o;
  o.code = std::move(code);
  o.where = std::string(where);
  return o;
}

/// 'a', 'b'
std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += repr_text(names[i]);
  }
  return out;
}

// Log form of a column argument: unset stays an empty Value, one name becomes a text and several
// become a list, so the log keeps the three ways of asking apart.
Value columns_value(const ColumnsArg& c) {
  if (c.is_unset()) return Value();
  if (c.is_name()) return Value(c.names().front());
  return Value::text_list(c.names());
}

// Reads the flags the way sort_keys does: without per-key flags the first one stands for all keys,
// and no flag at all means false.
Value descending_value(const DescendingArg& d) {
  if (!d.per_key()) return Value(d.flags().empty() ? false : static_cast<bool>(d.flags().front()));
  Value::List flags;
  for (const bool f : d.flags()) flags.emplace_back(f);
  return Value::list(std::move(flags));
}

// An unset count is logged as an empty Value rather than 0, since 0 is itself a valid request for
// no rows.
Value n_value(const std::optional<std::int64_t>& n) { return n ? Value(*n) : Value(); }

// Passes the argument on in the form it was given: no list, one name or a list of names. show_data
// still checks the result with missing_from.
std::vector<std::string> normalized_columns(const frame::DataFrame& view, const ColumnsArg& columns) {
  if (columns.is_unset()) return _normalize_columns_arg(view, std::optional<std::vector<std::string>>());
  if (columns.is_name()) return _normalize_columns_arg(view, std::string_view(columns.names().front()));
  return _normalize_columns_arg(view, std::optional<std::vector<std::string>>(columns.names()));
}

/// The sort keys with their directions: one flag for every key, or one per key.
std::vector<frame::SortKey> sort_keys(const std::vector<std::string>& keys, const DescendingArg& descending,
                                      bool nulls_last) {
  const std::vector<bool>& flags = descending.flags();
  // A per-key list must match the keys one to one: two flags for three keys throw here, before
  // flags[i] below could read past the end.
  if (descending.per_key() && flags.size() != keys.size()) {
    throw ValueError("the length of `descending` (" + std::to_string(flags.size()) +
                     ") does not match the number of sort keys (" + std::to_string(keys.size()) + ")");
  }
  std::vector<frame::SortKey> out;
  out.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A shared flag goes to every key, and an empty flag list means ascending. With keys a and b
    // and per-key flags true and false, a sorts descending and b ascending, while nulls_last is
    // the same for both.
    const bool desc = descending.per_key() ? flags[i] : (!flags.empty() && flags.front());
    out.push_back(frame::SortKey{keys[i], desc, nulls_last});
  }
  return out;
}

// Keeps the order of `names` and repeats a name that was asked for twice; an empty result means
// that every name was found.
std::vector<std::string> missing_from(const frame::DataFrame& table, const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  for (const std::string& name : names)
    if (!table.has_column(name)) missing.push_back(name);
  return missing;
}

// A seed taken from the given state makes the draw repeatable. It is signed and cast to unsigned,
// so a negative seed would wrap around instead of failing: -1 becomes 2^64 - 1.
std::uint64_t draw_seed(const RandomState& rstate) {
  if (const std::optional<std::int64_t> seed = seed_from_random_state(rstate)) return static_cast<std::uint64_t>(*seed);
  // No state given: a fresh draw that cannot be repeated.
  return resolve_random_state(RandomState())->next_uint64();
}

// ---- show_records: the filter ----

frame::Expr and_all(const std::vector<frame::Expr>& conditions) {
  // Needs at least one condition, because front() on an empty vector is undefined; both callers
  // return early in that case. Conditions a, b and c join as (a & b) & c, so a row must meet all
  // of them.
  frame::Expr out = conditions.front();
  for (std::size_t i = 1; i < conditions.size(); ++i) out = out & conditions[i];
  return out;
}

// Makes one condition per entry, and the kind of value picks the test: a sequence asks for
// membership, a null for missing values, anything else for equality. Region [1, 2] with sex "F"
// keeps the rows of region 1 or 2 whose sex is F. The first entry that fails a check throws.
std::optional<frame::Expr> mapping_filter(const frame::DataFrame& view, const WhereMapping& mapping) {
  std::vector<frame::Expr> conditions;
  for (const auto& [column, wanted] : mapping) {
    if (!view.has_column(column)) {
      ErrorOptions o = where_options(kWhereShowRecords, "MISSING_FILTER_COLUMN");
      o.got = Value(column);
      throw DimensionError("Filter column not found", "Column " + column + " not in data", std::move(o));
    }
    const frame::Expr c = frame::col(column);
    if (wanted.is_sequence()) {
      // Membership in an empty list would match no row, so it is reported as an error instead of
      // coming back as an empty table.
      if (wanted.items().empty()) {
        ErrorOptions o = where_options(kWhereShowRecords, "EMPTY_IN_VALUES");
        o.param = column;
        throw MethodError("Empty membership filter", "Value for " + repr_text(column) + " is empty", std::move(o));
      }
      conditions.push_back(c.is_in(wanted.items()));
    } else if (wanted.is_null()) {
      // Asking for "no value" finds the rows where the column has none; an
      // equality with null would match no row at all.
      conditions.push_back(c.is_null());
    } else {
      conditions.push_back(c == wanted);
    }
  }
  // An empty mapping sets no filter, which show_records takes as every row.
  if (conditions.empty()) return std::nullopt;
  return and_all(conditions);
}

std::optional<frame::Expr> expression_list_filter(const std::vector<FilterExpr>& exprs) {
  if (exprs.empty()) return std::nullopt;
  std::vector<frame::Expr> conditions;
  conditions.reserve(exprs.size());
  for (const FilterExpr& e : exprs) {
    // Each element is a variant too, so the visit picks the to_frame_expr overload for the
    // alternative it holds.
    conditions.push_back(std::visit([](const auto& x) { return to_frame_expr(x); }, e));
  }
  return and_all(conditions);
}

std::optional<frame::Expr> build_filter(const frame::DataFrame& view, const WhereArg& where) {
  // The lambda states its return type because its branches return different types. Only the
  // mapping branch gets the view and can check column names; an unknown column inside an
  // expression can show up no earlier than when the filter runs.
  return std::visit(
      [&](const auto& w) -> std::optional<frame::Expr> {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<W, WhereMapping>) {
          return mapping_filter(view, w);
        } else if constexpr (std::is_same_v<W, std::vector<FilterExpr>>) {
          return expression_list_filter(w);
        } else {
          return to_frame_expr(w);
        }
      },
      where);
}

/// Runs `step`; an OruError passes on as it is, any other failure becomes a
/// MethodError with `code` and `title` whose detail is the failure's text.
template <class F>
auto wrap_failures(std::string_view code, std::string_view title, F&& step) {
  try {
    return step();
  } catch (const OruError&) {
    // Handlers are tried in order, so this one stands before the general one. The bare throw
    // passes on the original object with its own code and title.
    throw;
  } catch (const std::exception& e) {
    ErrorOptions o = where_options(kWhereShowRecords, std::string(code));
    // Only the text of the failure goes into the new error's detail, so the exception itself is
    // kept as the cause.
    o.cause = std::current_exception();
    throw MethodError(std::string(title), e.what(), std::move(o));
  }
}

}  // namespace

frame::DataFrame Sample::show_data() const { return show_data(ColumnsArg{}, ShowDataOptions{}); }

frame::DataFrame Sample::show_data(const ColumnsArg& columns) const { return show_data(columns, ShowDataOptions{}); }

// Checks the mode and the count first, then the columns, then the sort keys, and only then picks
// rows. Head and tail sort the whole selection before cutting: values 3, 1, 2 sorted ascending
// give 1, 2 for the head of two and 2, 3 for the tail of two.
frame::DataFrame Sample::show_data(const ColumnsArg& columns, const ShowDataOptions& options) const {
  const logging::Fields fields = {
      {"how", Value(options.how)},
      {"n", n_value(options.n)},
      {"sort_by", columns_value(options.sort_by)},
      {"descending", descending_value(options.descending)},
      {"nulls_last", Value(options.nulls_last)},
      {"columns", columns.is_name() ? Value(columns.names().front())
                  : (columns.is_list() && !columns.names().empty())
                      ? Value(static_cast<std::int64_t>(columns.names().size()))
                      : Value()},
  };
  // The checks run inside the logged step too, so a rejected argument is raised from within it.
  return utils::log_step(sample_logger(), "show_data", fields, [&]() -> frame::DataFrame {
    const frame::DataFrame view = data();

    // The match is exact, so "Head" is rejected.
    if (options.how != "head" && options.how != "tail" && options.how != "sample") {
      ErrorOptions o = where_options(kWhereShowData, "INVALID_HOW");
      o.param = "how";
      o.expected = Value::tuple({"head", "tail", "sample"});
      o.got = Value(options.how);
      throw MethodError("Invalid selection mode", "'how' must be one of ('head', 'tail', 'sample').", std::move(o));
    }
    if (options.n && *options.n < 0) {
      ErrorOptions o = where_options(kWhereShowData, "INVALID_N");
      o.param = "n";
      o.got = Value(*options.n);
      throw DimensionError("Invalid row count", "Parameter 'n' must be a non-negative integer.", std::move(o));
    }

    const std::vector<std::string> names = normalized_columns(view, columns);
    if (const auto missing = missing_from(view, names); !missing.empty()) {
      ErrorOptions o = where_options(kWhereShowData, "MISSING_COLUMNS");
      o.got = Value::text_list(missing);
      throw DimensionError("Column(s) not found", "Missing: " + quoted_names(missing) + ".", std::move(o));
    }
    // The sort keys are looked up in this narrowed table, so sorting by a column that the sample
    // has but the selection leaves out is reported as missing.
    const frame::DataFrame selection = view.select(names);

    std::optional<std::vector<frame::SortKey>> keys;
    if (!options.sort_by.is_unset()) {
      const std::vector<std::string>& wanted = options.sort_by.names();
      if (const auto missing = missing_from(selection, wanted); !missing.empty()) {
        ErrorOptions o = where_options(kWhereShowData, "MISSING_SORT_COLUMNS");
        o.got = Value::text_list(missing);
        throw DimensionError("Sort column(s) not found", "Missing in selection: " + quoted_names(missing) + ".",
                             std::move(o));
      }
      keys = sort_keys(wanted, options.descending, options.nulls_last);
    }
    const auto sorted = [&](const frame::DataFrame& df) { return keys ? df.sort(*keys) : df; };

    // An unset count means the whole selection. The cast relies on the check above, as a negative
    // count would turn into a huge one.
    const std::size_t n = options.n ? static_cast<std::size_t>(*options.n) : selection.height();
    if (options.how == "head") return sorted(selection).head(n);
    if (options.how == "tail") return sorted(selection).tail(n);

    frame::DataFrame drawn;
    try {
      // The random state is read only here; head and tail ignore it.
      drawn = selection.sample(n, draw_seed(options.rstate));
    } catch (const ValueError& e) {
      // Only asking for more rows than there are becomes a DimensionError. With 10 rows, a
      // ValueError for n = 12 is converted, while one for n = 10 has some other cause and passes
      // on unchanged.
      if (n <= selection.height()) throw;
      ErrorOptions o = where_options(kWhereShowData, "SAMPLE_FAILED");
      o.param = "n";
      o.got = Value(static_cast<std::int64_t>(n));
      o.hint = "When sampling without replacement, n must be \u2264 number of rows in the selection.";
      o.cause = std::current_exception();
      throw DimensionError("Sampling failed", e.what(), std::move(o));
    }
    // Sorting comes after the draw, so the keys order the drawn rows but have no say in which rows
    // are drawn.
    return sorted(drawn);
  });
}

frame::DataFrame Sample::show_records() const { return show_records(WhereArg{}, ShowRecordsOptions{}); }

frame::DataFrame Sample::show_records(const WhereArg& where) const { return show_records(where, ShowRecordsOptions{}); }

// Works in a fixed order: filter, select, sort, then page. Offset and count therefore apply to the
// matching rows in their final order, and a negative value for either is rejected before a filter
// is built.
frame::DataFrame Sample::show_records(const WhereArg& where, const ShowRecordsOptions& options) const {
  const frame::DataFrame view = data();

  if (options.n && *options.n < 0) {
    ErrorOptions o = where_options(kWhereShowRecords, "INVALID_LIMIT");
    o.param = "limit";
    o.got = Value(*options.n);
    throw DimensionError("Invalid limit", "Limit must be non-negative", std::move(o));
  }
  if (options.offset < 0) {
    ErrorOptions o = where_options(kWhereShowRecords, "INVALID_OFFSET");
    o.param = "offset";
    o.got = Value(options.offset);
    throw DimensionError("Invalid offset", "Offset must be non-negative", std::move(o));
  }

  const std::vector<std::string> names = normalized_columns(view, options.columns);

  // Building and running the filter are wrapped separately, so the error code tells which of the
  // two failed.
  const std::optional<frame::Expr> filter =
      wrap_failures("FILTER_BUILD_FAILED", "Failed to build filter", [&] { return build_filter(view, where); });

  return wrap_failures("SHOW_ROWS_FAILED", "Failed to fetch rows", [&] {
    // Filtering comes before the selection, so a condition may use a column that is not shown.
    // Sort keys are looked up after it and must be among the shown columns.
    frame::DataFrame out = filter ? view.filter(*filter) : view;
    if (!names.empty()) out = out.select(names);

    if (!options.order_by.is_unset() && !options.order_by.names().empty()) {
      const std::vector<std::string>& keys = options.order_by.names();
      if (const auto missing = missing_from(out, keys); !missing.empty()) {
        ErrorOptions o = where_options(kWhereShowRecords, "MISSING_SORT_COLUMNS");
        throw DimensionError("Sort column(s) not found", "Missing: " + repr_list(missing), std::move(o));
      }
      out = out.sort(sort_keys(keys, options.descending, options.nulls_last));
    }

    const std::size_t rows = out.height();
    const auto offset = static_cast<std::size_t>(options.offset);
    // An offset at or past the end gives a table with its columns and no rows, not an error.
    if (offset >= rows) return out.head(0);
    // An unset length runs to the end. With 10 matching rows, offset 4 and n = 3 give the rows at
    // positions 4, 5 and 6, counted from zero.
    std::optional<std::size_t> length;
    if (options.n) length = static_cast<std::size_t>(*options.n);
    return out.slice(static_cast<std::int64_t>(offset), length);
  });
}

}  // namespace oru
