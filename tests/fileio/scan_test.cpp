// Lazy scans of CSV and Parquet files: pushed filters and projections give
// what filtering and selecting after a full read gives.
#include <gtest/gtest.h>

#include <thread>

#include "engine/io/frame_files_internal.hpp"
#include "fixture.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"

namespace oru::fileio_test {
namespace {

using engine::io::CsvReadOptions;
using frame::col;
using frame::Expr;
using frame::lit;
using frame::LazyFrame;

// The double quote is the character that encloses names in SQL, so a pushed filter or projection
// works on this column only if the name is escaped.
const std::string kWeird = "we\"ird";

// The fourth row (id 4) is null in x, s, flag and cat, and the third has a NaN in x. The texts
// include both kinds of quote and an empty string, which must stay distinct from the null. Day
// 19723 is 2024-01-01.
DataFrame scan_frame() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const frame::Validity v{1, 1, 1, 0, 1, 1};
  return DataFrame({
      Series("id", Column::from_int64({1, 2, 3, 4, 5, 6})),
      Series("x", Column::from_double({0.5, 2.0, nan, 0.0, 7.25, -1.0}, v)),
      Series("s", Column::from_optional_strings({std::string("a"), std::string("it's"), std::string("m\"n"),
                                                 std::nullopt, std::string("zeta"), std::string("")})),
      Series(kWeird, Column::from_int64({7, 8, 7, 9, 10, 7})),
      Series("flag", Column::from_bool({1, 0, 1, 0, 1, 0}, v)),
      Series("cat", Column::categorical_from_strings({std::string("low"), std::string("high"), std::string("low"),
                                                      std::nullopt, std::string("mid"), std::string("high")})),
      Series("d", Column(DataType::Date(), std::vector<std::int32_t>{19723, 19724, 19725, 19726, 19727, 19728})),
  });
}

// Gives each column its type, so that the CSV scan has the same schema as the frame and results
// can be compared with equals.
CsvReadOptions typed_csv(const DataFrame& df) {
  CsvReadOptions o;
  for (const auto& [name, dtype] : df.schema()) o.dtypes.emplace_back(name, dtype);
  return o;
}

class ScanTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    df_ = scan_frame();
    engine::io::write_csv(df_, path("t.csv"));
    engine::io::write_parquet(df_, path("t.parquet"));
  }
  // Makes one new scan for each format over the files from SetUp, with the format name for the
  // trace. An empty n_rows sets no limit.
  [[nodiscard]] std::vector<std::pair<std::string, LazyFrame>> scans(std::optional<std::size_t> n_rows = {}) const {
    CsvReadOptions csv = typed_csv(df_);
    csv.n_rows = n_rows;
    return {{"csv", engine::io::scan_csv(path("t.csv"), csv)},
            {"parquet", engine::io::scan_parquet(path("t.parquet"), {.columns = std::nullopt, .n_rows = n_rows})}};
  }
  DataFrame df_;
};

// Checks two things for each predicate: whether it can be translated for the file engine, and that
// the scan gives the same rows as a filter on the frame in memory. The second must hold whether or
// not the predicate is pushed.
TEST_F(ScanTest, PushedFiltersAgreeWithFilteringAfterTheRead) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Expr predicate;
    bool pushed;
  };
  // DuckDB orders NaN above all numbers, while here x > 1.0 is false for it, so a plain SQL
  // comparison would wrongly keep id 3. For id == 2.5 no row may match; rounding the literal to
  // the column's integer type would find one.
  const std::vector<Case> cases = {
      {col("x") > 1.0, true},
      {col("x") == 2.0, true},
      {col("x") != 2.0, true},  // NaN is not equal to 2.0
      {col("x") <= 0, true},
      {lit(1.0) < col("x"), true},
      {col("id") >= 3, true},
      {col("id") == 2.5, true},
      {col("s") == "it's", true},
      {col("s") < "m", true},
      {col("s") == "'); DROP TABLE t; --", true},
      {col(kWeird) == 7, true},
      {col("flag"), true},
      {~col("flag"), true},
      {col("flag") == true, true},
      {col("x").is_null(), true},
      {col("x").is_not_null(), true},
      {~(col("x") > 1.0), true},  // NaN and null rows: false and null before negation
      {col("x").is_in({1.0, nan, Value()}), true},
      {~col("x").is_in({2.0, Value()}), true},
      {col("s").is_in({"a", "it's"}), true},
      {col("cat").is_in({"low", "mid"}), true},
      {col("cat") == "high", true},
      {(col("id") > 1) & (col("x") < 5.0), true},
      {(col("id") == 1) | col("x").is_null(), true},
      {col("d") >= lit("2024-01-03", DataType::Date()), true},
      // Left to the plan after the scan.
      {col("x") > nan, false},
      {col("x") + 1 > 2, false},
      {col("s").contains("e"), false},
      {col("id") > col(kWeird), false},
      {col("x").is_nan(), false},
      {(col("id") > 1) & col("s").starts_with("z"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predicate.to_string());
    std::vector<engine::io::detail::Param> params;
    EXPECT_EQ(engine::io::detail::translate_predicate(c.predicate, df_.schema(), params).has_value(), c.pushed);
    const DataFrame expected = df_.filter(c.predicate);
    for (const auto& [format, scan] : scans()) {
      SCOPED_TRACE(format);
      const DataFrame got = scan.filter(c.predicate).collect();
      EXPECT_TRUE(got.equals(expected)) << got.to_string() << expected.to_string();
    }
  }
}

