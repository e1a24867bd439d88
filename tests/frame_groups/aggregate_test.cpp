// Aggregation kernels and row grouping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/frame/aggregate.hpp"
#include "support/numbers.hpp"

namespace oru::frame {
namespace {

using oru_test::kNaN;
using oru_test::kNull;

/// A value that compares NaN equal to NaN, for expectations.
struct Expect {
  // Not compared when nan is set; expect_entry then looks only at what it got.
  Value v;
  bool nan = false;
};
Expect nan_v() { return {Value(kNaN), true}; }
Expect val(Value v) { return {std::move(v), false}; }
Expect null_v() { return {Value(), false}; }

// Checks row i in one of three ways: an expected NaN needs a real that is NaN, two reals may
// differ by 1e-12, and everything else must be equal as a Value. The NaN test comes first because
// NaN would fail both of the other comparisons.
void expect_entry(const Column& c, std::size_t i, const Expect& e, const std::string& what) {
  const Value got = c.value(i);
  if (e.nan) {
    EXPECT_TRUE(got.is_real() && std::isnan(got.as_real())) << what << ": got " << got.repr();
  } else if (e.v.is_real() && got.is_real()) {
    EXPECT_NEAR(got.as_real(), e.v.as_real(), 1e-12) << what;
  } else {
    EXPECT_EQ(got, e.v) << what << ": got " << got.repr() << ", expected " << e.v.repr();
    // The null state is compared separately, so the check does not depend on how Value equality
    // treats nulls.
    EXPECT_EQ(got.is_null(), e.v.is_null()) << what;
  }
}

// Gives the number of the enumerator, so a failure message has to be read against the order in
// which AggKind declares its kinds.
std::string kind_label(AggKind k) { return std::to_string(static_cast<int>(k)); }

// Shorthand for grouping by a single key; group_rows takes its keys as a list of pointers.
Groups groups_of(const Column& key) {
  const Column* keys[] = {&key};
  return group_rows(keys);
}

// ---- whole columns and groups: nulls skipped, NaN propagates ---------------

struct AggCase {
  AggKind kind;
  AggOptions options;
  // Holds for the whole-column result and for the per-group result alike.
  TypeId result_type;
  Expect whole;                // over the whole column
  std::vector<Expect> groups;  // per group of the key a, b, c
};

// values: 1, null, 3, NaN, 2, 5, null    keys: a, a, a, b, b, c, c
class AggregateTable : public ::testing::TestWithParam<AggCase> {};

// Runs one column through both entry points, aggregate and aggregate_groups, with the same kind
// and options. The groups hold a = {1, null, 3}, b = {NaN, 2} and c = {5, null}, numbered 0, 1, 2
// because the keys first appear in that order.
TEST_P(AggregateTable, WholeColumnAndPerGroup) {
  const AggCase& tc = GetParam();
  const Column values = Column::from_optional_doubles({1.0, kNull, 3.0, kNaN, 2.0, 5.0, kNull});
  const Column key = Column::from_strings({"a", "a", "a", "b", "b", "c", "c"});

  const Column whole = aggregate(values, tc.kind, tc.options);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole.dtype().id(), tc.result_type);
  expect_entry(whole, 0, tc.whole, "whole " + kind_label(tc.kind));

