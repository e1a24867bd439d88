/*
 * Exercises Column, which pairs a typed buffer with a validity mask, from construction to derived
 * columns. The constructor is the gate: it rejects buffers that do not fit the type, so the
 * accessors tested later can rely on that. Factories infer a type or enforce a given one, and
 * operations such as `take`, `filter` and `append` must carry nulls along. A recurring rule is
 * that a null lives only in the validity mask, so NaN stays a value and whatever is stored under a
 * null is ignored.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/frame/column.hpp"
#include "support/numbers.hpp"

namespace oru::frame {
namespace {

using oru_test::kNaN;

using Buffer = Column::Buffer;

// Every entry in `bad` breaks one rule of construction and must be refused with ValueError.
TEST(ColumnTest, ConstructorValidatesBufferAgainstType) {
  struct Case {
    const char* what;
    DataType type;
    Buffer buffer;
    // An empty mask means that every row is valid, so most cases can leave it out.
    Validity validity;
  };
  auto dict = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"});
  // Not const, because the loop below moves each buffer and mask into the constructor.
  std::vector<Case> bad;
  bad.push_back({"bool needs uint8", DataType::Boolean(), Buffer(std::vector<std::int64_t>{1}), {}});
  bad.push_back({"date needs int32", DataType::Date(), Buffer(std::vector<std::int64_t>{1}), {}});
  bad.push_back({"datetime needs int64", DataType::Datetime(), Buffer(std::vector<std::int32_t>{1}), {}});
  bad.push_back({"string needs StringData", DataType::String(), Buffer(std::vector<Value>{Value("a")}), {}});
  bad.push_back({"object needs values", DataType::Object(), Buffer(StringData{}), {}});
  bad.push_back({"validity length", DataType::Int64(), Buffer(std::vector<std::int64_t>{1, 2}), Validity{1}});
  // The dictionary has two entries, so 0 and 1 are the only codes allowed on valid rows.
  bad.push_back({"code out of dictionary", DataType::Categorical(),
                 Buffer(DictData{{0, 2}, dict}), {}});
  // With a repeated entry two codes would stand for the same text.
  bad.push_back({"duplicate dictionary", DataType::Categorical(),
                 Buffer(DictData{{0}, std::make_shared<const std::vector<std::string>>(
                                          std::vector<std::string>{"a", "a"})}),
                 {}});
  // An Enum's members belong to its type, so a dictionary that is passed in has to agree with
  // them.
  bad.push_back({"enum dictionary differs", DataType::Enum({"x", "y"}), Buffer(DictData{{0}, dict}), {}});
  bad.push_back({"null holds only nulls", DataType::Null(), Buffer(std::monostate{}), Validity{1}});
  // List exists only as a type tag; no buffer can make a column of it.
  bad.push_back({"tag type", DataType::List(DataType::Int64()), Buffer(std::monostate{}), {}});
  // Describes one string from byte 0 to byte 5 while only two bytes exist; accepting it would let
  // a later read run past the end.
  StringData broken;
  broken.offsets = {0, 5};
  broken.bytes = "ab";
  bad.push_back({"offsets beyond bytes", DataType::String(), Buffer(broken), {}});
  for (auto& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(Column(c.type, std::move(c.buffer), std::move(c.validity)), ValueError);
  }

  // A code outside the dictionary is fine on a null row.
  const Column ok(DataType::Categorical(), Buffer(DictData{{0, 7}, dict}), Validity{1, 0});
  // Code 7 is never looked up, because row 1 is null. This lets callers leave arbitrary codes
  // under nulls.
  EXPECT_EQ(ok.size(), 2U);
  EXPECT_TRUE(ok.is_null(1));
  EXPECT_EQ(ok.str(0), "a");
  // Enum columns take the dictionary from the type when none is given.
  const Column e(DataType::Enum({"x", "y"}), Buffer(DictData{{1, 0}, nullptr}));
  // Code 1 picks the second member, "y", from the type's own list.
  EXPECT_EQ(e.value(0), Value("y"));
}

TEST(ColumnTest, ValidityIsNormalisedAndCounted) {
  const Column all_valid = Column::from_int64({1, 2, 3}, Validity{1, 1, 1});
  // A mask of only ones is dropped, so an empty mask is the single form for a column without
  // nulls.
  EXPECT_TRUE(all_valid.validity().empty());
  EXPECT_EQ(all_valid.null_count(), 0U);
  const Column some = Column::from_int64({1, 2, 3}, Validity{1, 0, 1});
  EXPECT_EQ(some.null_count(), 1U);
  EXPECT_TRUE(some.is_null(1));
  // The 2 is still in the buffer, but a null row reads as an empty Value.
  EXPECT_EQ(some.value(1), Value());
  const Column n = Column::nulls(3, DataType::Float64());
  EXPECT_EQ(n.dtype(), DataType::Float64());
  EXPECT_EQ(n.null_count(), 3U);
  const Column nn = Column::nulls(2);
  // Without a type the column is of type Null. It stores no values yet still knows its length.
  EXPECT_EQ(nn.dtype(), DataType::Null());
  EXPECT_EQ(nn.size(), 2U);
  EXPECT_TRUE(nn.is_null(0));
  EXPECT_EQ(Column().size(), 0U);
}

TEST(ColumnTest, NullAndNaNStayDistinct) {
  const Column c = Column::from_optional_doubles({1.5, std::nullopt, kNaN});
  EXPECT_TRUE(c.is_null(1));
  EXPECT_FALSE(c.is_null(2));
  EXPECT_EQ(c.null_count(), 1U);
  // Doubles have no separate null, so both null and NaN come out as NaN here. Code that must tell
  // them apart has to ask `is_null`.
  const auto d = c.to_doubles();
  EXPECT_TRUE(std::isnan(d[1]));
  EXPECT_TRUE(std::isnan(d[2]));
  EXPECT_TRUE(c.value(1).is_null());
  EXPECT_TRUE(c.value(2).is_real());
  // Carried through take, filter, slice and append.
  const std::vector<std::size_t> idx = {2, 1};
  const Column t = c.take(idx);
  EXPECT_FALSE(t.is_null(0));
  EXPECT_TRUE(t.is_null(1));
  const Column a = c.append(c);
  EXPECT_EQ(a.null_count(), 2U);
  // Appending the column to itself gives six rows; row 5 is row 2 of the second copy.
  EXPECT_TRUE(std::isnan(a.value(5).as_real()));
}

TEST(ColumnTest, ValuesAndAccessors) {
  const Column i = Column::from_int64({4, 5});
  EXPECT_EQ(i.values<std::int64_t>()[1], 5);
  // `values` exposes the stored type and does not convert, so asking an Int64 column for doubles
  // is a TypeError.
  EXPECT_THROW((void)i.values<double>(), TypeError);
  EXPECT_THROW((void)i.strings(), TypeError);
  EXPECT_THROW((void)i.str(0), TypeError);
  // Index 2 equals the size, the first position that is out of range.
  EXPECT_THROW((void)i.value(2), IndexError);
  const Column cat = Column::categorical_from_strings({"b", std::nullopt, "a", "b"});
  EXPECT_EQ(cat.categories(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(cat.values<std::uint32_t>()[2], 1U);  // codes
  EXPECT_EQ(cat.value(3), Value("b"));
  EXPECT_TRUE(cat.value(1).is_null());
  const Column s = Column::from_strings({"x", "", "yz"});
  EXPECT_EQ(s.str(2), "yz");
  EXPECT_EQ(s.value(1), Value(""));
  EXPECT_THROW((void)s.to_doubles(), TypeError);
  const Column b = Column::from_bool({0, 7});  // any non-zero is true
  EXPECT_EQ(b.value(1), Value(true));
  // The stored 7 comes out as 1.0: the conversion reads it as a flag, not as a number.
  EXPECT_EQ(b.to_doubles()[1], 1.0);
  const Column date(DataType::Date(), Buffer(std::vector<std::int32_t>{19753, -1}));
  EXPECT_EQ(date.value(0), Value("2024-01-31"));
  // Day counts may be negative: -1 is the day before 1970-01-01.
  EXPECT_EQ(date.value(1), Value("1969-12-31"));
  const Column dt(DataType::Datetime(TimeUnit::Milliseconds),
                  Buffer(std::vector<std::int64_t>{1706702400000, 1706702400500}));
  EXPECT_EQ(dt.value(0), Value("2024-01-31 12:00:00"));
  // The fraction is printed only when it is not zero, with as many digits as the unit has: three
  // for milliseconds.
  EXPECT_EQ(dt.value(1), Value("2024-01-31 12:00:00.500"));
  const Column dur(DataType::Duration(), Buffer(std::vector<std::int64_t>{42}));
  // Unlike dates and datetimes, a duration is returned as its plain count and carries no unit.
  EXPECT_EQ(dur.value(0), Value(42));
}

TEST(ColumnTest, DatetimesAtTheEndsOfTheRangePrint) {
  // The lowest values are what other tools write for an infinite past.
  struct Case {
    DataType dtype;
    std::int64_t value;
    const char* text;
  };
  // The lowest int64 cannot be negated without overflow, and negative counts must be floored.
  // INT64_MIN nanoseconds is -9223372036.854775808 s, which floors to -9223372037 s plus
  // .145224192, the fraction expected here. Coarser units reach years of six and nine digits, also
  // negative ones. The Time value is the last nanosecond of a day, 24 hours less one.
  const std::vector<Case> cases = {
      {DataType::Datetime(TimeUnit::Nanoseconds), INT64_MIN, "1677-09-21 00:12:43.145224192"},
      {DataType::Datetime(TimeUnit::Nanoseconds), INT64_MAX, "2262-04-11 23:47:16.854775807"},
      {DataType::Datetime(TimeUnit::Microseconds), INT64_MIN, "-290308-12-21 19:59:05.224192"},
      {DataType::Datetime(TimeUnit::Microseconds), INT64_MIN + 1, "-290308-12-21 19:59:05.224193"},
      {DataType::Datetime(TimeUnit::Microseconds), INT64_MAX, "294247-01-10 04:00:54.775807"},
      {DataType::Datetime(TimeUnit::Milliseconds), INT64_MIN, "-292275055-05-16 16:47:04.192"},
      {DataType::Datetime(TimeUnit::Milliseconds), INT64_MAX, "292278994-08-17 07:12:55.807"},
      {DataType::Time(), 86'399'999'999'999, "23:59:59.999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Column col(c.dtype, Buffer(std::vector<std::int64_t>{c.value}));
    EXPECT_EQ(col.value(0), Value(c.text));
  }
}

TEST(ColumnTest, FromValuesInfersNarrowestType) {
  struct Case {
    std::vector<Value> values;
    DataType want;
  };
  // Nulls have no say in the type. Flags widen to integers and integers to floats, so {true, 2} is
  // Int64 and {1, 2.5} is Float64. Text next to a number, or any list, falls back to Object. With
  // no value to judge by, the type is Null.
  const std::vector<Case> cases = {
      {{Value(), Value()}, DataType::Null()},
      {{}, DataType::Null()},
      {{true, Value(), false}, DataType::Boolean()},
      {{1, Value(), 2}, DataType::Int64()},
      {{true, 2}, DataType::Int64()},
      {{1, 2.5}, DataType::Float64()},
      {{true, 2.5}, DataType::Float64()},
      {{"a", Value()}, DataType::String()},
      {{"a", 1}, DataType::Object()},
      {{Value::list({1}), 1}, DataType::Object()},
  };
  for (const auto& c : cases) {
    const Column col = Column::from_values(c.values);
    EXPECT_EQ(col.dtype(), c.want) << col.dtype().to_string();
    ASSERT_EQ(col.size(), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(col.is_null(i), c.values[i].is_null());
      if (!c.values[i].is_null()) {
        EXPECT_EQ(col.value(i), c.values[i]);
      }
    }
  }
  // Equality of values passes across kinds, as the {true, 2} case in the loop shows, so the
  // widening of `true` to an integer needs a check of its own.
  EXPECT_EQ(Column::from_values({true, 2}).value(0).kind(), Value::Kind::Int);
}

// With a type given nothing is inferred or turned into null: the first entry that does not fit
// throws.
TEST(ColumnTest, FromValuesWithTypeIsStrict) {
  // 2.0 is accepted for an integer type because it has no fraction; 2.5 further down is refused.
  EXPECT_EQ(Column::from_values({1, 2.0, Value()}, DataType::Int8()).value(1), Value(2));
  // Codes follow the declared members {"b", "a"}, so "a" is 1.
  EXPECT_EQ(Column::from_values({"a", "b"}, DataType::Enum({"b", "a"})).values<std::uint32_t>()[0], 1U);
  EXPECT_EQ(Column::from_values({"2024-01-31"}, DataType::Date()).values<std::int32_t>()[0], 19753);
  // A value of the wrong kind is a TypeError, while one of a fitting kind that the type cannot
  // hold is a ValueError. Both messages quote the offending value.
  try {
    (void)Column::from_values({1, "a"}, DataType::Int64());
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("'a'"), std::string::npos) << e.what();
  }
  try {
    (void)Column::from_values({300}, DataType::Int8());
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("300"), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)Column::from_values({2.5}, DataType::Int64()), ValueError);
  EXPECT_THROW((void)Column::from_values({-1}, DataType::UInt32()), ValueError);
  EXPECT_THROW((void)Column::from_values({"c"}, DataType::Enum({"a"})), ValueError);
  EXPECT_THROW((void)Column::from_values({"2024-02-30"}, DataType::Date()), ValueError);
  // Stricter than `cast`, which does turn numbers into flags and texts; here a number is simply
  // the wrong kind for them.
  EXPECT_THROW((void)Column::from_values({1}, DataType::Boolean()), TypeError);
  EXPECT_THROW((void)Column::from_values({1}, DataType::String()), TypeError);
  EXPECT_THROW((void)Column::from_values({1}, DataType::Null()), TypeError);
}

TEST(ColumnTest, Repeat) {
  const Column r = Column::repeat(Value("ab"), 3);
  EXPECT_EQ(r.dtype(), DataType::String());
  EXPECT_EQ(r.size(), 3U);
  EXPECT_EQ(r.str(2), "ab");
  // A null says nothing about its type, so the type is passed in.
  const Column n = Column::repeat(Value(), 2, DataType::Int32());
  EXPECT_EQ(n.dtype(), DataType::Int32());
  EXPECT_EQ(n.null_count(), 2U);
  const Column f = Column::repeat(Value(1), 2, DataType::Float64());
  EXPECT_EQ(f.values<double>()[1], 1.0);
  // A count of zero is valid and gives an empty column.
  EXPECT_EQ(Column::repeat(Value(true), 0).size(), 0U);
}

TEST(ColumnTest, DerivedColumns) {
  const Column s = Column::from_optional_strings({"a", std::nullopt, "ccc", "dd"});
  // The length is cut to what is left: from row 1 of 4, asking for 10 gives 3 rows. An offset past
  // the end gives an empty column and no error.
  const Column sl = s.slice(1, 10);
  EXPECT_EQ(sl.size(), 3U);
  EXPECT_TRUE(sl.is_null(0));
  EXPECT_EQ(sl.str(1), "ccc");
  EXPECT_EQ(s.slice(9, 2).size(), 0U);
  // Indices may repeat and come in any order.
  const std::vector<std::size_t> idx = {3, 3, 0};
  const Column t = s.take(idx);
  EXPECT_EQ(t.str(0), "dd");
  EXPECT_EQ(t.str(2), "a");
  const std::vector<std::size_t> out_of_range = {4};
  EXPECT_THROW((void)s.take(out_of_range), IndexError);
  // Here -1 asks for a null row, while an index past the end is still an error.
  const std::vector<std::int64_t> with_null = {-1, 2};
  const Column tn = s.take_or_null(with_null);
  EXPECT_TRUE(tn.is_null(0));
  EXPECT_EQ(tn.str(1), "ccc");
  const std::vector<std::int64_t> bad = {4};
  EXPECT_THROW((void)s.take_or_null(bad), IndexError);
  // An empty column has nothing to gather: every taken entry is null.
  const std::vector<std::int64_t> all_null = {-1, -1};
  const Column from_empty = Column::from_double({}).take_or_null(all_null);
  EXPECT_EQ(from_empty.size(), 2U);
  EXPECT_EQ(from_empty.null_count(), 2U);
  EXPECT_EQ(from_empty.dtype(), DataType::Float64());
  const std::vector<std::uint8_t> mask = {1, 1, 0, 1};
  const Column f = s.filter(mask);
  // The mask keeps rows 0, 1 and 3. Row 1 is null and still counts, which is why "dd" ends up at
  // index 2.
  EXPECT_EQ(f.size(), 3U);
  EXPECT_EQ(f.str(2), "dd");
  const std::vector<std::uint8_t> short_mask = {1};
  EXPECT_THROW((void)s.filter(short_mask), ValueError);
  // The new mask replaces the old one and hides the 1 without touching the buffer. Its length must
  // match the rows.
  const Column wv = Column::from_int64({1, 2}).with_validity({0, 1});
  EXPECT_TRUE(wv.is_null(0));
  EXPECT_THROW((void)wv.with_validity({1}), ValueError);
}

// Codes only mean something next to their own dictionary, so `append` has to translate the second
// column's codes.
TEST(ColumnTest, AppendMergesCategoricalDictionaries) {
  const Column a = Column::categorical_from_strings({"x", "y"});
  const Column b = Column::categorical_from_strings({"z", std::nullopt, "x"});
  const Column c = a.append(b);
  // The left dictionary stays in front, so its codes remain valid, and "z" is added as code 2. In
  // `b`, "z" was 0 and "x" was 1; they become 2 and 0.
  EXPECT_EQ(c.categories(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(c.value(2), Value("z"));
  EXPECT_TRUE(c.is_null(3));
  EXPECT_EQ(c.value(4), Value("x"));
  // The types must match: plain strings are not converted to Categorical on the way in.
  EXPECT_THROW((void)a.append(Column::from_strings({"x"})), ValueError);
  EXPECT_EQ(Column::nulls(2).append(Column::nulls(1)).size(), 3U);
}

TEST(ColumnTest, EqualsComparesContent) {
  const Column a = Column::from_optional_doubles({1.0, kNaN, std::nullopt});
  const Column b = Column::from_double({1.0, kNaN, 99.0}, {1, 1, 0});
  EXPECT_TRUE(a.equals(b));  // NaN equals NaN; null payloads ignored
  EXPECT_FALSE(a.equals(Column::from_optional_doubles({1.0, kNaN, 0.0})));
  // The same number in another integer width is not equal, since the type is part of the
  // comparison.
  EXPECT_FALSE(Column::from_int64({1}).equals(Column::from_int32({1})));
  // Categorical columns compare by text, not by code.
  auto d1 = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"p", "q"});
  auto d2 = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"q", "p"});
  // Codes 0, 1 over {p, q} and codes 1, 0 over {q, p} both spell p, q.
  EXPECT_TRUE(Column::from_codes(DataType::Categorical(), {0, 1}, d1)
                  .equals(Column::from_codes(DataType::Categorical(), {1, 0}, d2)));
}

}  // namespace
}  // namespace oru::frame
