// Recoding listed values and categorizing numbers into intervals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/frame/cut.hpp"

namespace oru::wrangling_test {
namespace {

// The columns cover what recoding has to handle: integers with a null, integers without one, texts
// with a null, and reals holding whole numbers.
fr::DataFrame mixed() {
  return table(R"({"n": [1, 2, 3, null], "m": [3, 1, 1, 2], "t": ["ab", "a", "b", null], "r": [1.0, 2.5, 1.0, 4.0]})");
}

// Every case recodes one column into a new one and checks both the values and the type of the
// column, since the same values may need a wider type.
TEST(Recode, FormsAndTieBreaks) {
  struct Case {
    std::string name;
    std::string column;
    ew::Recodes recodes;
    Names values;
    fr::TypeId type;
  };
  // Values that no rule lists stay as they are, and nulls stay null. The type follows from what
  // ends up in the column: 1.5 in place of 1 turns the remaining 2 and 3 into 2.0 and 3.0, while a
  // text beside an unlisted 3 needs the object type. When every text is replaced by a number the
  // column becomes Int64, because the remaining null does not count as an unlisted text.
  const std::vector<Case> cases{
      {"texts for numbers: element-wise", "n", {{"low", Value::list({1, 2})}}, {"'low'", "'low'", "3", "None"},
       fr::TypeId::Object},
      {"texts for texts", "t", {{"X", "ab"}, {"Y", Value::tuple({"a"})}}, {"'X'", "'Y'", "'b'", "None"},
       fr::TypeId::String},
      {"a text is one old value", "t", {{"Z", "ab"}}, {"'Z'", "'a'", "'b'", "None"}, fr::TypeId::String},
      {"numbers for numbers", "n", {{10, 1}, {20, Value::list({2, 3})}}, {"10", "20", "20", "None"},
       fr::TypeId::Int64},
      {"later entry wins", "n", {{10, 1}, {20, 1}}, {"20", "2", "3", "None"}, fr::TypeId::Int64},
      {"later entry wins element-wise", "n", {{"a", 1}, {"b", 1}}, {"'b'", "2", "3", "None"}, fr::TypeId::Object},
      {"empty old values match nothing", "n", {{10, Value::list({})}}, {"1", "2", "3", "None"}, fr::TypeId::Int64},
      {"mapping lists its keys", "n", {{0, Value::dict(ValueDict{{1, "x"}, {3, "y"}})}}, {"0", "2", "0", "None"},
       fr::TypeId::Int64},
      {"real new value", "n", {{1.5, 1}}, {"1.5", "2.0", "3.0", "None"}, fr::TypeId::Float64},
      {"no recodes copies", "r", {}, {"1.0", "2.5", "1.0", "4.0"}, fr::TypeId::Float64},
      {"integer old value matches a real column", "r", {{"one", 1}}, {"'one'", "2.5", "'one'", "4.0"},
       fr::TypeId::Object},
      // New values that share no type with the source go to a column of their
      // own type, or of the object type when unlisted values stay beside them.
      {"numbers for every text", "t", {{1, "ab"}, {2, Value::list({"a", "b"})}}, {"1", "2", "2", "None"},
       fr::TypeId::Int64},
      {"reals and integers for texts", "t", {{1.5, "ab"}, {2, Value::list({"a", "b"})}}, {"1.5", "2.0", "2.0", "None"},
       fr::TypeId::Float64},
      {"numbers for some texts", "t", {{1, "a"}}, {"'ab'", "1", "'b'", "None"}, fr::TypeId::Object},
      {"texts and numbers for numbers", "n", {{"one", 1}, {20, 2}}, {"'one'", "20", "3", "None"}, fr::TypeId::Object},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fr::DataFrame out = ew::_recode(mixed(), {.recodes = c.recodes, .cols = Names{c.column}});
    const std::string name = "oru_" + c.column + "_recoded";
    // This stops the test early, since the next two lines look the column up by this name.
    ASSERT_EQ(out.columns().back(), name);
    EXPECT_EQ(reprs(out, name), c.values);
    EXPECT_EQ(out.column(name).dtype().id(), c.type);
  }
}

TEST(Recode, ManyColumnsThroughTheAccessor) {
  Sample s(mixed());
  // The same rule runs over each column separately. m holds 3, 1, 1, 2, so only its first value
  // survives.
  s.wrangling().recode(ColumnsArg({"n", "m"}), {{0, Value::list({1, 2})}});
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "oru_n_recoded"), (Names{"0", "0", "3", "None"}));
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "oru_m_recoded"), (Names{"3", "0", "0", "0"}));
  // replace, listed twice: the second pass reads the recoded column.
  s.wrangling().recode(ColumnsArg({"n", "n"}), {{1, 2}, {2, 1}}, {.replace = true});
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "n"), (Names{"1", "2", "3", "None"}));
  // An old value has to match the whole text: "b" becomes "B", while the b inside "ab" is left
  // alone.
  s.wrangling().recode("t", {{"B", "b"}}, {.into = "t2"});
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "t2"), (Names{"'ab'", "'a'", "'B'", "None"}));
  // Numeric codes for a text column, into a new column: a column of codes.
  Sample sex(table(R"({"sex": ["m", "f", "m", null]})"));
  sex.wrangling().recode("sex", {{1, "m"}, {2, "f"}}, {.into = "sex_code"});
  EXPECT_EQ(reprs(oru::detail::internals(sex)._data(), "sex_code"), (Names{"1", "2", "1", "None"}));
  EXPECT_EQ(oru::detail::internals(sex)._data().column("sex_code").dtype().id(), fr::TypeId::Int64);
  // Writing to a new column leaves the source as it was.
  EXPECT_EQ(reprs(oru::detail::internals(sex)._data(), "sex"), (Names{"'m'", "'f'", "'m'", "None"}));
}

