// The data preview (show_data) and the record browser (show_records).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "oru/core/expr.hpp"
#include "oru/core/sample_options.hpp"
#include "oru/core/types.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/expr.hpp"

namespace surface_test {
namespace {

using oru::DimensionError;
using oru::MethodError;
using oru::OruError;
using oru::Sample;
using oru::ShowDataOptions;
using oru::ShowRecordsOptions;
using oru::Value;
using oru::WhereMapping;
using Strings = std::vector<std::string>;

/// Six rows in two strata; g has a null, x a null in the last row.
Sample people() {
  // The sample puts oru_row_index in front of these columns, numbered 0 to 5 in the order written
  // here. The expected ids below are therefore positions in these lists: x is null in row 5, g in
  // row 2.
  return Sample(table(R"({
      "s": ["a", "a", "a", "b", "b", "b"],
      "g": ["m", "f", null, "f", "m", "f"],
      "x": [3, 1, 2, 5, 4, null],
      "y": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5]})"),
                oru::Design(oru::DesignFields{.stratum = "s"}));
}

/// The error `fn` throws, checked to be of type E.
template <class E, class F>
E error_of(F&& fn) {
  // Only E is caught. An error of another type passes through and fails the test with its own
  // message, so the choice of E is itself part of the check.
  try {
    fn();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no error of the expected type";
  // ADD_FAILURE only records the failure and there is no E to return, so this throw ends the test
  // when fn did not fail.
  throw std::runtime_error("no error");
}

// ---- show_data ----

TEST(ShowData, RowsColumnsAndOrder) {
  const Sample s = people();
  // The hash is compared again after all the cases: showing, sorting and drawing must leave the
  // sample itself unchanged.
  const std::size_t hash_before = s.hash();
  struct Case {
    const char* name;
    oru::ColumnsArg columns;
    ShowDataOptions options;
    Strings expected_columns;
    Strings expected_x;  // values of x, or of the first column when x is not shown
  };
  // Nulls come first unless nulls_last is set, whatever the direction: ascending x begins None, 1
  // and descending x begins None, 5. The rows are sorted before head or tail cuts them, so the
  // tail of None, 1, 2, 3, 4, 5 is 4, 5. With s descending and x ascending, stratum b comes first
  // and gives None, 4, 5. An n of nullopt in sample mode takes every row, and an n above the row
  // count is no error for head or tail.
  const std::vector<Case> cases = {
      {"defaults: first five, row index shown", {}, {}, {"oru_row_index", "s", "g", "x", "y"}, {"3", "1", "2", "5", "4"}},
      {"star is every column", "*", {.n = 2}, {"oru_row_index", "s", "g", "x", "y"}, {"3", "1"}},
      {"one name", "x", {.n = 3}, {"x"}, {"3", "1", "2"}},
      {"names in the order asked", Strings{"x", "s"}, {.n = 1}, {"x", "s"}, {"3"}},
      {"tail", "x", {.how = "tail", .n = 2}, {"x"}, {"4", "None"}},
      {"n zero", "x", {.how = "tail", .n = 0}, {"x"}, {}},
      {"n above the rows: head gives all", "x", {.n = 50}, {"x"}, {"3", "1", "2", "5", "4", "None"}},
      {"n above the rows: tail gives all", "x", {.how = "tail", .n = 50}, {"x"}, {"3", "1", "2", "5", "4", "None"}},
      {"head of the sorted rows", "x", {.n = 2, .sort_by = "x"}, {"x"}, {"None", "1"}},
      {"nulls last", "x", {.n = 2, .sort_by = "x", .nulls_last = true}, {"x"}, {"1", "2"}},
      {"descending", "x", {.n = 2, .sort_by = "x", .descending = true}, {"x"}, {"None", "5"}},
      {"descending, nulls last", "x", {.n = 2, .sort_by = "x", .descending = true, .nulls_last = true}, {"x"}, {"5", "4"}},
      {"tail of the sorted rows", "x", {.how = "tail", .n = 2, .sort_by = "x"}, {"x"}, {"4", "5"}},
      {"keys with their own directions",
       Strings{"s", "x"},
       {.n = 3, .sort_by = Strings{"s", "x"}, .descending = {true, false}},
       {"s", "x"},
       {"None", "4", "5"}},
      {"sample, every row in table order", "x", {.how = "sample", .n = std::nullopt}, {"x"}, {"3", "1", "2", "5", "4", "None"}},
      {"sample of none", "x", {.how = "sample", .n = 0}, {"x"}, {}},
      {"sample, every row sorted", "x", {.how = "sample", .n = std::nullopt, .sort_by = "x", .nulls_last = true},
       {"x"}, {"1", "2", "3", "4", "5", "None"}},
  };
  for (const Case& c : cases) {
    const fr::DataFrame out = s.show_data(c.columns, c.options);
    EXPECT_EQ(out.columns(), c.expected_columns) << c.name;
    // Only the defaults, the star and the explicit lists show several columns; x is compared
    // wherever it is present, and nulls read as "None".
    const std::string shown = out.has_column("x") ? "x" : c.expected_columns.front();
    EXPECT_EQ(texts(out, shown), c.expected_x) << c.name;
  }
  EXPECT_EQ(s.hash(), hash_before);
}

TEST(ShowData, SeededDrawsRepeatAndKeepTableOrder) {
  const Sample s = people();
  // The same seed is used in two separate calls, so equal frames show that the draw depends on the
  // state given and not on earlier draws.
  const fr::DataFrame a = s.show_data({}, {.how = "sample", .n = 3, .rstate = 7});
  const fr::DataFrame b = s.show_data({}, {.how = "sample", .n = 3, .rstate = 7});
  ASSERT_EQ(a.height(), 3U);
  EXPECT_TRUE(a.equals(b));
  const Strings idx = texts(a, "oru_row_index");
  // The indexes are compared as text, which agrees with number order only while they have one
  // digit: "10" would sort before "9". Keep this table to ten rows or fewer.
  EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end())) << "drawn rows keep their table order";

  // Only the drawn rows are sorted: the same draw, sorted.
  const fr::DataFrame sorted = s.show_data({}, {.how = "sample", .n = 3, .sort_by = "y", .descending = true, .rstate = 7});
  // The seeded draw sorted by hand must equal the sorted call. If the table were sorted before
  // drawing, the same seed would pick positions in another order and could return other rows.
  EXPECT_TRUE(sorted.equals(a.sort({{"y", true, false}})));
  // An unset state draws afresh; the draw still holds distinct rows.
  const fr::DataFrame fresh = s.show_data({}, {.how = "sample", .n = 6});
  // Six rows drawn from six must all be different, which a draw with replacement would almost
  // never give. This holds for any random state, so the test needs no seed here.
  EXPECT_EQ(fresh.n_unique(Strings{"oru_row_index"}), 6U);
}

