// A scan of a CSV file gives what the same plan gives over the file read
// whole, however its first rows mislead about the types of the rows after
// them, in the columns the plan filters on, keeps or only names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "fixture.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/io.hpp"

namespace oru::io_test::scan_plans {
namespace {

using frame::col;
using frame::LazyFrame;
using frame::lit;

class CsvScanPlans : public IoTest {};

/// A file of `rows` rows "k,x,t" (k = i % 100, x = i / 4 as a real, t a
/// text), and a last row of its own.
std::string numbered_file(const std::string& header, int rows, const std::string& last) {
  std::string text = header + "\n";
  for (int i = 1; i <= rows; ++i)
    text += std::to_string(i % 100) + "," + std::to_string(i) + ".25," + "a" + std::to_string(i % 7) + "\n";
  return text + last + "\n";
}

TEST_F(CsvScanPlans, APlanReadsAsOverTheWholeFileWhateverTheFirstRowsSay) {
  // A scan's first use types the first 20,480 rows; with 30,000 rows the
  // last row below sits past them, with 20 or 20,479 the first rows are the
  // whole file. The plan of each case runs over the scan and over the file
  // read whole: same frame, or the same kind of failure.
  using Plan = std::function<LazyFrame(const LazyFrame&)>;
  const Plan filter_select = [](const LazyFrame& lf) {
    return lf.filter(col("k") > 50).select(std::vector<std::string>{"x"});
  };
  const Plan text_filter = [](const LazyFrame& lf) {
    return lf.filter(col("t") == lit("a3")).select(std::vector<std::string>{"k", "x"});
  };
  const Plan whole = [](const LazyFrame& lf) { return lf; };
  const Plan two_filters = [](const LazyFrame& lf) {
    return lf.filter(col("k") >= 10).filter(col("x") < 100.0).select(std::vector<std::string>{"t"});
  };
  // The filter is not one the file's reading applies: it runs on the rows read.
  const Plan computed_filter = [](const LazyFrame& lf) {
    return lf.filter((col("k") + lit(1)) > 90).select(std::vector<std::string>{"x"});
  };
  // t is only named by a step whose result is dropped: its type still counts.
  const Plan names_t = [](const LazyFrame& lf) {
    return lf.with_columns({(col("t") + lit(1)).alias("u")}).select(std::vector<std::string>{"x"});
  };
  struct Case {
    std::string what;
    std::string header;
    std::string last;
    Plan plan;
  };
  const std::vector<Case> cases = {
      {"every row alike", "k,x,t", "0,1.5,a1", filter_select},
      {"a text in x, in a row the filter drops", "k,x,t", "0,abc,a1", filter_select},
      {"a text in x, in a row the filter keeps", "k,x,t", "99,abc,a1", filter_select},
      {"a real in k", "k,x,t", "2.5,1.5,a1", filter_select},
      {"a text in k", "k,x,t", "abc,1.5,a1", filter_select},
      {"a whole number past Int64 in x, dropped", "k,x,t", "0,12345678901234567891,a1", filter_select},
      {"-0 in x", "k,x,t", "99,-0,a1", filter_select},
      {"NaN in x", "k,x,t", "99,NaN,a1", filter_select},
      {"a padded real in x", "k,x,t", "99, 1.5 ,a1", filter_select},
      {"nulls", "k,x,t", ",,", filter_select},
      {"a date in t, unread", "k,x,t", "99,1.5,2020-01-01", filter_select},
      {"a number in t, filtered on", "k,x,t", "99,1.5,7", text_filter},
      {"names DuckDB renames", "k,K,x", "99,1,1.5", [](const LazyFrame& lf) {
         return lf.filter(col("K") != "a3").select(std::vector<std::string>{"k", "K"});
       }},
      {"a whole scan with a text in k", "k,x,t", "abc,1.5,a1", whole},
      {"a whole scan", "k,x,t", "1,1.5,a1", whole},
      {"two filters, a text in x", "k,x,t", "99,abc,a1", two_filters},
      {"two filters", "k,x,t", "99,1,a1", two_filters},
      {"a computed filter, a real in k", "k,x,t", "90.5,1,a1", computed_filter},
      {"a column named as the statement names its texts", "k,x,oru_texts_0", "99,1,a3",
       [](const LazyFrame& lf) {
         return lf.filter(col("oru_texts_0") == lit("a3")).select(std::vector<std::string>{"k"});
       }},
      {"a column named as the statement names its values", "k,oru_value_1,t", "99,1,a3",
       [](const LazyFrame& lf) {
         return lf.filter(col("t") == lit("a3")).filter(col("oru_value_1") > 1.0).select(std::vector<std::string>{"k"});
       }},
      // The first filter fails on a text of t; the second would keep only a
      // row where it does not: the plan still fails, as the filters come.
      {"a failing filter before one the scan applies", "k,x,t", "1,99.5,5",
       [](const LazyFrame& lf) {
         return lf.filter(col("t").cast(DataType::Int64()) > 0).filter(col("x") == 99.5);
       }},
      // The first step fails on its values, a later one on its types: the
      // plan fails as its steps come, on the values.
      {"a failing cast before a step of the wrong types", "k,x,t", "1,1,a1",
       [](const LazyFrame& lf) {
         return lf.with_columns({col("t").cast(DataType::Int64()).alias("c")})
             .with_columns({(col("t") + lit(1)).alias("u")});
       }},
      {"a failing cast before a filter that is no flag", "k,x,t", "1,1,a1",
       [](const LazyFrame& lf) { return lf.filter(col("t").cast(DataType::Int64()) > 0).filter(col("x") + lit(1)); }},
      {"a failing cast before a column no step gives", "k,x,t", "1,1,a1",
       [](const LazyFrame& lf) {
         return lf.filter(col("k") > 5)
             .filter(col("t").cast(DataType::Int64()) > 0)
             .select(std::vector<std::string>{"z"});
       }},
      {"a dropped step over t, t all texts", "k,x,t", "1,1,a1", names_t},
      {"a dropped step over t, t a number at the end", "k,x,t", "1,1,7", names_t},
      // Quotes: how one is escaped is found for the file.
      {"a quoted text with doubled quotes", "k,x,t", "99,1.5,\"say \"\"hi\"\"\"", text_filter},
      {"a quoted text with a quote escaped by a backslash", "k,x,t", "99,1.5,\"a\\\"b\"", whole},
      {"a quoted separator", "k,x,t", "99,1.5,\"a,b\"", whole},
  };
  for (const int rows : {30'000, 20'479, 20}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + ", " + std::to_string(rows + 1) + " rows");
      write_text("p.csv", numbered_file(c.header, rows, c.last));
      std::optional<DataFrame> whole_read;
      std::string whole_failure;
      try {
        whole_read = c.plan(LazyFrame(read_csv(path("p.csv")))).collect();
      } catch (const std::exception& e) {
        whole_failure = typeid(e).name();
      }
      // Twice over one scan: its first use and a later one.
      const LazyFrame scan = scan_csv(path("p.csv"));
      for (int use = 1; use <= 2; ++use) {
        SCOPED_TRACE("use " + std::to_string(use));
        try {
          const DataFrame scanned = c.plan(scan).collect();
          ASSERT_TRUE(whole_read) << "the whole file's plan fails (" << whole_failure << "), the scan's does not";
          EXPECT_TRUE(scanned.equals(*whole_read)) << scanned << "\n" << *whole_read;
          if (c.what == "-0 in x") {
            const Column& x = scanned.column("x").column();
            EXPECT_TRUE(std::signbit(x.value(x.size() - 1).as_real()));
          }
        } catch (const std::exception& e) {
          EXPECT_FALSE(whole_read) << "the scan fails: " << e.what();
          EXPECT_EQ(typeid(e).name(), whole_failure) << e.what();
        }
      }
    }
  }
}