// Each failure is checked by its full message and then against a snapshot, including those that
// arise only after an earlier column or rule would have been fine.
TEST(Recode, FailuresLeaveTheTableAsItWas) {
  struct Case {
    std::string name;
    std::function<void(Wrangling)> call;
    std::string message;
  };
  // Listing n twice fails on the second pass, when the automatic name is already taken by the
  // first, and that first column must not remain in the sample. In the two replace cases an
  // acceptable rule comes first, "Z" for the text column and 10 for the number column, so the
  // message must pick out the later rule that does not fit.
  const std::vector<Case> cases{
      {"no columns", [](Wrangling w) { w.recode({}, {{1, 2}}); }, "You must provide either `varnames` or `cols`."},
      {"missing column", [](Wrangling w) { w.recode(ColumnsArg({"n", "nope"}), {{1, 2}}); }, "recode: 'nope'"},
      {"text into with two columns", [](Wrangling w) { w.recode(ColumnsArg({"n", "m"}), {{1, 2}}, {.into = "z"}); },
       "into as a string is only valid when a single input column is provided."},
      {"listed twice", [](Wrangling w) { w.recode(ColumnsArg({"n", "n"}), {{1, 2}}); },
       "Output column 'oru_n_recoded' already exists. Choose a different name via into=."},
      // A text column cannot take numbers in place: the column and the rule are named.
      {"numbers into a text column", [](Wrangling w) { w.recode("t", {{"Z", "b"}, {1, Value::list({"ab", "a"})}}, {.replace = true}); },
       "recode: column 't' holds String values and cannot take the new value 1 of the rule 1: ['ab', 'a']. Recode "
       "into a new column (without replace), or give new values of the column's type."},
      {"texts into a number column", [](Wrangling w) { w.recode("n", {{10, 1}, {"two", 2}}, {.replace = true}); },
       "recode: column 'n' holds Int64 values and cannot take the new value 'two' of the rule 'two': 2. Recode "
       "into a new column (without replace), or give new values of the column's type."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(mixed());
    const Snapshot before = snap(s);
    // The failures need not share a type, so they are caught as std::exception and told apart by
    // message alone.
    try {
      c.call(s.wrangling());
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    expect_unchanged(s, before);
  }
  // varnames serves when cols is not given; cols wins over it.
  const fr::DataFrame out = ew::_recode(mixed(), {.varnames = Names{"m"}, .recodes = {{9, 3}}});
  EXPECT_TRUE(out.has_column("oru_m_recoded"));
  const fr::DataFrame out2 = ew::_recode(mixed(), {.varnames = Names{"m"}, .recodes = {{9, 3}}, .cols = Names{"n"}});
  EXPECT_TRUE(out2.has_column("oru_n_recoded"));
  EXPECT_FALSE(out2.has_column("oru_m_recoded"));
}

TEST(Recode, AsIterable) {
  // A text is one value here and is not split into its characters; only containers such as a tuple
  // are unpacked.
  EXPECT_EQ(ew::_as_iterable(Value("ab")), (std::vector<Value>{Value("ab")}));
  EXPECT_EQ(ew::_as_iterable(Value(3)), (std::vector<Value>{Value(3)}));
  EXPECT_EQ(ew::_as_iterable(Value::tuple({1, 2})), (std::vector<Value>{Value(1), Value(2)}));
}

// ---------------------------------------------------------------------------

TEST(Categorize, IntervalsBothWays) {
  // The values sit below, on, between and above the edges, with a null at the end, so both ways of
  // closing the intervals can be told apart.
  const fr::DataFrame df = table(R"({"v": [-1, 0, 5, 10, 20, 25, null]})");
  const std::vector<Value> edges{0, 10, 20};
  // Closed on the right, 0 lies on the open lowest edge and gets nothing, 10 belongs to (0, 10]
  // and 20 to (10, 20]. Values outside the edges become null like the null itself.
  const fr::DataFrame right = ew::_categorize(df, {.varname = "v", .bins = edges});
  EXPECT_EQ(reprs(right, "oru_v_categorized"),
            (Names{"None", "None", "'(0, 10]'", "'(0, 10]'", "'(10, 20]'", "None", "None"}));
  EXPECT_EQ(right.column("oru_v_categorized").dtype().id(), fr::TypeId::String);
  // Closed on the left the edges move up one interval: 0 now falls in [0, 10) and 10 in [10, 20),
  // while 20 is on the open top edge and gets nothing.
  const fr::DataFrame left = ew::_categorize(df, {.varname = "v", .bins = edges, .right = false});
  EXPECT_EQ(reprs(left, "oru_v_categorized"),
            (Names{"None", "'[0, 10)'", "'[0, 10)'", "'[10, 20)'", "None", "None", "None"}));
}

TEST(Categorize, LabelsAndEdgeTexts) {
  const fr::DataFrame df = table(R"({"v": [0.0, 1.0, 0.5, 70.0]})");
  struct Case {
    std::string name;
    std::vector<Value> bins;
    std::optional<std::vector<Value>> labels;
    Names values;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Automatic labels print each edge in its own form, so the integer edge 0 gives "0" and the real
  // one "0.0". Infinite edges catch everything: 0.0 is at most 1e-05 and takes the first interval,
  // the others the second. Labels may repeat and need not be texts; with edges 0, 1, 100 the value
  // 70 gets the second label.
  const std::vector<Case> cases{
      {"two edges", {0, 1}, std::nullopt, {"None", "'(0, 1]'", "'(0, 1]'", "None"}},
      {"real edges", {0.0, 18.0, 65.0}, std::nullopt, {"None", "'(0.0, 18.0]'", "'(0.0, 18.0]'", "None"}},
      {"small and infinite edges", {-inf, 1e-05, inf}, std::nullopt,
       {"'(-inf, 1e-05]'", "'(1e-05, inf]'", "'(1e-05, inf]'", "'(1e-05, inf]'"}},
      {"repeated labels", {0, 1, 100}, std::vector<Value>{"low", "low"}, {"None", "'low'", "'low'", "'low'"}},
      {"numeric labels", {0, 1, 100}, std::vector<Value>{1, 2}, {"None", "1", "1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fr::DataFrame out = ew::_categorize(df, {.varname = "v", .bins = c.bins, .labels = c.labels});
    EXPECT_EQ(reprs(out, "oru_v_categorized"), c.values);
  }
  EXPECT_EQ(ew::_edge_text(Value(1e16)), "1e+16");
  EXPECT_EQ(ew::_edge_text(Value(-5)), "-5");
}

TEST(Categorize, ChecksComeInOrder) {
  const double nan = std::nan("");
  struct Case {
    std::string name;
    ew::CategorizeArgs args;
    std::string message;
  };
  // Several cases break more than one rule or sit close to the next one, which fixes the order of
  // the checks: a missing column is reported before decreasing edges. An empty label list differs
  // from none given, as it counts as zero labels where three edges need two. NaN edges are refused
  // at any position, although comparing them with a neighbour is false both ways.
  const std::vector<Case> cases{
      {"no column", {.bins = std::vector<Value>{0, 1}}, "You must provide `col` (preferred) or `varname`)."},
      {"missing column before bad edges", {.bins = std::vector<Value>{1, 0}, .col = "nope"},
       "Column not found for categorize: 'nope'"},
      {"no bins", {.col = "v"}, "Bins must contain at least two edges."},
      {"one edge", {.bins = std::vector<Value>{1}, .col = "v"}, "Bins must contain at least two edges."},
      {"labels count", {.bins = std::vector<Value>{0, 1, 2}, .labels = std::vector<Value>{"a"}, .col = "v"},
       "Labels must be one fewer than number of bin edges."},
      {"no labels", {.bins = std::vector<Value>{0, 1, 2}, .labels = std::vector<Value>{}, .col = "v"},
       "Labels must be one fewer than number of bin edges."},
      {"repeated edge", {.bins = std::vector<Value>{0, 10, 10}, .col = "v"}, "Bin edges must be strictly increasing."},
      {"decreasing", {.bins = std::vector<Value>{10, 0}, .col = "v"}, "Bin edges must be strictly increasing."},
      {"NaN edge", {.bins = std::vector<Value>{0, nan, 10}, .col = "v"}, "Bin edges must be strictly increasing."},
      {"NaN last", {.bins = std::vector<Value>{0, 10, nan}, .col = "v"}, "Bin edges must be strictly increasing."},
      {"output exists", {.bins = std::vector<Value>{0, 1}, .into = "v", .col = "v"},
       "Output column 'v' already exists. Choose a different name via into=."},
  };
  // One table serves all cases, since _categorize takes it unchanged and returns its result as
  // another table.
  const fr::DataFrame df = table(R"({"v": [1, 2]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)ew::_categorize(df, c.args);
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Categorize, AccessorReplaceIntoAndRepeat) {
  Sample s(table(R"({"age": [5, 30, 70]})"));
  // Four edges give three intervals, and each of the three ages falls in a different one.
  s.wrangling().categorize("age", std::vector<Value>{0, 18, 65, 120});
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "oru_age_categorized"),
            (Names{"'(0, 18]'", "'(18, 65]'", "'(65, 120]'"}));
  // The snapshot is taken after the first success, so it also proves that the failed repeat leaves
  // the existing categories in place.
  const Snapshot once = snap(s);
  EXPECT_THROW(s.wrangling().categorize("age", std::vector<Value>{0, 100}), ValueError);
  expect_unchanged(s, once);
  // A mapping that does not list the source leaves the automatic name, which exists.
  EXPECT_THROW(s.wrangling().categorize("age", std::vector<Value>{0, 50, 100}, std::vector<Value>{"young", "old"},
                                        {.into = ew::Into({{"other", "x"}})}),
               ValueError);
  // With replace the result goes into age itself, so the automatic name that blocked the earlier
  // calls no longer matters. 30 falls in [0, 50) and 70 in [50, 100), and the earlier category
  // column stays beside them.
  s.wrangling().categorize("age", std::vector<Value>{0, 50, 100}, std::vector<Value>{"young", "old"},
                           {.right = false, .replace = true});
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), (Names{"oru_row_index", "age", "oru_age_categorized"}));
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "age"), (Names{"'young'", "'young'", "'old'"}));
}