TEST(ShowData, Errors) {
  const Sample s = people();
  struct Case {
    const char* name;
    oru::ColumnsArg columns;
    ShowDataOptions options;
    // error_of takes the type as a template argument, so the table can only hold a flag, and the
    // loop picks the matching call.
    bool dimension;  // DimensionError, else MethodError
    std::string code;
    std::string title;
    std::string detail;
    std::optional<std::string> param;
    std::optional<std::string> got;  // repr
  };
  // The order of the checks matters: a bad mode is reported even when n is negative too, and mode
  // names are case sensitive. The internal stratum key column counts as missing, just like a name
  // that does not exist. Sort keys are looked up in the selection and not in the table: with only
  // x shown, y and s are reported in the order asked, although both exist in the data.
  const std::vector<Case> cases = {
      {"mode with a capital", {}, {.how = "Head"}, false, "INVALID_HOW", "Invalid selection mode",
       "'how' must be one of ('head', 'tail', 'sample').", "how", "'Head'"},
      {"bad mode before bad n", {}, {.how = "first", .n = -1}, false, "INVALID_HOW", "Invalid selection mode",
       "'how' must be one of ('head', 'tail', 'sample').", "how", "'first'"},
      {"negative n", {}, {.n = -1}, true, "INVALID_N", "Invalid row count",
       "Parameter 'n' must be a non-negative integer.", "n", "-1"},
      {"key column and unknown column", Strings{"y", kStratumKey, "zz"}, {}, true, "MISSING_COLUMNS",
       "Column(s) not found", "Missing: '" + kStratumKey + "', 'zz'.", std::nullopt,
       "['" + kStratumKey + "', 'zz']"},
      {"sort key outside the selection", "x", {.sort_by = Strings{"y", "x", "s"}}, true, "MISSING_SORT_COLUMNS",
       "Sort column(s) not found", "Missing in selection: 'y', 's'.", std::nullopt, "['y', 's']"},
      {"draw larger than the selection", "x", {.how = "sample", .n = 7}, true, "SAMPLE_FAILED", "Sampling failed",
       "", "n", "7"},
  };
  for (const Case& c : cases) {
    const auto check = [&](const OruError& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_EQ(e.title(), c.title) << c.name;
      // An empty detail means that the text is not compared; the failed draw gets its own check
      // further down.
      if (!c.detail.empty()) {
        EXPECT_EQ(e.detail(), c.detail) << c.name;
      }
      EXPECT_EQ(e.where(), std::optional<std::string>("sample.show_data")) << c.name;
      EXPECT_EQ(e.param(), c.param) << c.name;
      EXPECT_EQ(e.got() ? std::optional<std::string>(e.got()->repr()) : std::nullopt, c.got) << c.name;
    };
    if (c.dimension) {
      check(error_of<DimensionError>([&] { (void)s.show_data(c.columns, c.options); }));
    } else {
      check(error_of<MethodError>([&] { (void)s.show_data(c.columns, c.options); }));
    }
  }

  // The allowed modes are also held as a value in the error, so callers can read them without
  // parsing the detail text.
  const auto invalid_how = error_of<MethodError>([&] { (void)s.show_data({}, {.how = "Head"}); });
  ASSERT_TRUE(invalid_how.expected().has_value());
  EXPECT_EQ(invalid_how.expected()->repr(), "('head', 'tail', 'sample')");

  // Seven rows cannot be drawn from six without replacement. The failure is wrapped, so the error
  // must carry a hint, a detail text and the underlying cause.
  const auto failed = error_of<DimensionError>([&] { (void)s.show_data("x", {.how = "sample", .n = 7, .rstate = 1}); });
  EXPECT_EQ(failed.hint(),
            std::optional<std::string>("When sampling without replacement, n must be \u2264 number of rows in the selection."));
  EXPECT_FALSE(failed.detail().empty());
  EXPECT_TRUE(failed.cause() != nullptr);

  // Engine failures pass on unchanged.
  EXPECT_THROW((void)s.show_data(Strings{"x", "y"}, {.sort_by = Strings{"x", "y"}, .descending = {true}}),
               oru::ValueError);
}