TEST_F(CsvScanPlans, AFilterComparesNumbersAsTheFrameDoes) {
  // The frame compares a whole number with a real exactly; a filter that
  // a scan applies while reading the file selects the same rows, whether
  // the file's types are being found, found before, or stored (Parquet).
  const std::int64_t two53 = std::int64_t{1} << 53;
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DataFrame df({
      Series("i", Column::from_values({Value(two53), Value(two53 + 1), Value(-two53 - 1), Value(std::int64_t{0}),
                                       Value(std::int64_t{2}), Value(), Value(std::int64_t{16777216})},
                                      DataType::Int64())),
      Series("r", Column::from_values({Value(9007199254740992.0), Value(1.5), Value(-0.5), Value(2.0), Value(),
                                       Value(16777216.0), Value(0.10000000149011612)},
                                      DataType::Float64())),
      Series("f", Column::from_values({Value(16777216.0), Value(1.5), Value(2.0), Value(), Value(0.0), Value(3.0),
                                       Value(0.1)},
                                      DataType::Float32())),
      Series("x", Column::from_values({Value(two53), Value(two53 + 1), Value(max - 1), Value(max),
                                       Value(std::int64_t{0}), Value(), Value(std::int64_t{2})},
                                      DataType::Int64())),
      Series("n", Column::from_values({Value(nan), Value(-0.0), Value(0.0), Value(1.5), Value(), Value(2.0),
                                       Value(3.0)},
                                      DataType::Float64())),
  });
  write_parquet(df, path("n.parquet"));
  write_csv(df.drop({"f"}), path("n.csv"));
  struct Case {
    std::string what;
    frame::Expr predicate;
    bool with_f;  // names the Float32 column, which only the Parquet file holds
  };
  const std::vector<Case> cases = {
      {"i > 2^53 as a real", col("i") > 9007199254740992.0, false},
      {"i == 2^53 as a real", col("i") == 9007199254740992.0, false},
      {"i >= 1.5", col("i") >= 1.5, false},
      {"i < 1.5", col("i") < 1.5, false},
      {"i == 1.5", col("i") == 1.5, false},
      {"i != 1.5", col("i") != 1.5, false},
      {"i < 1e30", col("i") < 1e30, false},
      {"i > -1e30", col("i") > -1e30, false},
      {"i in {1.5, 2.0}", col("i").is_in({Value(1.5), Value(2.0)}), false},
      {"r >= 2^53 + 1", col("r") >= lit(two53 + 1), false},
      {"r == 2^53 + 1", col("r") == lit(two53 + 1), false},
      {"r < 2", col("r") < lit(std::int64_t{2}), false},
      {"f == 2^24 + 1", col("f") == lit(std::int64_t{16777217}), true},
      {"f > 1.25", col("f") > 1.25, true},
      // Literals of a declared type are that type's values.
      {"r == 0.1 as a Float32", col("r") == lit(Value(0.1), DataType::Float32()), false},
      {"i == 2^24 + 1 as a Float32", col("i") == lit(Value(std::int64_t{16777217}), DataType::Float32()), false},
      {"i == 2^53 + 1 as a Float64", col("i") == lit(Value(two53 + 1), DataType::Float64()), false},
      {"i >= 2^53 + 1 as an Int64", col("i") >= lit(Value(two53 + 1), DataType::Int64()), false},
      // A list of whole numbers and reals compares each item as it is.
      {"x in {2^53 + 1, 0.5}", col("x").is_in({Value(two53 + 1), Value(0.5)}), false},
      {"x in {INT64_MAX, 0.5}", col("x").is_in({Value(max), Value(0.5)}), false},
      {"x in {2^53 + 1, NaN}", col("x").is_in({Value(two53 + 1), Value(nan)}), false},
      {"x in {0.5, 2^53 + 1, 2.0}", col("x").is_in({Value(0.5), Value(two53 + 1), Value(2.0)}), false},
      {"not x in {2^53 + 1, 0.5}", ~col("x").is_in({Value(two53 + 1), Value(0.5)}), false},
      {"r in {2^53, 1.5}", col("r").is_in({Value(two53), Value(1.5)}), false},
      {"r in {2, -0.5, NaN}", col("r").is_in({Value(std::int64_t{2}), Value(-0.5), Value(nan)}), false},
      {"r in {2^53 + 1, 1.5}", col("r").is_in({Value(two53 + 1), Value(1.5)}), false},
      {"f in {2^24 + 1, 1.5}", col("f").is_in({Value(std::int64_t{16777217}), Value(1.5)}), true},
      {"n in {NaN}", col("n").is_in({Value(nan)}), false},
      {"n in {NaN, 2}", col("n").is_in({Value(nan), Value(std::int64_t{2})}), false},
      {"n in {0}", col("n").is_in({Value(std::int64_t{0})}), false},
      {"n in {-0.0}", col("n").is_in({Value(-0.0)}), false},
      {"n in {0.0, 1.5}", col("n").is_in({Value(0.0), Value(1.5)}), false},
      {"n == -0.0", col("n") == -0.0, false},
      {"n != 1.5", col("n") != 1.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DataFrame stored = scan_parquet(path("n.parquet")).filter(c.predicate).collect();
    const DataFrame all = LazyFrame(df).filter(c.predicate).collect();
    EXPECT_TRUE(stored.equals(all)) << stored << all;
    if (c.with_f) continue;
    const DataFrame want = LazyFrame(df.drop({"f"})).filter(c.predicate).collect();
    const DataFrame fresh = scan_csv(path("n.csv")).filter(c.predicate).collect();
    EXPECT_TRUE(fresh.equals(want)) << fresh << want;
    const LazyFrame typed = scan_csv(path("n.csv"));
    (void)typed.schema();
    const DataFrame settled = typed.filter(c.predicate).collect();
    EXPECT_TRUE(settled.equals(want)) << settled << want;
  }
}

TEST_F(CsvScanPlans, APlanWithIgnoreErrorsReadsAsOverTheWholeFile) {
  // Read with ignore_errors, a scan gives what the same plan gives over
  // read_csv's frame: with columns whose texts DuckDB types itself
  // (datetimes with zone names, dates written day first), and with rows a
  // dtype drops, which go whichever columns the plan keeps (and n_rows
  // counts the rows kept).
  using Plan = std::function<LazyFrame(const LazyFrame&)>;
  const auto kept = [](const std::vector<std::string>& names) {
    return [names](const LazyFrame& lf) { return lf.select(names); };
  };
  const auto filtered = [](const frame::Expr& predicate) {
    return [predicate](const LazyFrame& lf) { return lf.filter(predicate); };
  };
  struct File {
    std::string what;
    std::string text;
    io::CsvReadOptions options;
  };
  const std::string dropped = "id,r,b,s,d\n0,0.5,true,w,1\n1,1.5,false,v,x\n2,2.5,true,w,3\n3,3.5,false,w,4\n";
  const std::vector<File> files = {
      {"zone names",
       "id,r,b,s,d\n0,0.5,true,w,2020-01-01 10:00:00 Europe/Paris\n1,1.5,false,v,2020-01-02 10:00:00\n"
       "2,2.5,true,w,2020-01-03 11:00:00 Europe/Paris\n",
       {.ignore_errors = true}},
      {"day first", "id,r,b,s,d\n0,0.5,true,w,31/12/2020\n1,1.5,false,v,15/01/2021\n2,2.5,true,w,31/12/2020\n",
       {.ignore_errors = true}},
      {"a text an Int64 dtype drops", dropped, {.dtypes = {{"d", DataType::Int64()}}, .ignore_errors = true}},
      {"a text an Int64 dtype drops, 2 rows", dropped,
       {.dtypes = {{"d", DataType::Int64()}}, .n_rows = 2, .ignore_errors = true}},
      {"a text an Int64 dtype drops, 2 rows, beside zone names",
       "id,r,b,s,d,z\n0,0.5,true,w,1,2020-01-01 10:00:00 Europe/Paris\n1,1.5,false,v,x,2020-01-02 10:00:00\n"
       "2,2.5,true,w,3,2020-01-03 10:00:00 CET\n3,3.5,false,w,4,2020-01-04 10:00:00\n",
       {.dtypes = {{"d", DataType::Int64()}}, .n_rows = 2, .ignore_errors = true}},
      {"a text a Duration dtype drops",
       "id,r,b,s,d\n0,0.5,true,w,1 day\n1,1.5,false,v,x\n2,2.5,true,w,2 days\n3,3.5,false,w,3 days\n",
       {.dtypes = {{"d", DataType::Duration(frame::TimeUnit::Microseconds)}}, .ignore_errors = true}},
  };
  const std::vector<std::pair<std::string, Plan>> plans = {
      {"s == w", filtered(col("s") == lit("w"))},
      {"b", filtered(col("b"))},
      {"id in {1, 2}", filtered(col("id").is_in({Value(std::int64_t{1}), Value(std::int64_t{2})}))},
      {"id >= 1", filtered(col("id") >= lit(std::int64_t{1}))},
      {"r > 1.0", filtered(col("r") > 1.0)},
      {"d is not null", filtered(col("d").is_not_null())},
      {"s", kept({"s"})},
      {"s == w, then id", [](const LazyFrame& lf) { return lf.filter(col("s") == lit("w")).select({"id"}); }},
  };
  for (const File& f : files) {
    write_text("z.csv", f.text);
    const DataFrame whole = read_csv(path("z.csv"), f.options);
    for (const auto& [what, plan] : plans) {
      SCOPED_TRACE(f.what + " / " + what);
      const DataFrame want = plan(LazyFrame(whole)).collect();
      EXPECT_GT(want.height(), 0u);
      // A fresh scan, and one whose file was typed before.
      const LazyFrame scan = scan_csv(path("z.csv"), f.options);
      for (int use = 1; use <= 2; ++use) {
        SCOPED_TRACE("use " + std::to_string(use));
        try {
          const DataFrame got = plan(scan).collect();
          EXPECT_TRUE(got.equals(want)) << got << want;
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
  }
  // The figures a user sees: two rows of the zone names file, and of the
  // rows an Int64 dtype keeps within 2, those of s == w.
  write_text("z.csv", files[0].text);
  EXPECT_EQ(scan_csv(path("z.csv"), files[0].options).filter(col("b")).collect().height(), 2u);
  write_text("z.csv", dropped);
  const DataFrame two = scan_csv(path("z.csv"), files[3].options).filter(col("s") == lit("w")).select({"id"}).collect();
  EXPECT_EQ(two.column("id").column().to_values(),
            (std::vector<Value>{Value(std::int64_t{0}), Value(std::int64_t{2})}));
}

}  // namespace
}  // namespace oru::io_test::scan_plans