// Codes are the positions of the intervals, counted from 0, with -1 for a null, a NaN or a value
// outside all intervals.
TEST(FrameCut, CodesByBinarySearch) {
  const fr::Column ints = fr::Column::from_optional_int64({-1, 0, 5, 10, 20, std::nullopt});
  const std::vector<double> edges{0.0, 10.0, 20.0};
  // Closed on the right, 5 and 10 get code 0 and 20 gets code 1, while 0 on the open lowest edge
  // gets -1.
  EXPECT_EQ(fr::cut_codes(ints, edges), (std::vector<std::int32_t>{-1, -1, 0, 0, 1, -1}));
  EXPECT_EQ(fr::cut_codes(ints, edges, false), (std::vector<std::int32_t>{-1, 0, 0, 1, -1, -1}));
  const fr::Column reals = fr::Column::from_double({std::nan(""), 10.0, 1e300});
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> open{-inf, 10.0, inf};
  // NaN gets -1 even though the edges reach to infinity on both sides. 10 sits on the shared edge
  // and goes to the lower interval, which is closed on the right.
  EXPECT_EQ(fr::cut_codes(reals, open), (std::vector<std::int32_t>{-1, 0, 1}));
  // Every value on and between the edges, against a plain scan of the intervals.
  for (const std::vector<double>& es :
       {std::vector<double>{0, 1}, std::vector<double>{0, 1, 2}, std::vector<double>{-3, -1, 0, 2, 5, 9, 10},
        std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}}) {
    std::vector<double> xs;
    // Steps of 0.5 are exact in binary, so the loop hits every integer edge precisely and does
    // include 21.0. The range runs past the lowest edge, -3, and the highest, 20, so both outsides
    // are covered for all four edge lists.
    for (double v = -4.0; v <= 21.0; v += 0.5) xs.push_back(v);
    const fr::Column c = fr::Column::from_double(xs);
    for (const bool right : {true, false}) {
      const std::vector<std::int32_t> got = fr::cut_codes(c, es, right);
      for (std::size_t i = 0; i < xs.size(); ++i) {
        std::int32_t want = -1;
        // There is one interval fewer than edges, hence the bound k + 1. The intervals do not
        // overlap, so at most one of them sets the expected code.
        for (std::size_t k = 0; k + 1 < es.size(); ++k) {
          const bool in = right ? (xs[i] > es[k] && xs[i] <= es[k + 1]) : (xs[i] >= es[k] && xs[i] < es[k + 1]);
          if (in) want = static_cast<std::int32_t>(k);
        }
        EXPECT_EQ(got[i], want) << "value " << xs[i] << " right " << right << " edges " << es.size();
      }
    }
  }
  // Edges are refused when there are fewer than two, when neighbours are equal and when one is
  // NaN. A text column fails by its type instead.
  EXPECT_THROW((void)fr::cut_codes(ints, std::vector<double>{1.0}), ValueError);
  EXPECT_THROW((void)fr::cut_codes(ints, std::vector<double>{1.0, 1.0}), ValueError);
  EXPECT_THROW((void)fr::cut_codes(ints, std::vector<double>{1.0, std::nan("")}), ValueError);
  EXPECT_THROW((void)fr::cut_codes(fr::Column::from_strings({"a"}), edges), TypeError);
  // Three edges make two intervals, so a single label is one too few.
  EXPECT_THROW((void)fr::cut(ints, edges, {Value("a")}), ValueError);
}