  const Groups g = groups_of(key);
  const Column per = aggregate_groups(values, g, tc.kind, tc.options);
  // Must stop the test on a mismatch, since the loop below reads one row of per for each expected
  // group.
  ASSERT_EQ(per.size(), tc.groups.size());
  EXPECT_EQ(per.dtype().id(), tc.result_type);
  for (std::size_t i = 0; i < tc.groups.size(); ++i) {
    expect_entry(per, i, tc.groups[i], "group " + std::to_string(i) + " " + kind_label(tc.kind));
  }
}

// Group a has mean 2 and squared deviations 1 + 1, so the variance is 2 / (2 - 1) = 2 by default
// and 2 / 2 = 1 with ddof 0. Group c has a single valid value: null by default, 0 with ddof 0. The
// 0.5 quantile of {1, 3} sits at position 0.5, which rounds up to the entry 3.
INSTANTIATE_TEST_SUITE_P(
    NullsAndNaN, AggregateTable,
    ::testing::Values(
        AggCase{AggKind::Sum, {}, TypeId::Float64, nan_v(), {val(4.0), nan_v(), val(5.0)}},
        AggCase{AggKind::Mean, {}, TypeId::Float64, nan_v(), {val(2.0), nan_v(), val(5.0)}},
        AggCase{AggKind::Min, {}, TypeId::Float64, nan_v(), {val(1.0), nan_v(), val(5.0)}},
        AggCase{AggKind::Max, {}, TypeId::Float64, nan_v(), {val(3.0), nan_v(), val(5.0)}},
        AggCase{AggKind::Var, {}, TypeId::Float64, nan_v(), {val(2.0), nan_v(), null_v()}},
        AggCase{AggKind::Std, {}, TypeId::Float64, nan_v(), {val(std::sqrt(2.0)), nan_v(), null_v()}},
        AggCase{AggKind::Var, {.ddof = 0}, TypeId::Float64, nan_v(), {val(1.0), nan_v(), val(0.0)}},
        AggCase{AggKind::Count, {}, TypeId::UInt32, val(5), {val(2), val(2), val(1)}},
        AggCase{AggKind::NullCount, {}, TypeId::UInt32, val(2), {val(1), val(0), val(1)}},
        AggCase{AggKind::Len, {}, TypeId::UInt32, val(7), {val(3), val(2), val(2)}},
        // null counts as one value, NaN as another
        AggCase{AggKind::NUnique, {}, TypeId::UInt32, val(6), {val(3), val(2), val(2)}},
        AggCase{AggKind::First, {}, TypeId::Float64, val(1.0), {val(1.0), nan_v(), val(5.0)}},
        // last keeps the entry as it is, null included
        AggCase{AggKind::Last, {}, TypeId::Float64, null_v(), {val(3.0), val(2.0), null_v()}},
        AggCase{AggKind::Quantile, {.quantile = 0.5}, TypeId::Float64, nan_v(), {val(3.0), nan_v(), val(5.0)}}));

// Without NaN: the same column with the NaN replaced by a null.
TEST(Aggregate, NullsAloneAreSkipped) {
  const Column values = Column::from_optional_doubles({1.0, kNull, 3.0, kNull, 2.0, 5.0, kNull});
  struct Row {
    AggKind kind;
    double expected;
  };
  // The valid values are 1, 3, 2, 5. Their mean is 11 / 4 = 2.75 and their squared deviations add
  // up to 8.75, so the variance is 8.75 / 3 = 35 / 12. The default quantile is the median by the
  // nearest method: position 1.5 of 1, 2, 3, 5 rounds to 2, which holds 3.
  const Row rows[] = {{AggKind::Sum, 11.0}, {AggKind::Mean, 2.75}, {AggKind::Min, 1.0},
                      {AggKind::Max, 5.0},  {AggKind::Var, 35.0 / 12.0}, {AggKind::Quantile, 3.0}};
  for (const Row& r : rows) {
    const Column c = aggregate(values, r.kind);
    EXPECT_NEAR(c.value(0).as_real(), r.expected, 1e-12) << kind_label(r.kind);
  }
  // Four distinct numbers, plus one for the three nulls together.
  EXPECT_EQ(aggregate(values, AggKind::NUnique).value(0), Value(5));
}

// ---- empty and all-null inputs ----------------------------------------------

TEST(Aggregate, EmptyAndAllNullColumns) {
  struct Row {
    AggKind kind;
    Expect empty;
    Expect all_null;
  };
  // With no valid value a sum is 0 and a count is 0, but a mean, an extreme, a variance or a
  // quantile has nothing to report and is null. NUnique gives 1 for two nulls because null counts
  // as a value of its own.
  const Row rows[] = {
      {AggKind::Sum, val(0.0), val(0.0)},     {AggKind::Mean, null_v(), null_v()},
      {AggKind::Min, null_v(), null_v()},     {AggKind::Max, null_v(), null_v()},
      {AggKind::Var, null_v(), null_v()},     {AggKind::Quantile, null_v(), null_v()},
      {AggKind::Count, val(0), val(0)},       {AggKind::NullCount, val(0), val(2)},
      {AggKind::Len, val(0), val(2)},         {AggKind::NUnique, val(0), val(1)},
      {AggKind::First, null_v(), null_v()},   {AggKind::Last, null_v(), null_v()},
  };
  const Column empty = Column::from_double({});
  const Column all_null = Column::from_optional_doubles({kNull, kNull});
  // A column of the Null type has to give the same entries as a Float64 column that holds only
  // nulls.
  const Column null_typed = Column::nulls(2);
  for (const Row& r : rows) {
    const Column e = aggregate(empty, r.kind);
    // Aggregating zero rows still yields one row.
    ASSERT_EQ(e.size(), 1u) << kind_label(r.kind);
    expect_entry(e, 0, r.empty, "empty " + kind_label(r.kind));
    expect_entry(aggregate(all_null, r.kind), 0, r.all_null, "all null " + kind_label(r.kind));
    expect_entry(aggregate(null_typed, r.kind), 0, r.all_null, "Null type " + kind_label(r.kind));
  }
}

// ---- result types by input type ---------------------------------------------

TEST(Aggregate, ResultTypesFollowTheInput) {
  // The 7 is masked out, so it must not show up in the results: the sum is 3 - 1 = 2 and the
  // maximum is 3.
  const Column i32 = Column::from_int32({3, -1, 7}, {1, 1, 0});
  const Column flags = Column::from_bool({1, 0, 1});
  struct Row {
    const Column* col;
    AggKind kind;
    TypeId type;
    Value expected;
  };
  // Sum widens Int32 and Boolean to Int64, Mean gives Float64 for both, and Min and Max keep the
  // type of the input. For flags the sum is the number of true entries, here 2 of 3.
  const Row rows[] = {
      {&i32, AggKind::Sum, TypeId::Int64, Value(2)},     {&i32, AggKind::Min, TypeId::Int32, Value(-1)},
      {&i32, AggKind::Max, TypeId::Int32, Value(3)},     {&i32, AggKind::Mean, TypeId::Float64, Value(1.0)},
      {&flags, AggKind::Sum, TypeId::Int64, Value(2)},   {&flags, AggKind::Min, TypeId::Boolean, Value(false)},
      {&flags, AggKind::Max, TypeId::Boolean, Value(true)}, {&flags, AggKind::Mean, TypeId::Float64, Value(2.0 / 3)},
  };
  for (const Row& r : rows) {
    const Column c = aggregate(*r.col, r.kind);
    EXPECT_EQ(c.dtype().id(), r.type) << kind_label(r.kind);
    EXPECT_EQ(c.value(0), r.expected) << kind_label(r.kind) << " got " << c.value(0).repr();
  }
}

TEST(Aggregate, IntegerSumOverflowIsAnError) {
  const Column big = Column::from_int64({std::numeric_limits<std::int64_t>::max(), 1});
  EXPECT_THROW((void)aggregate(big, AggKind::Sum), OverflowError);
  // Both rows share one group, so the grouped sum meets the same overflow as the whole column.
  const Column key = Column::from_int64({0, 0});
  EXPECT_THROW((void)aggregate_groups(big, groups_of(key), AggKind::Sum), OverflowError);
}

// ---- texts: lexical for String and Categorical, declared order for Enum ------

TEST(Aggregate, MinMaxOfTexts) {
  const std::vector<std::optional<std::string>> texts = {"pear", std::nullopt, "apple", "zebra", "fig"};
  const Column s = Column::from_optional_strings(texts);
  // Codes follow that order, so comparing codes instead of texts would make pear the minimum and
  // fig the maximum.
  const Column cat = Column::categorical_from_strings(texts);  // dictionary pear, apple, zebra, fig
  const auto dict = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"zebra", "pear", "fig", "apple"});
  // The codes spell pear, null, apple, zebra, fig. In the declared order zebra comes first and
  // apple last, which is the reverse of the lexical extremes.
  const Column en = Column::from_codes(DataType::Enum(*dict), {1, 0, 3, 0, 2}, dict, {1, 0, 1, 1, 1});
  struct Row {
    const Column* col;
    TypeId type;
    std::string min, max;
  };
  const Row rows[] = {{&s, TypeId::String, "apple", "zebra"},
                      {&cat, TypeId::Categorical, "apple", "zebra"},
                      {&en, TypeId::Enum, "zebra", "apple"}};
  for (const Row& r : rows) {
    const Column lo = aggregate(*r.col, AggKind::Min);
    const Column hi = aggregate(*r.col, AggKind::Max);
    EXPECT_EQ(lo.dtype().id(), r.type);
    EXPECT_EQ(lo.value(0), Value(r.min)) << r.col->dtype().to_string();
    EXPECT_EQ(hi.value(0), Value(r.max)) << r.col->dtype().to_string();
  }
  // Per group: a = {pear, null}, b = {apple, zebra, fig}
  const Column key = Column::from_strings({"a", "a", "b", "b", "b"});
  // The null in group a is skipped and leaves pear; group b has to find apple by its text, as its
  // code is lower than those of zebra and fig.
  const Column per = aggregate_groups(cat, groups_of(key), AggKind::Min);
  EXPECT_EQ(per.value(0), Value("pear"));
  EXPECT_EQ(per.value(1), Value("apple"));
  EXPECT_EQ(aggregate(s, AggKind::NUnique).value(0), Value(5));
}