// ---- show_records ----

TEST(ShowRecords, FiltersOrdersAndPages) {
  const Sample s = people();
  const std::size_t hash_before = s.hash();
  // A comparison with null does not hold, so x > 2 keeps rows 0, 3 and 4 (3, 5 and 4) and drops
  // row 5.
  const oru::Expr big = oru::col("x") > 2;
  // This filter is built with the frame library's own expression type and keeps rows 3, 4 and 5.
  // Mixed with the one above in a list, both must hold, which leaves 3 and 4.
  const fr::Expr native_b = fr::col("s") == Value("b");
  struct Case {
    const char* name;
    oru::WhereArg where;
    ShowRecordsOptions options;
    Strings expected_columns;
    Strings expected_ids;  // oru_row_index, or the first column when it is not shown
  };
  const Strings all = {"oru_row_index", "s", "g", "x", "y"};
  // Rows are filtered, then ordered, then paged. In the last case g in (f, m) drops row 2, y
  // descending gives 5, 4, 3, 1, 0, and skipping one and taking two gives 4, 3. Filters may use
  // columns that are not shown. A list or tuple means membership, and values that match nothing,
  // such as 9, are harmless; an empty Value selects the nulls. An offset at or past the end gives
  // an empty frame with its columns, not an error.
  const std::vector<Case> cases = {
      {"no filter, first five", {}, {}, all, {"0", "1", "2", "3", "4"}},
      {"every row", {}, {.n = std::nullopt}, all, {"0", "1", "2", "3", "4", "5"}},
      {"no rows", {}, {.columns = Strings{"y", "x"}, .n = 0}, {"y", "x"}, {}},
      {"page", {}, {.n = 2, .offset = 2}, all, {"2", "3"}},
      {"last page is short", {}, {.n = 4, .offset = 4}, all, {"4", "5"}},
      {"offset at the end", {}, {.offset = 6}, all, {}},
      {"offset beyond the end", {}, {.n = std::nullopt, .offset = 60}, all, {}},
      {"rest after offset", {}, {.n = std::nullopt, .offset = 3}, all, {"3", "4", "5"}},
      {"equality", WhereMapping{{"g", "f"}}, {}, all, {"1", "3", "5"}},
      {"equalities hold together", WhereMapping{{"g", "f"}, {"s", "b"}}, {}, all, {"3", "5"}},
      {"membership", WhereMapping{{"x", Value::list({1, 4, 9})}}, {}, all, {"1", "4"}},
      {"membership by tuple", WhereMapping{{"g", Value::tuple({"m"})}}, {}, all, {"0", "4"}},
      {"unset asks for missing values", WhereMapping{{"g", Value()}}, {}, all, {"2"}},
      {"unset with another condition", WhereMapping{{"x", Value()}, {"s", "b"}}, {}, all, {"5"}},
      {"row index", WhereMapping{{"oru_row_index", 4}}, {}, all, {"4"}},
      {"empty mapping", WhereMapping{}, {.n = std::nullopt}, all, {"0", "1", "2", "3", "4", "5"}},
      {"filter on a column not shown", WhereMapping{{"s", "a"}}, {.columns = "y"}, {"y"}, {"0.5", "1.5", "2.5"}},
      {"one library expression", big, {}, all, {"0", "3", "4"}},
      {"one native expression", native_b, {}, all, {"3", "4", "5"}},
      {"mixed list", std::vector<oru::FilterExpr>{big, native_b}, {}, all, {"3", "4"}},
      {"empty list", std::vector<oru::FilterExpr>{}, {.n = 1}, all, {"0"}},
      {"star columns", {}, {.columns = "*", .n = 1}, all, {"0"}},
      {"order", {}, {.order_by = "x", .n = 3}, all, {"5", "1", "2"}},
      {"order, nulls last", {}, {.order_by = "x", .nulls_last = true, .n = 2}, all, {"1", "2"}},
      {"all keys descending", {}, {.order_by = Strings{"s", "g", "y"}, .descending = true, .n = 3}, all, {"4", "5", "3"}},
      {"directions per key", {}, {.order_by = Strings{"s", "y"}, .descending = {true, false}, .n = 2}, all, {"3", "4"}},
      {"empty order", {}, {.order_by = Strings{}, .n = 2}, all, {"0", "1"}},
      {"filter, order, page", WhereMapping{{"g", Value::list({"f", "m"})}},
       {.order_by = "y", .descending = true, .n = 2, .offset = 1}, all, {"4", "3"}},
  };
  for (const Case& c : cases) {
    const fr::DataFrame out = s.show_records(c.where, c.options);
    EXPECT_EQ(out.columns(), c.expected_columns) << c.name;
    // The order of the ids is compared as well, so this checks sorting and paging along with the
    // filter.
    EXPECT_EQ(texts(out, c.expected_columns.front()), c.expected_ids) << c.name;
  }
  EXPECT_EQ(s.hash(), hash_before);
}

