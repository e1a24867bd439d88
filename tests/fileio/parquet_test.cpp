// Parquet files: exact round trips of every column type, the reader's
// options and the writer's.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "oru/frame/errors.hpp"
#include "oru/frame/lazy.hpp"

namespace oru::fileio_test {
namespace {

using engine::io::ParquetCompression;
using engine::io::ParquetReadOptions;
using engine::io::ParquetWriteOptions;
using engine::io::read_parquet;
using engine::io::write_parquet;

using ParquetTest = FileTest;

// Writes the frame under four compressions to the same path, so each pass also replaces the file
// of the one before.
TEST_F(ParquetTest, EveryColumnTypeRoundTripsExactly) {
  const DataFrame df = all_types_frame();
  for (const auto compression : {ParquetCompression::Snappy, ParquetCompression::Zstd, ParquetCompression::Gzip,
                                 ParquetCompression::Uncompressed}) {
    // Asking for groups of three rows makes the four-row frame larger than one group.
    write_parquet(df, path("all.parquet"), {.compression = compression, .row_group_size = 3});
    const DataFrame back = read_parquet(path("all.parquet"));
    // A fatal check, because the lines below look up columns by name and type and make no sense on
    // another schema.
    ASSERT_EQ(back.schema(), df.schema()) << back.to_string();
    EXPECT_TRUE(back.equals(df)) << back.to_string();
    // Null and NaN stay apart.
    const auto& f64 = back.column("f64").column();
    // equals() accepts NaN against NaN, so the value is looked at directly here: NaN in valid row
    // 0, null in row 2.
    EXPECT_TRUE(std::isnan(f64.values<double>()[0]));
    EXPECT_TRUE(f64.is_valid(0));
    EXPECT_TRUE(f64.is_null(2));
    // An Enum keeps its unused category; a Categorical its dictionary.
    EXPECT_EQ(back.column("enum").dtype().enum_categories(), (std::vector<std::string>{"no", "yes", "unused"}));
    EXPECT_EQ(back.column("cat").column().categories(), (std::vector<std::string>{"low", "high"}));
  }
}

TEST_F(ParquetTest, EmptyFramesAndLargeFramesRoundTrip) {
  // head(0) keeps the columns and their types but no rows, so the file has to carry the schema
  // alone.
  const DataFrame empty = all_types_frame().head(0);
  write_parquet(empty, path("empty.parquet"));
  const DataFrame back = read_parquet(path("empty.parquet"));
  EXPECT_EQ(back.height(), 0u);
  EXPECT_EQ(back.schema(), empty.schema());

  // Categorical and Enum columns without categories hold only nulls.
  const DataFrame no_categories(
      {Series("c", Column::categorical_from_strings({std::nullopt, std::nullopt})),
       Series("e", Column::from_codes(DataType::Enum({}), {0, 0}, std::make_shared<const std::vector<std::string>>(),
                                      frame::Validity{0, 0}))});
  write_parquet(no_categories, path("none.parquet"));
  EXPECT_TRUE(read_parquet(path("none.parquet")).equals(no_categories));
  engine::io::write_csv(no_categories, path("none.csv"));
  // Both columns are null in both rows, so a row is nothing but its separator.
  EXPECT_EQ(read_text("none.csv"), "c,e\n,\n,\n");

  // Many batches and row groups, written in parallel, keep their order;
  // nulls fall on batch edges too.
  const std::size_t n = 250'007;
  // The optionals start out empty, so a row the loop below skips stays null.
  std::vector<std::optional<std::int64_t>> ints(n);
  std::vector<std::optional<std::string>> texts(n);
  std::vector<std::optional<std::string>> levels(n);
  std::vector<std::uint8_t> flags(n);
  frame::Validity flag_valid(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    // Nulls fall on the multiples of 2047 and on the last row of each run of 122,880, that is rows
    // 122,879 and 245,759. Other rows hold three times their index, so a row out of place is
    // noticed.
    if (i % 2047 != 0 && i % 122'880 != 122'879) ints[i] = static_cast<std::int64_t>(i) * 3;
    // Lengths vary with the row: row 1 is "row 1x", row 22 is "row 22xx", and row 21 is null
    // because 3 divides it.
    if (i % 3 != 0) texts[i] = "row " + std::to_string(i) + std::string(i % 20, 'x');
    if (i % 11 != 0) levels[i] = "level " + std::to_string(i % 37);
    flags[i] = (i * 7) % 3 == 0;
    if (i % 122'880 == 0 || i % 5 == 0) flag_valid[i] = 0;
  }
  const DataFrame big({Series("i", Column::from_optional_int64(ints)), Series("s", Column::from_optional_strings(texts)),
                       Series("c", Column::categorical_from_strings(levels)),
                       Series("b", Column::from_bool(flags, flag_valid))});
  // 250,007 rows is more than five groups of 50,000, so the order has to hold across groups.
  write_parquet(big, path("big.parquet"), {.compression = ParquetCompression::Zstd, .row_group_size = 50'000});
  EXPECT_TRUE(read_parquet(path("big.parquet")).equals(big));
  engine::io::write_csv(big, path("big.csv"));
  // CSV stores no types, so the text and Categorical columns are asked for by name, while the
  // integers and booleans must be recognised by the reader.
  const DataFrame csv = engine::io::read_csv(path("big.csv"), {.dtypes = {{"s", DataType::String()},
                                                                          {"c", DataType::Categorical()}}});
  EXPECT_TRUE(csv.equals(big));
}

TEST_F(ParquetTest, ReaderOptionsProjectAndLimit) {
  const DataFrame df = all_types_frame();
  write_parquet(df, path("all.parquet"));

  // The file holds "i8" before "s"; asking in the other order shows that the result follows the
  // request.
  const DataFrame two = read_parquet(path("all.parquet"), {.columns = std::vector<std::string>{"s", "i8"}});
  EXPECT_TRUE(two.equals(df.select({"s", "i8"})));

  const DataFrame head = read_parquet(path("all.parquet"), {.columns = std::nullopt, .n_rows = 2});
  EXPECT_TRUE(head.equals(df.head(2)));

  // A column the file lacks is refused as the CSV reader refuses it: by its own check, naming the file.
  EXPECT_THROW((void)read_parquet(path("all.parquet"), {.columns = std::vector<std::string>{"s", "nope"}}),
               oru::ValueError);
  EXPECT_THROW((void)read_parquet(path("all.parquet"), {.columns = std::vector<std::string>{"s", "s"}}),
               oru::ValueError);
}

// A folder named key=value is the usual layout of partitioned data, from which a reader may derive
// an extra column. Both the eager and the lazy read must return just "v".
TEST_F(ParquetTest, AFolderNamedLikeAPartitionAddsNoColumn) {
  const DataFrame df({Series("v", Column::from_int64({1, 2}))});
  fs::create_directories(path("year=2020"));
  const fs::path p = path("year=2020") / "p.parquet";
  write_parquet(df, p);
  EXPECT_TRUE(read_parquet(p).equals(df)) << read_parquet(p).to_string();
  EXPECT_TRUE(engine::io::scan_parquet(p).collect().equals(df));
}

TEST_F(ParquetTest, ZonedNanosecondDatetimesKeepTheirMicroseconds) {
  // A zoned datetime travels in microseconds: whole ones come back exactly,
  // in the unit and zone written; a finer part is refused, never dropped.
  const DataFrame df({Series("t", Column(DataType::Datetime(TimeUnit::Nanoseconds, "Europe/Paris"),
                                         std::vector<std::int64_t>{1704110400123456000, -1000}))});
  // Both values are multiples of 1000 nanoseconds, so they fit microseconds without loss; -1000 is
  // one microsecond before 1970.
  write_parquet(df, path("tz.parquet"));
  const DataFrame back = read_parquet(path("tz.parquet"));
  EXPECT_EQ(back.column("t").dtype(), DataType::Datetime(TimeUnit::Nanoseconds, "Europe/Paris"));
  EXPECT_TRUE(back.equals(df)) << back.to_string();
  const DataFrame finer({Series("t", Column(DataType::Datetime(TimeUnit::Nanoseconds, "Europe/Paris"),
                                            std::vector<std::int64_t>{1704110400123456789, -1}))});
  // The last digits 789, and the single nanosecond of -1, don't fit whole microseconds. The write
  // goes to the path used before, so the next line can show that the earlier file survived the
  // refusal.
  EXPECT_THROW(write_parquet(finer, path("tz.parquet")), oru::ValueError);
  EXPECT_TRUE(read_parquet(path("tz.parquet")).equals(df));
}

// The text has the form of a Python dict: an unset option prints as None, and a name with a single
// quote switches to double quotes.
TEST_F(ParquetTest, OptionTextForms) {
  EXPECT_EQ(ParquetReadOptions{}.to_string(), "{'columns': None, 'n_rows': None}");
  EXPECT_EQ((ParquetReadOptions{.columns = std::vector<std::string>{"a", "it's"}, .n_rows = 5}.to_string()),
            "{'columns': ['a', \"it's\"], 'n_rows': 5}");
  // This also pins the defaults, so changing a default compression or group size breaks the test.
  EXPECT_EQ(ParquetWriteOptions{}.to_string(), "{'compression': 'snappy', 'row_group_size': 122880}");
  EXPECT_EQ((ParquetWriteOptions{.compression = ParquetCompression::Zstd, .row_group_size = 10}.to_string()),
            "{'compression': 'zstd', 'row_group_size': 10}");
}

TEST_F(ParquetTest, WriterRefusesBadOptionsAndFramesWithoutColumns) {
  EXPECT_THROW(write_parquet(all_types_frame(), path("x.parquet"), {.row_group_size = 0}), oru::ValueError);
  EXPECT_THROW(write_parquet(DataFrame(), path("x.parquet")), oru::ValueError);
  // One check covers both refusals, since they share a target that did not exist before.
  EXPECT_FALSE(fs::exists(path("x.parquet")));
}

}  // namespace
}  // namespace oru::fileio_test