TEST(Aggregate, MinMaxOfDates) {
  // Dates are stored as 32-bit integers. The masked 20000 would be the maximum if the mask were
  // ignored; the expected one is 19000.
  const Column d(DataType::Date(), Column::Buffer(std::vector<std::int32_t>{19000, 18000, 20000}), {1, 1, 0});
  const Column lo = aggregate(d, AggKind::Min);
  EXPECT_EQ(lo.dtype().id(), TypeId::Date);
  EXPECT_EQ(lo.values<std::int32_t>()[0], 18000);
  EXPECT_EQ(aggregate(d, AggKind::Max).values<std::int32_t>()[0], 19000);
}

// ---- quantile methods -------------------------------------------------------

TEST(Aggregate, QuantileMethods) {
  const Column v = Column::from_optional_doubles({4.0, kNull, 1.0, 3.0, 2.0});  // sorted 1 2 3 4
  struct Row {
    QuantileMethod method;
    double q;
    double expected;
  };
  // With four valid values the position is 3q. Linear at 0.1 gives position 0.3, so 1 + 0.3 * (2 -
  // 1) = 1.3. Lower at 0.9 gives position 2.7, cut to 2, which holds 3. Midpoint at 1/3 lands on
  // position 1 itself, so both neighbours are the same entry and the result is 2.
  const Row rows[] = {
      // nearest: position q·(n−1) rounded, halves away from zero
      {QuantileMethod::Nearest, 0.25, 2.0},  {QuantileMethod::Nearest, 0.5, 3.0},
      {QuantileMethod::Nearest, 0.75, 3.0},  {QuantileMethod::Nearest, 0.0, 1.0},
      {QuantileMethod::Nearest, 1.0, 4.0},   {QuantileMethod::Lower, 0.5, 2.0},
      {QuantileMethod::Higher, 0.5, 3.0},    {QuantileMethod::Midpoint, 0.5, 2.5},
      {QuantileMethod::Midpoint, 1.0 / 3, 2.0}, {QuantileMethod::Linear, 0.5, 2.5},
      {QuantileMethod::Linear, 0.1, 1.3},    {QuantileMethod::Lower, 0.9, 3.0},
      {QuantileMethod::Higher, 0.1, 2.0},
  };
  for (const Row& r : rows) {
    const Column c = aggregate(v, AggKind::Quantile, {.quantile = r.q, .method = r.method});
    EXPECT_NEAR(c.value(0).as_real(), r.expected, 1e-12)
        << "method " << static_cast<int>(r.method) << " q " << r.q;
  }
  const Column ints = Column::from_int64({10, 30, 20});
  // The input is unsorted, so the median 20 is found only by order of value, not by row.
  EXPECT_EQ(aggregate(ints, AggKind::Quantile, {.quantile = 0.5}).value(0), Value(20.0));
}

