// The type mapping between DuckDB and the frame, both ways, on results of
// in-memory queries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/io/frame_files_internal.hpp"
#include "fixture.hpp"

namespace oru::fileio_test {
namespace {

namespace detail = engine::io::detail;
namespace duck = platform::duckdb;

// The wanted types are keyed by column name; left empty, each column takes the type that DuckDB's
// own type maps to. The result is turned into a frame while the connection that produced it is
// still in scope.
DataFrame query(const std::string& sql, const detail::WantedTypes& wanted = {}) {
  duck::Connection con = duck::connect_shared();
  duck::Result r = con.query(sql);
  return detail::materialize(r, wanted);
}

// Marks row 0 valid and row 1 null, the shape that `VALUES (expr), (NULL)` produces. The 0 in the
// second slot of an expected column is only filler under the null.
frame::Validity first_valid() { return {1, 0}; }

// Reads one value and one null through every mapping in the table, so the data path and the
// validity path are checked on the same column.
TEST(FileTypeMapping, DuckDbTypesBecomeFrameColumns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // Pasted into the statement as it stands. Negative numbers need their parentheses, because
    // `::` binds tighter than unary minus: without them 5 would be cast first and then negated,
    // which fails for a type's lowest value.
    std::string expr;
    Column expected;  // the value, then a null
  };
  // Temporal values are counts from 1970 or from midnight. 12:00 at +02 is 10:00 UTC, hence
  // 1704103200 s in microseconds. TIMESTAMP_S comes back in milliseconds, so 1704110401 s becomes
  // 1704110401000. 12:34:56.789012 is 45296.789012 s, held in nanoseconds. One day and two hours
  // are 93600 s, and the 3 microseconds are added to that. Decimals and 128-bit integers come back
  // as Float64, so the largest HUGEINT, 2^127 - 1, rounds to 2^127.
  const std::vector<Case> cases = {
      {"true", Column::from_bool({1, 0}, first_valid())},
      {"(-5)::TINYINT", Column(DataType::Int8(), std::vector<std::int8_t>{-5, 0}, first_valid())},
      {"(-300)::SMALLINT", Column(DataType::Int16(), std::vector<std::int16_t>{-300, 0}, first_valid())},
      {"(-70000)::INTEGER", Column(DataType::Int32(), std::vector<std::int32_t>{-70000, 0}, first_valid())},
      {"(-9223372036854775808)::BIGINT",
       Column(DataType::Int64(), std::vector<std::int64_t>{INT64_MIN, 0}, first_valid())},
      {"255::UTINYINT", Column(DataType::UInt8(), std::vector<std::uint8_t>{255, 0}, first_valid())},
      {"65535::USMALLINT", Column(DataType::UInt16(), std::vector<std::uint16_t>{65535, 0}, first_valid())},
      {"4294967295::UINTEGER", Column(DataType::UInt32(), std::vector<std::uint32_t>{UINT32_MAX, 0}, first_valid())},
      {"18446744073709551615::UBIGINT",
       Column(DataType::UInt64(), std::vector<std::uint64_t>{UINT64_MAX, 0}, first_valid())},
      {"1.5::FLOAT", Column(DataType::Float32(), std::vector<float>{1.5F, 0}, first_valid())},
      {"'nan'::DOUBLE", Column::from_double({nan, 0}, first_valid())},
      {"'it''s'", Column::from_optional_strings({std::string("it's"), std::nullopt})},
      {"DATE '2024-01-31'", Column(DataType::Date(), std::vector<std::int32_t>{19753, 0}, first_valid())},
      {"TIMESTAMP '2024-01-01 12:00:00.123456'",
       Column(DataType::Datetime(TimeUnit::Microseconds), std::vector<std::int64_t>{1704110400123456, 0},
              first_valid())},
      {"TIMESTAMP_MS '2024-01-01 12:00:00.123'",
       Column(DataType::Datetime(TimeUnit::Milliseconds), std::vector<std::int64_t>{1704110400123, 0},
              first_valid())},
      {"TIMESTAMP_NS '2024-01-01 12:00:00.123456789'",
       Column(DataType::Datetime(TimeUnit::Nanoseconds), std::vector<std::int64_t>{1704110400123456789, 0},
              first_valid())},
      {"TIMESTAMP_S '2024-01-01 12:00:01'",
       Column(DataType::Datetime(TimeUnit::Milliseconds), std::vector<std::int64_t>{1704110401000, 0},
              first_valid())},
      {"TIMESTAMPTZ '2024-01-01 12:00:00+02'",
       Column(DataType::Datetime(TimeUnit::Microseconds, "UTC"), std::vector<std::int64_t>{1704103200000000, 0},
              first_valid())},
      {"TIME '12:34:56.789012'", Column(DataType::Time(), std::vector<std::int64_t>{45296789012000, 0}, first_valid())},
      {"INTERVAL '1 day 2 hours 3 microseconds'",
       Column(DataType::Duration(TimeUnit::Microseconds), std::vector<std::int64_t>{93600000003, 0}, first_valid())},
      {"'b'::ENUM('a', 'b')",
       Column::from_codes(DataType::Enum({"a", "b"}), {1, 0},
                          std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"}),
                          first_valid())},
      {"12.345::DECIMAL(10, 3)", Column::from_double({12.345, 0}, first_valid())},
      {"(-0.5)::DECIMAL(4, 1)", Column::from_double({-0.5, 0}, first_valid())},
      {"123456789012.5::DECIMAL(38, 1)", Column::from_double({123456789012.5, 0}, first_valid())},
      {"(-2)::HUGEINT", Column::from_double({-2.0, 0}, first_valid())},
      {"(-170141183460469231731687303715884105728)::HUGEINT",
       Column::from_double({-1.7014118346046923e38, 0}, first_valid())},
      {"170141183460469231731687303715884105727::HUGEINT",
       Column::from_double({1.7014118346046923e38, 0}, first_valid())},
      {"340282366920938463463374607431768211455::UHUGEINT",
       Column::from_double({3.402823669209385e38, 0}, first_valid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // The NULL row takes its type from the row above it, so the column keeps the type of the
    // expression under test.
    const DataFrame df = query("SELECT * FROM (VALUES (" + c.expr + "), (NULL)) v(x)");
    ASSERT_EQ(df.width(), 1u);
    const Column& got = df.column("x").column();
    EXPECT_EQ(got.dtype(), c.expected.dtype());
    // `equals` treats two NaNs as equal and ignores what is stored under a null, which the 'nan'
    // case and the filler zeros rely on.
    EXPECT_TRUE(got.equals(c.expected)) << df.to_string();
  }
  // DuckDB gives an untyped NULL the type INTEGER in results.
  EXPECT_EQ(query("SELECT NULL AS x").column("x").dtype(), DataType::Int32());
}

// Two kinds of refusal are kept apart: TypeError when the column's type has no counterpart,
// whatever its values, and ValueError when the type is supported but one value cannot be
// expressed.
TEST(FileTypeMapping, TypesWithoutAFrameCounterpartAreRefused) {
  // The doubled backslash is C++ escaping; DuckDB sees '\xAA', a blob of one byte.
  for (const std::string expr : {"'\\xAA'::BLOB", "[1, 2]", "{'a': 1}", "gen_random_uuid()", "TIMETZ '12:00:00+02'"}) {
    SCOPED_TRACE(expr);
    try {
      (void)query("SELECT " + expr + " AS \"odd col\"");
      // Records the failure without leaving the test, so the remaining expressions still run.
      ADD_FAILURE() << "no error";
    } catch (const oru::TypeError& e) {
      // The message has to name the column as well as the type, since a result may hold many
      // columns. The alias with a space shows that the name is reported exactly as given.
      EXPECT_NE(std::string(e.what()).find("'odd col'"), std::string::npos) << e.what();
    }
  }
  // An interval of months has no fixed length.
  EXPECT_THROW((void)query("SELECT INTERVAL '1 month' AS x"), oru::ValueError);
  // A null interval of months is no problem.
  EXPECT_EQ(query("SELECT * FROM (VALUES (INTERVAL '1 day'), (NULL)) v(x) WHERE x IS NULL").height(), 1u);
}

// The mapping is not one to one, so going out and coming back may change a type. This table fixes
// both directions, including the losses.
TEST(FileTypeMapping, FrameTypesMapToDuckDbTypesAndBack) {
  struct Case {
    DataType frame;
    std::string sql;
    DataType back;  // what a DuckDB column of that type reads as
  };
  // Categorical and Enum leave as VARCHAR and return as String. A zoned datetime becomes an
  // instant in microseconds labelled UTC, whatever its unit and zone were. A Duration in
  // nanoseconds returns in microseconds, because INTERVAL counts microseconds. A Null column needs
  // some SQL type and gets INTEGER, so it reads back as Int32.
  const std::vector<Case> cases = {
      {DataType::Boolean(), "BOOLEAN", DataType::Boolean()},
      {DataType::Int8(), "TINYINT", DataType::Int8()},
      {DataType::Int16(), "SMALLINT", DataType::Int16()},
      {DataType::Int32(), "INTEGER", DataType::Int32()},
      {DataType::Int64(), "BIGINT", DataType::Int64()},
      {DataType::UInt8(), "UTINYINT", DataType::UInt8()},
      {DataType::UInt16(), "USMALLINT", DataType::UInt16()},
      {DataType::UInt32(), "UINTEGER", DataType::UInt32()},
      {DataType::UInt64(), "UBIGINT", DataType::UInt64()},
      {DataType::Float32(), "FLOAT", DataType::Float32()},
      {DataType::Float64(), "DOUBLE", DataType::Float64()},
      {DataType::String(), "VARCHAR", DataType::String()},
      {DataType::Categorical(), "VARCHAR", DataType::String()},
      {DataType::Enum({"a"}), "VARCHAR", DataType::String()},
      {DataType::Date(), "DATE", DataType::Date()},
      {DataType::Datetime(TimeUnit::Microseconds), "TIMESTAMP", DataType::Datetime(TimeUnit::Microseconds)},
      {DataType::Datetime(TimeUnit::Milliseconds), "TIMESTAMP_MS", DataType::Datetime(TimeUnit::Milliseconds)},
      {DataType::Datetime(TimeUnit::Nanoseconds), "TIMESTAMP_NS", DataType::Datetime(TimeUnit::Nanoseconds)},
      {DataType::Datetime(TimeUnit::Nanoseconds, "Europe/Paris"), "TIMESTAMP WITH TIME ZONE",
       DataType::Datetime(TimeUnit::Microseconds, "UTC")},
      {DataType::Time(), "TIME", DataType::Time()},
      {DataType::Duration(TimeUnit::Nanoseconds), "INTERVAL", DataType::Duration(TimeUnit::Microseconds)},
      {DataType::Null(), "INTEGER", DataType::Int32()},
  };
  duck::Connection con = duck::connect_shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame.to_string());
    EXPECT_EQ(detail::sql_type_name(c.frame), c.sql);
    // A cast NULL gives a column of the declared type without a sample literal for every type.
    // Only the result's schema is read; nothing is materialized.
    duck::Result r = con.query("SELECT NULL::" + c.sql + " AS x");
    EXPECT_EQ(detail::result_schema(r).front().second, c.back);
  }
  // Object and List columns have no SQL type to be written as, so asking for the name throws
  // instead of falling back to text.
  EXPECT_THROW((void)detail::sql_type_name(DataType::Object()), oru::TypeError);
  EXPECT_THROW((void)detail::sql_type_name(DataType::List(DataType::Int64())), oru::TypeError);
}

// Wanted types act on top of the normal mapping: they can restore a type that DuckDB does not hold
// itself, such as Categorical or a time zone.
TEST(FileTypeMapping, WantedTypesReshapeResultColumns) {
  // Texts as Categorical (dictionary in order of first occurrence) or Enum.
  const std::string texts = "SELECT * FROM (VALUES ('b'), (NULL), ('a'), ('b')) v(x)";
  DataFrame cat = query(texts, {{"x", DataType::Categorical()}});
  EXPECT_EQ(cat.column("x").dtype(), DataType::Categorical());
  // The null adds no dictionary entry, and the second 'b' reuses the first one's code.
  EXPECT_EQ(cat.column("x").column().categories(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(cat.column("x").column().null_count(), 1u);
  DataFrame en = query(texts, {{"x", DataType::Enum({"a", "b", "c"})}});
  // Enum codes follow the declared members, not the order of the data: with {a, b, c}, 'b' in row
  // 0 is code 1 and 'a' in row 2 is code 0. Row 1 is null, so its code means nothing.
  EXPECT_EQ(en.column("x").column().values<std::uint32_t>()[0], 1u);
  EXPECT_EQ(en.column("x").column().values<std::uint32_t>()[2], 0u);
  // A text outside the wanted Enum is an error that quotes the text; it does not quietly turn into
  // a null.
  try {
    (void)query(texts, {{"x", DataType::Enum({"a"})}});
    ADD_FAILURE() << "no error";
  } catch (const oru::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("'b'"), std::string::npos) << e.what();
  }
  // Counts as durations, instants in another unit and zone, anything as Null.
  DataFrame d = query("SELECT 5::BIGINT AS x", {{"x", DataType::Duration(TimeUnit::Nanoseconds)}});
  EXPECT_EQ(d.column("x").dtype(), DataType::Duration(TimeUnit::Nanoseconds));
  DataFrame t = query("SELECT TIMESTAMPTZ '2024-01-01 00:00:00.000001+00' AS x",
                      {{"x", DataType::Datetime(TimeUnit::Nanoseconds, "Asia/Tokyo")}});
  EXPECT_EQ(t.column("x").dtype(), DataType::Datetime(TimeUnit::Nanoseconds, "Asia/Tokyo"));
  // The unit change multiplies by 1000, so the single microsecond after midnight becomes 1000 ns.
  // The zone is only a label: the count stays that of the UTC instant and is not shifted to Tokyo
  // time.
  EXPECT_EQ(t.column("x").column().values<std::int64_t>()[0], 1704067200000001000);
  EXPECT_EQ(query("SELECT 1 AS x", {{"x", DataType::Null()}}).column("x").dtype(), DataType::Null());
  // A wanted type that does not fit the column is ignored.
  EXPECT_EQ(query("SELECT 1.5 AS x", {{"x", DataType::Categorical()}}).column("x").dtype(), DataType::Float64());
  // An ENUM read as Categorical keeps its members as the dictionary.
  DataFrame ec = query("SELECT 'b'::ENUM('a', 'b') AS x", {{"x", DataType::Categorical()}});
  EXPECT_EQ(ec.column("x").dtype(), DataType::Categorical());
  EXPECT_EQ(ec.column("x").column().str(0), "b");
}

// The schema text carries frame types that the SQL types alone would lose. Decoding is lenient:
// input it cannot use yields no entries and no exception.
TEST(FileTypeMapping, SchemaMetadataRoundTripsAndIgnoresForeignText) {
  const frame::FrameSchema schema = {{"i", DataType::Int64()},
                                     {"c", DataType::Categorical()},
                                     {"e", DataType::Enum({"x", "it's", "\xc3\xbc"})},
                                     {"t", DataType::Datetime(TimeUnit::Milliseconds, "Europe/Paris")},
                                     {"u", DataType::Datetime(TimeUnit::Nanoseconds)},
                                     {"d", DataType::Duration(TimeUnit::Nanoseconds)},
                                     {"n", DataType::Null()}};
  const std::string text = detail::encode_schema(schema);
  // The loop variable must be unsigned. As a signed char, a byte of 0x80 or more would be negative
  // and pass the comparison. The Enum member with the bytes c3 bc is what puts the check to work.
  for (unsigned char ch : text) EXPECT_LT(ch, 0x80);  // travels inside an SQL literal
  const detail::WantedTypes back = detail::decode_schema(text);
  // Skips the first field, so the Int64 column has to stay first in `schema`.
  const detail::WantedTypes expected(schema.begin() + 1, schema.end());  // Int64 needs no record
  EXPECT_EQ(back, expected);
  EXPECT_TRUE(detail::decode_schema("not json").empty());
  // Valid JSON with three unusable entries: a name that is not a string, an Enum with a repeated
  // category, and a time unit that is not accepted. None of them yields a type.
  EXPECT_TRUE(detail::decode_schema("{\"columns\": [{\"name\": 1}, {\"name\": \"a\", \"type\": \"Enum\", "
                                    "\"categories\": [\"x\", \"x\"]}, {\"name\": \"b\", \"type\": \"Datetime\", "
                                    "\"time_unit\": \"s\"}]}")
                  .empty());
}

TEST(FileTypeMapping, IdentifiersAndLiteralsAreQuoted) {
  EXPECT_EQ(duck::quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(duck::quote_literal("it's"), "'it''s'");
  // The length is passed because a string built from the bare literal would end at the NUL and
  // hold just "a".
  EXPECT_THROW((void)duck::quote_identifier(std::string("a\0b", 3)), oru::ValueError);
  EXPECT_THROW((void)duck::quote_literal(std::string("a\0b", 3)), oru::ValueError);
  // What a quoted name or literal says is what DuckDB reads.
  duck::Connection con = duck::connect_shared();
  // The name contains a double quote and the text a single quote, each of which would end its own
  // quoting early if it were not doubled.
  const std::string name = "x\"; DROP TABLE t; --";
  const std::string text = "'); SELECT 1; --";
  duck::Result r = con.query("SELECT " + duck::quote_literal(text) + " AS " + duck::quote_identifier(name));
  const DataFrame df = detail::materialize(r);
  // One column whose name matches exactly shows that DuckDB read the whole text as a single
  // identifier.
  EXPECT_EQ(df.columns(), std::vector<std::string>{name});
  EXPECT_EQ(df.column(name).column().str(0), text);
}

}  // namespace
}  // namespace oru::fileio_test