// Integers beyond 2^53, where a real no longer holds every integer: 2^53 and
// 2^53 + 1 are different values and must never be taken for each other.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

// The same two neighbouring integers appear signed and unsigned, beside a real column whose first
// value is exactly 2^53. Only the integer columns can hold 2^53 + 1, which as a real would round
// to 2^53.
fr::DataFrame large_integers() {
  const auto u53 = static_cast<std::uint64_t>(kTwo53);
  const std::vector<std::uint64_t> u{u53, u53 + 1, 0};
  return fr::DataFrame({fr::Series("i", fr::Column::from_optional_int64({kTwo53, kTwo53 + 1, std::nullopt})),
                        fr::Series("u", fr::Column(fr::DataType::UInt64(), u)),
                        fr::Series("r", fr::Column::from_double({9007199254740992.0, 1.5, 0.0}))});
}

TEST(Recode, LargeIntegersMatchExactly) {
  struct Case {
    std::string name;
    std::string column;
    ew::Recodes recodes;
    Names values;
  };
  // A comparison by way of reals would make 2^53 and 2^53 + 1 equal, and a rule for one would
  // recode both rows. Types may still differ when the values agree: the real 2^53 matches the
  // integer, and the integer 0 in the list matches 0.0.
  const std::vector<Case> cases{
      {"2^53 only", "i", {{"x", kTwo53}}, {"'x'", "9007199254740993", "None"}},
      {"2^53 + 1 only", "i", {{"x", kTwo53 + 1}}, {"9007199254740992", "'x'", "None"}},
      {"a real 2^53 is the integer 2^53", "i", {{"x", 9007199254740992.0}}, {"'x'", "9007199254740993", "None"}},
      {"unsigned 2^53 + 1 only", "u", {{"x", kTwo53 + 1}}, {"9007199254740992", "'x'", "0"}},
      {"a real column holds no 2^53 + 1", "r", {{"x", kTwo53 + 1}}, {"9007199254740992.0", "1.5", "0.0"}},
      {"reals still match", "r", {{"x", Value::list({1.5, 0})}}, {"9007199254740992.0", "'x'", "'x'"}},
      {"numbers for numbers", "i", {{0, kTwo53}}, {"0", "9007199254740993", "None"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fr::DataFrame out = ew::_recode(large_integers(), {.recodes = c.recodes, .cols = Names{c.column}});
    EXPECT_EQ(reprs(out, "oru_" + c.column + "_recoded"), c.values);
  }
}

TEST(Categorize, LargeIntegersFallInTheirOwnInterval) {
  struct Case {
    std::string name;
    std::string column;
    std::vector<Value> bins;
    bool right;
    Names values;
  };
  // The first two cases move the top edge by one and expect exactly one more row to fall inside.
  // The adjacent edges differ by 1, so as reals they would be equal and no longer increasing. In
  // the last case the real 2^53 lies below the lower edge of 2^53 + 1, so no row gets an interval.
  const std::vector<Case> cases{
      {"2^53 + 1 is beyond 2^53", "i", {0, kTwo53}, true, {"'(0, 9007199254740992]'", "None", "None"}},
      {"an edge of 2^53 + 1", "i", {0, kTwo53 + 1}, true,
       {"'(0, 9007199254740993]'", "'(0, 9007199254740993]'", "None"}},
      {"adjacent edges", "i", {kTwo53, kTwo53 + 1}, true, {"None", "'(9007199254740992, 9007199254740993]'", "None"}},
      {"left-closed", "i", {kTwo53 + 1, kTwo53 + 3}, false,
       {"None", "'[9007199254740993, 9007199254740995)'", "None"}},
      {"unsigned", "u", {0, kTwo53}, true, {"'(0, 9007199254740992]'", "None", "None"}},
      {"a real 2^53 against an edge of 2^53 + 1", "r", {kTwo53 + 1, kTwo53 + 3}, true, {"None", "None", "None"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fr::DataFrame out =
        ew::_categorize(large_integers(), {.varname = c.column, .bins = c.bins, .right = c.right});
    EXPECT_EQ(reprs(out, "oru_" + c.column + "_categorized"), c.values);
  }
  // The frame's binning with real edges compares the integers exactly too.
  const fr::Column ints = fr::Column::from_int64({kTwo53, kTwo53 + 1, -kTwo53 - 1});
  // 2^53 sits on the closed upper edge and gets code 0. Rounding 2^53 + 1 to a real would place it
  // on that same edge, so its -1 shows an exact comparison.
  EXPECT_EQ(fr::cut_codes(ints, std::vector<double>{-9007199254740992.0, 9007199254740992.0}),
            (std::vector<std::int32_t>{0, -1, -1}));
  // Closed on the left, the test moves to the other end: -2^53 - 1 would round onto the closed
  // lower edge and get code 0, but it lies below it. 2^53 is now on the open upper edge and drops
  // out too.
  EXPECT_EQ(fr::cut_codes(ints, std::vector<double>{-9007199254740992.0, 9007199254740992.0}, false),
            (std::vector<std::int32_t>{-1, -1, -1}));
}

}  // namespace
}  // namespace oru::wrangling_test