// ---- invalid arguments ------------------------------------------------------

TEST(Aggregate, InvalidArguments) {
  const Column s = Column::from_strings({"a", "b"});
  const Column x = Column::from_double({1.0, 2.0});
  EXPECT_THROW((void)aggregate(s, AggKind::Sum), TypeError);
  EXPECT_THROW((void)aggregate(s, AggKind::Mean), TypeError);
  EXPECT_THROW((void)aggregate(s, AggKind::Quantile), TypeError);
  EXPECT_THROW((void)aggregate(x, AggKind::Quantile, {.quantile = 1.5}), ValueError);
  // NaN needs its own case: it is neither below 0 nor above 1, so a check written as those two
  // comparisons would let it through.
  EXPECT_THROW((void)aggregate(x, AggKind::Quantile, {.quantile = kNaN}), ValueError);
  EXPECT_THROW((void)aggregate(x, AggKind::Var, {.ddof = -1}), ValueError);

  Groups g = groups_of(Column::from_int64({1, 2}));
  // The grouping covers two rows and the column has one, so the lengths disagree.
  EXPECT_THROW((void)aggregate_groups(Column::from_double({1.0}), g, AggKind::Sum), ValueError);
  // Only groups 0 and 1 exist. An id of 7 would index past the per-group results, so it has to be
  // refused with an error.
  g.ids[1] = 7;
  EXPECT_THROW((void)aggregate_groups(x, g, AggKind::Sum), IndexError);
  EXPECT_THROW((void)group_rows({}), ValueError);
  const Column a = Column::from_int64({1, 2});
  const Column b = Column::from_int64({1});
  // Keys must have equal lengths, as each row takes one entry from every key; here they have 2 and
  // 1.
  const Column* keys[] = {&a, &b};
  EXPECT_THROW((void)group_rows(keys), ValueError);
}