TEST(ShowRecords, Errors) {
  const Sample s = people();
  struct Case {
    const char* name;
    oru::WhereArg where;
    ShowRecordsOptions options;
    bool dimension;
    std::string code;
    std::string title;
    std::string detail;  // empty: the engine's text, only checked to be present
    std::optional<std::string> param;
    std::optional<std::string> got;
    // True where the error wraps a failure from below, false where the arguments were refused by a
    // check of their own.
    bool has_cause;
  };
  // The limit is checked first, then the offset, then the filter, so the first case reports only
  // the limit although all three are wrong. An empty list or tuple is refused instead of matching
  // no rows. Failures while the rows are fetched are wrapped as SHOW_ROWS_FAILED: an unknown
  // column is a MethodError here but a DimensionError in show_data, and unequal lengths of keys
  // and directions, which show_data passes on as a ValueError, are wrapped too.
  const std::vector<Case> cases = {
      {"negative n before offset and filter", WhereMapping{{"nope", 1}}, {.n = -1, .offset = -1}, true,
       "INVALID_LIMIT", "Invalid limit", "Limit must be non-negative", "limit", "-1", false},
      {"negative offset", {}, {.offset = -2}, true, "INVALID_OFFSET", "Invalid offset",
       "Offset must be non-negative", "offset", "-2", false},
      {"key column in the filter", WhereMapping{{"s", "a"}, {kStratumKey, "a"}}, {}, true, "MISSING_FILTER_COLUMN",
       "Filter column not found", "Column " + kStratumKey + " not in data", std::nullopt, "'" + kStratumKey + "'",
       false},
      {"empty membership", WhereMapping{{"g", Value::list({})}}, {}, false, "EMPTY_IN_VALUES",
       "Empty membership filter", "Value for 'g' is empty", "g", std::nullopt, false},
      {"empty tuple", WhereMapping{{"g", Value::tuple({})}}, {}, false, "EMPTY_IN_VALUES",
       "Empty membership filter", "Value for 'g' is empty", "g", std::nullopt, false},
      {"filter value the engine cannot hold", WhereMapping{{"g", Value(oru::ValueDict{{"k", 1}})}}, {}, false,
       "FILTER_BUILD_FAILED", "Failed to build filter", "", std::nullopt, std::nullopt, true},
      {"sort key not among the columns", {}, {.columns = Strings{"x"}, .order_by = Strings{"y", "x", "s"}}, true,
       "MISSING_SORT_COLUMNS", "Sort column(s) not found", "Missing: ['y', 's']", std::nullopt, std::nullopt,
       false},
      {"unknown column asked for", {}, {.columns = Strings{"x", "zz"}}, false, "SHOW_ROWS_FAILED",
       "Failed to fetch rows", "", std::nullopt, std::nullopt, true},
      {"condition the engine cannot evaluate", oru::col("s") > 5, {}, false, "SHOW_ROWS_FAILED",
       "Failed to fetch rows", "", std::nullopt, std::nullopt, true},
      {"directions and keys of different lengths", {}, {.order_by = Strings{"x", "y"}, .descending = {true}},
       false, "SHOW_ROWS_FAILED", "Failed to fetch rows", "", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const auto check = [&](const OruError& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_EQ(e.title(), c.title) << c.name;
      // Engine texts are not fixed here, so for wrapped failures the detail only has to be there.
      if (c.detail.empty()) {
        EXPECT_FALSE(e.detail().empty()) << c.name;
      } else {
        EXPECT_EQ(e.detail(), c.detail) << c.name;
      }
      EXPECT_EQ(e.where(), std::optional<std::string>("sample.show_records")) << c.name;
      EXPECT_EQ(e.param(), c.param) << c.name;
      // The offending value is compared by its repr, so text keeps its quotes and a number does
      // not; nullopt in the table requires that the error carries no value.
      EXPECT_EQ(e.got() ? std::optional<std::string>(e.got()->repr()) : std::nullopt, c.got) << c.name;
      EXPECT_EQ(e.cause() != nullptr, c.has_cause) << c.name;
    };
    if (c.dimension) {
      check(error_of<DimensionError>([&] { (void)s.show_records(c.where, c.options); }));
    } else {
      check(error_of<MethodError>([&] { (void)s.show_records(c.where, c.options); }));
    }
  }
}

}  // namespace
}  // namespace surface_test