TEST_F(ScanTest, ProjectionAndRowLimitFollowThePlan) {
  for (const auto& [format, scan] : scans()) {
    SCOPED_TRACE(format);
    EXPECT_TRUE(scan.select(std::vector<std::string>{"s", kWeird}).collect().equals(df_.select({"s", kWeird})));
    // The filter needs id although the result holds x alone, so the scan must not narrow its
    // columns to the selected ones too early.
    EXPECT_TRUE(scan.filter(col("id") > 2)
                    .select(std::vector<std::string>{"x"})
                    .collect()
                    .equals(df_.filter(col("id") > 2).select({"x"})));
    // The column twice exists in the plan but not in the file, so its filter has to wait until it
    // is computed.
    EXPECT_TRUE(scan.with_columns({(col("id") * 2).alias("twice")})
                    .filter(col("twice") > 4)
                    .collect()
                    .equals(df_.with_columns({(col("id") * 2).alias("twice")}).filter(col("twice") > 4)));
  }
  // n_rows takes rows from the file before any filter.
  for (const auto& [format, scan] : scans(3)) {
    SCOPED_TRACE(format);
    // The limit gives ids 1 to 3 and the filter then leaves 2 and 3. Filtering first would let id
    // 4 in.
    EXPECT_TRUE(scan.filter(col("id") > 1).collect().equals(df_.head(3).filter(col("id") > 1)));
  }
  // A projection in the options narrows the source itself.
  CsvReadOptions two = typed_csv(df_);
  // The file has id before s, so this also shows that the order of the options is the one kept.
  two.columns = std::vector<std::string>{"s", "id"};
  const LazyFrame narrowed = engine::io::scan_csv(path("t.csv"), two);
  EXPECT_EQ(narrowed.columns(), (std::vector<std::string>{"s", "id"}));
  EXPECT_TRUE(narrowed.filter(col("id") < 3).collect().equals(df_.select({"s", "id"}).head(2)));
}

TEST_F(ScanTest, SchemaAndDescriptionComeWithoutReadingRows) {
  for (const auto& [format, scan] : scans()) {
    SCOPED_TRACE(format);
    EXPECT_EQ(scan.schema(), df_.schema());
  }
  // The Parquet file's recorded types apply without any option.
  EXPECT_EQ(engine::io::scan_parquet(path("t.parquet")).schema(), df_.schema());
  const std::string plan = engine::io::scan_csv(path("t.csv")).filter(col("id") > 1).describe_plan();
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix. The folder between prefix and file name varies, hence the second check.
  EXPECT_EQ(plan.rfind("scan_csv '", 0), 0u) << plan;
  EXPECT_NE(plan.find("t.csv'"), std::string::npos) << plan;
}

TEST_F(ScanTest, SeveralThreadsScanOneSourceAtOnce) {
  const LazyFrame scan = engine::io::scan_parquet(path("t.parquet"));
  const DataFrame expected = df_.filter(col("x") > 0.0);
  std::vector<std::thread> threads;
  // Each thread writes to its own int, so no lock is needed; the elements of a vector<bool> would
  // share bytes.
  std::vector<int> ok(8, 0);
  for (std::size_t t = 0; t < ok.size(); ++t) {
    // The index is captured by value because the loop goes on changing it. The rest may be
    // captured by reference, since the threads are joined before it goes out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) ok[t] += scan.filter(col("x") > 0.0).collect().equals(expected) ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 5);
}

// None of these calls collect, so the errors must come from making the scan. In the last one the
// file exists, which leaves the line break as separator as the cause.
TEST_F(ScanTest, ScansCheckTheirPathWhenMade) {
  EXPECT_THROW((void)engine::io::scan_csv(path("missing.csv")), fs::filesystem_error);
  EXPECT_THROW((void)engine::io::scan_parquet(dir_), fs::filesystem_error);
  EXPECT_THROW((void)engine::io::scan_csv(path("t.csv"), {.separator = '\n'}), oru::ValueError);
}

}  // namespace
}  // namespace oru::fileio_test