// ---- grouping ---------------------------------------------------------------

struct GroupCase {
  std::string name;
  std::vector<Column> keys;
  // Expected group of each row, numbered from 0 as new key combinations appear.
  std::vector<std::uint32_t> ids;
};

class GroupRowsTable : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupRowsTable, GroupsInFirstOccurrenceOrder) {
  const GroupCase& tc = GetParam();
  std::vector<const Column*> keys;
  // k has to be a reference: the pointers must refer to the columns held by the test case, not to
  // a copy that ends with each pass.
  for (const Column& k : tc.keys) keys.push_back(&k);
  const Groups g = group_rows(keys);
  EXPECT_EQ(g.ids, tc.ids);
  // first_row[k] is the first row of group k
  std::uint32_t next = 0;
  // next counts the groups met so far. As numbers are given in order of appearance, a row whose id
  // equals next opens that group, and its index must be the recorded first row.
  for (std::size_t i = 0; i < g.ids.size(); ++i) {
    if (g.ids[i] == next) {
      // Guards the read of first_row in the next line.
      ASSERT_LT(next, g.count());
      EXPECT_EQ(g.first_row[next], i);
      ++next;
    }
  }
  // Fails if the grouping reports a group that no row opened.
  EXPECT_EQ(next, g.count());
}

std::vector<GroupCase> group_cases() {
  const auto dict = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"x", "y", "z"});
  return {
      {"int64_dense", {Column::from_int64({5, 3, 5, 9, 3})}, {0, 1, 0, 2, 1}},
      {"int64_sparse",
       {Column::from_int64({std::numeric_limits<std::int64_t>::min(), 7, std::numeric_limits<std::int64_t>::max(), 7,
                            std::numeric_limits<std::int64_t>::min()})},
       {0, 1, 2, 1, 0}},
      {"int32_with_nulls", {Column::from_int32({4, 0, 4, 0}, {1, 0, 1, 1})}, {0, 1, 0, 2}},
      {"uint64_above_int64",
       {Column(DataType::UInt64(), Column::Buffer(std::vector<std::uint64_t>{~0ULL, 1, ~0ULL, 0}))},
       {0, 1, 0, 2}},
      {"reals_nan_and_signed_zero", {Column::from_optional_doubles({0.0, kNaN, -0.0, kNull, -kNaN, kNull})},
       {0, 1, 0, 2, 1, 2}},
      {"strings_with_null", {Column::from_optional_strings({"b", std::nullopt, "a", "b", std::nullopt, ""})},
       {0, 1, 2, 0, 1, 3}},
      // codes in dictionary order x y z, rows first show z
      {"categorical_by_rows", {Column::from_codes(DataType::Categorical(), {2, 0, 2, 1}, dict)}, {0, 1, 0, 2}},
      {"flags", {Column::from_bool({1, 1, 0, 0}, {1, 1, 1, 0})}, {0, 0, 1, 2}},
      {"two_keys",
       {Column::from_strings({"a", "a", "b", "a", "b"}), Column::from_int64({1, 2, 1, 1, 1})},
       {0, 1, 2, 0, 2}},
      {"two_keys_null_and_nan",
       {Column::from_optional_doubles({kNaN, kNaN, kNull, kNull, kNaN}),
        Column::from_optional_strings({std::nullopt, "x", std::nullopt, std::nullopt, std::nullopt})},
       {0, 1, 2, 2, 0}},
      // objects compare as values: 1 equals 1.0
      {"objects", {Column::from_values({Value(1), Value("a"), Value(1.0), Value(), Value("a")})}, {0, 1, 0, 2, 1}},
      {"three_keys_wide",
       {Column::from_int64({1000000007, 1, 1000000007, 1}), Column::from_int64({-5000000000, 2, -5000000000, 2}),
        Column::from_strings({"p", "q", "p", "r"})},
       {0, 1, 0, 2}},
  };
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, GroupRowsTable, ::testing::ValuesIn(group_cases()),
                         [](const auto& info) { return info.param.name; });

// A key with many distinct values goes through the hash path and must agree
// with the direct-table path on the same values.
TEST(GroupRows, HashAndDirectPathsAgree) {
  std::vector<std::int64_t> dense(5000), spread(5000);
  for (std::size_t i = 0; i < dense.size(); ++i) {
    // 7919 and 1000 have no common factor, so each run of 1000 rows meets every value from 0 to
    // 999 once, which makes 1000 groups of five rows.
    dense[i] = static_cast<std::int64_t>((i * 7919) % 1000);
    // The factor is about 10^12, so neighbouring values end up that far apart, while the largest
    // product, about 10^15, still fits in 64 bits.
    spread[i] = dense[i] * 1000003LL * 1000003LL;  // same pattern, far apart
  }
  const Groups a = groups_of(Column::from_int64(dense));
  const Groups b = groups_of(Column::from_int64(spread));
  EXPECT_EQ(a.count(), 1000u);
  EXPECT_EQ(a.ids, b.ids);
  EXPECT_EQ(a.first_row, b.first_row);
}

// Two keys whose combined range is too wide for a direct table, against the
// same grouping written as one key.
TEST(GroupRows, WideKeyCombinationsAgreeWithOneKey) {
  const std::size_t n = 5000;
  std::vector<std::int64_t> k1(n), k2(n), joint(n);
  for (std::size_t i = 0; i < n; ++i) {
    k1[i] = static_cast<std::int64_t>(i % 1000);
    k2[i] = static_cast<std::int64_t>((i * 7) % 997);
    // k2 stays below 997, so multiplying k1 by 1000 leaves room for it and no two pairs share a
    // number: row 3 has k1 = 3 and k2 = 21, giving 3021.
    joint[i] = k1[i] * 1000 + k2[i];
  }
  const Column a = Column::from_int64(k1), b = Column::from_int64(k2);
  const Column* keys[] = {&a, &b};
  const Groups two = group_rows(keys);
  const Groups one = groups_of(Column::from_int64(joint));
  EXPECT_EQ(two.ids, one.ids);
  EXPECT_EQ(two.first_row, one.first_row);

  // distinct values per group, with more (group, value) pairs than a direct table holds
  std::vector<std::int64_t> v(n);
  // Group g of k1 holds rows g, g + 1000, up to g + 4000, whose values are 500 apart, hence five
  // distinct ones. The two rows that share a value fall into different groups, so the value has to
  // be counted in both.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int64_t>(i / 2);  // rows 2j, 2j+1 share a value
  const Column nu = aggregate_groups(Column::from_int64(v), groups_of(a), AggKind::NUnique);
  ASSERT_EQ(nu.size(), 1000u);
  for (std::size_t g = 0; g < 1000; ++g) EXPECT_EQ(nu.value(g), Value(5)) << g;
}

TEST(Aggregate, DurationsAndNullTypedColumns) {
  // The sum leaves out the masked 100, 5 + 7 = 12, and keeps the time unit. Durations can be
  // summed but not averaged here, and dates cannot be summed.
  const Column d(DataType::Duration(TimeUnit::Milliseconds), Column::Buffer(std::vector<std::int64_t>{5, 7, 100}),
                 {1, 1, 0});
  const Column s = aggregate(d, AggKind::Sum);
  EXPECT_EQ(s.dtype(), DataType::Duration(TimeUnit::Milliseconds));
  EXPECT_EQ(s.values<std::int64_t>()[0], 12);
  EXPECT_THROW((void)aggregate(d, AggKind::Mean), TypeError);
  const Column date(DataType::Date(), Column::Buffer(std::vector<std::int32_t>{1, 2}));
  EXPECT_THROW((void)aggregate(date, AggKind::Sum), TypeError);
  // Min keeps the Null type of its input, whereas Sum has to hold a 0 and so becomes Float64.
  EXPECT_EQ(aggregate(Column::nulls(3), AggKind::Min).dtype().id(), TypeId::Null);
  EXPECT_EQ(aggregate(Column::nulls(3), AggKind::Sum).dtype().id(), TypeId::Float64);
}

TEST(AggregateGroups, SumMeanCountOnIntegersAndReals) {
  // Groups are numbered as the keys appear, so the results below are in the order 2, 1, 3 and not
  // sorted by key. The values per group are {10, 30}, {20, null} and {50}.
  const Column key = Column::from_int64({2, 1, 2, 1, 3});
  const Groups g = groups_of(key);
  const Column iv = Column::from_int64({10, 20, 30, 40, 50}, {1, 1, 1, 0, 1});
  const Column sum = aggregate_groups(iv, g, AggKind::Sum);
  EXPECT_EQ(sum.dtype().id(), TypeId::Int64);
  EXPECT_EQ(sum.to_values(), (std::vector<Value>{40, 20, 50}));
  // The null is left out of the divisor too: the second group gives 20 / 1, not 20 / 2.
  EXPECT_EQ(aggregate_groups(iv, g, AggKind::Mean).to_values(), (std::vector<Value>{20.0, 20.0, 50.0}));
  EXPECT_EQ(aggregate_groups(iv, g, AggKind::Count).to_values(), (std::vector<Value>{2, 1, 1}));
  // The second group counts 20 and null as two distinct values, though Count above finds only one
  // valid entry in it.
  EXPECT_EQ(aggregate_groups(iv, g, AggKind::NUnique).to_values(), (std::vector<Value>{2, 2, 1}));
}

}  // namespace
}  // namespace oru::frame
