/*
 * Checks the helpers that bring loosely typed arguments into one plain shape: column names into
 * ordered lists, scalar-or-mapping arguments into maps with agreed keys, and weights into a
 * requested unit. Column specs reach _colspec_to_list either as C++ literals or through
 * ColSpec::from_value, and both routes must flatten alike. Tables that mix good and bad input
 * carry an error text beside the result, and the result is compared only when that text is empty.
 * _normalize_name_seq reports wrong types through the fields of MethodError, so its failures have
 * a test of their own.
 */
#include "utils/argument_normalizers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "oru/core/enumerations.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/frame/dataframe.hpp"
#include "fixtures.hpp"

namespace {

using oru::Category;
using oru::CategoryMap;
using oru::ColSpec;
using oru::MapArg;
using oru::TableUnits;
using oru::Value;
using Names = std::vector<std::string>;

using oru_utils_test::error_of;

TEST(NormalizeNameSeq, Lists) {
  using Result = std::optional<Names>;
  struct Case {
    const char* label;
    Value names;
    // nullopt says that no names were given; an empty list says that a list was given but held
    // nothing usable. The two must stay distinct.
    Result expected;
  };
  const Case cases[] = {
      {"unset", Value(), std::nullopt},
      {"one name", "region", Names{"region"}},
      {"an empty name on its own is kept", "", Names{""}},
      {"nulls and empty names skipped", Value::list({"a", Value(), "", "b"}), Names{"a", "b"}},
      {"an empty list stays a list", Value::list({}), Names{}},
      {"nothing left is still a list", Value::list({Value(), ""}), Names{}},
      {"a tuple", Value::tuple({"s1", "s2"}), Names{"s1", "s2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(oru::_normalize_name_seq(c.names, "stratum", "fit_glm_engine"), c.expected);
  }
}

TEST(NormalizeNameSeq, WrongTypes) {
  struct Case {
    const char* label;
    Value names;
    // The parameter name gains an index when a single item is at fault. The index counts positions
    // in the input, skipped items included: in ("a", "", ["b"]) the nested list is psu[2],
    // although only one name was kept before it.
    std::string param;
    std::string got;
    std::string expected;
    std::string hint;
  };
  const Case cases[] = {
      {"a number", 5, "psu", "int", "str | Sequence[str] | None", "Pass a column name or a list/tuple of names."},
      {"a mapping", Value::dict({{"a", 1}}), "psu", "dict", "str | Sequence[str] | None",
       "Pass a column name or a list/tuple of names."},
      {"a number inside", Value::list({"a", 5}), "psu[1]", "int", "str", "Item at index 1 must be a string column name."},
      {"a nested list is not flattened", Value::tuple({"a", "", Value::list({"b"})}), "psu[2]", "list", "str",
       "Item at index 2 must be a string column name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      (void)oru::_normalize_name_seq(c.names, "psu", "fit_glm_engine");
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "accepted";
    } catch (const oru::MethodError& e) {
      EXPECT_EQ(e.code(), "INVALID_TYPE");
      EXPECT_EQ(e.title(), "Invalid type");
      EXPECT_EQ(e.where(), "fit_glm_engine");
      EXPECT_EQ(e.param(), c.param);
      EXPECT_EQ(e.got(), Value(c.got));
      EXPECT_EQ(e.expected(), Value(c.expected));
      EXPECT_EQ(e.hint(), c.hint);
    }
  }
}

TEST(ColspecToList, Flattens) {
  struct Case {
    const char* label;
    ColSpec spec;
    Names expected;
  };
  // Unlike _normalize_name_seq, an unset spec gives an empty list here. Nested lists are read
  // depth first, left to right, so {"a", {"b", {"c"}}, "d"} becomes a, b, c, d. The empty list is
  // spelled out as a vector because a bare {} would make an unset ColSpec instead.
  const Case cases[] = {
      {"unset", ColSpec(), {}},
      {"one name", "region", {"region"}},
      {"an empty name on its own is kept", "", {""}},
      {"nested in reading order", {"a", {"b", {"c"}}, "d"}, {"a", "b", "c", "d"}},
      {"unset parts and empty names skipped", {std::nullopt, "a", "", {std::nullopt, ""}, "b"}, {"a", "b"}},
      {"nested empty lists", {ColSpec(std::vector<ColSpec>{}), {std::nullopt}}, {}},
      {"repeats stay", {"a", {"a"}}, {"a", "a"}},
      {"a list of names", Names{"s1", "s2"}, {"s1", "s2"}},
      {"an optional name", std::optional<std::string>("psu"), {"psu"}},
      {"an unset optional name", std::optional<std::string>(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(oru::_colspec_to_list(c.spec), c.expected);
  }
}

TEST(ColspecToList, DeepNestingNeedsNoRecursion) {
  ColSpec spec = "leaf";
  // Each round wraps the spec so far in a one-element list, leaving the name 2000 lists deep.
  for (int i = 0; i < 2000; ++i) spec = ColSpec(std::vector<ColSpec>{spec});
  EXPECT_EQ(oru::_colspec_to_list(spec), Names{"leaf"});
}

TEST(ColspecFromValue, DynamicSpecifications) {
  struct Case {
    const char* label;
    Value spec;
    Names expected;
    std::string error;
  };
  // The wording depends on where the wrong type sits: a bare 3 is refused as a spec, while 2.5
  // inside a list is refused as a column name. A flag is reported as bool, not as an integer.
  const Case cases[] = {
      {"null", Value(), {}, ""},
      {"text", "a", {"a"}, ""},
      {"tuple in a list", Value::list({"a", Value::tuple({"b", "c"}), Value(), "", "d"}), {"a", "b", "c", "d"}, ""},
      {"a mapping", Value::dict({{"a", 1}}), {}, "Column spec must be str or Sequence[str], got dict"},
      {"a number", 3, {}, "Column spec must be str or Sequence[str], got int"},
      {"a number inside", Value::list({"a", Value::list({2.5})}), {}, "Column names must be strings; got float"},
      {"a flag inside", Value::tuple({true}), {}, "Column names must be strings; got bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Names got;
    // Converting and flattening share one lambda, so an error from either step is caught; got then
    // stays empty.
    const std::string err = error_of([&] { got = oru::_colspec_to_list(ColSpec::from_value(c.spec)); });
    EXPECT_EQ(err, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(NormalizeColumnsArg, Cases) {
  // b stands before a, so a result sorted by name would not pass for table order.
  const oru::frame::DataFrame df({oru::frame::Series("b", oru::frame::Column::from_int64({1})),
                                  oru::frame::Series("a", oru::frame::Column::from_int64({2}))});
  EXPECT_EQ(oru::_normalize_columns_arg(df, std::nullopt), (Names{"b", "a"}));
  EXPECT_EQ(oru::_normalize_columns_arg(df, "*"), (Names{"b", "a"}));
  EXPECT_EQ(oru::_normalize_columns_arg(df, std::string("a")), Names{"a"});
  // Names are passed on unchecked: "*" inside a list, repeats, unknown names.
  EXPECT_EQ(oru::_normalize_columns_arg(df, {"*", "a", "a", "zz"}), (Names{"*", "a", "a", "zz"}));
  // An empty list selects no columns; only an unset argument or a lone "*" stands for all of them.
  EXPECT_EQ(oru::_normalize_columns_arg(df, Names{}), Names{});
}

TEST(GetKeysFromMaps, AgreementAndMessages) {
  // ab and ba hold the same keys in opposite order, which shows both that order does not matter
  // for agreement and whose order the result takes.
  const CategoryMap<double> ab = {{"a", 1.0}, {"b", 2.0}};
  const CategoryMap<double> ba = {{"b", 5.0}, {"a", 6.0}};
  const CategoryMap<double> empty;
  const CategoryMap<double> a_only = {{"a", 1.0}};
  const CategoryMap<double> abc = {{"c", 1.0}, {"a", 1.0}, {"b", 1.0}};
  const CategoryMap<double> a_c_d = {{"d", 1.0}, {"a", 1.0}, {"c", 1.0}};
  const CategoryMap<int> mixed = {{2, 1}, {"x", 1}, {1, 1}};
  const CategoryMap<int> just_x = {{"x", 1}};
  // These two share one static type, so whether an argument counts as a mapping depends on what it
  // holds at run time.
  const std::variant<double, CategoryMap<double>> scalar_or_map = ba;
  const std::variant<double, CategoryMap<double>> scalar = 0.5;
  const std::optional<CategoryMap<double>> maybe_ab = ab;
  const std::optional<CategoryMap<double>> nothing;
  struct Case {
    const char* label;
    std::vector<MapArg> args;
    std::vector<Category> keys;
    std::string error;
  };
  // The first mapping found is the reference, and later ones are compared with it in turn. Missing
  // keys are in the reference only, extra keys in the later mapping only: c, a, b against d, a, c
  // gives missing b and extra d. Only an empty reference has its own message; a later empty
  // mapping simply lacks all the keys.
  const Case cases[] = {
      {"the first mapping's order", {{"target", ab}, {"deff", ba}}, {"a", "b"}, ""},
      {"scalars are ignored", {{"n", 5}, {"deff", ba}, {"resp", 0.8}, {"target", ab}}, {"b", "a"}, ""},
      {"variants holding a mapping count", {{"target", scalar}, {"deff", scalar_or_map}}, {"b", "a"}, ""},
      {"optional mappings count when set", {{"target", nothing}, {"deff", maybe_ab}}, {"a", "b"}, ""},
      {"only scalars", {{"n", 5}, {"target", scalar}}, {}, "No dict-like arguments were provided."},
      {"no arguments", {}, {}, "No dict-like arguments were provided."},
      {"empty first mapping", {{"alpha", 0.05}, {"target", empty}, {"deff", ab}}, {},
       "Argument 'target' is an empty mapping."},
      {"empty later mapping", {{"target", ab}, {"deff", empty}}, {},
       "Keys of 'deff' do not match 'target'. missing: ['a', 'b']"},
      {"extra keys only", {{"target", a_only}, {"deff", ab}}, {}, "Keys of 'deff' do not match 'target'. extra: ['b']"},
      {"both parts, sorted", {{"target", abc}, {"deff", a_c_d}}, {},
       "Keys of 'deff' do not match 'target'. missing: ['b']; extra: ['d']"},
      {"the first mismatch stops", {{"target", ab}, {"deff", a_only}, {"resp", abc}}, {},
       "Keys of 'deff' do not match 'target'. missing: ['b']"},
      {"numbers before texts", {{"target", just_x}, {"deff", mixed}}, {},
       "Keys of 'deff' do not match 'target'. extra: [1, 2]"},
      {"a dict value", {{"target", Value::dict({{"a", 1}, {"b", 2}})}, {"deff", ba}}, {"a", "b"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Category> got;
    const std::string err = error_of([&] { got = oru::_get_keys_from_maps(c.args); });
    EXPECT_EQ(err, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got, c.keys);
    }
  }
}

TEST(ToMap, ScalarOrMapping) {
  const std::vector<Category> keys = {"a", "b"};
  EXPECT_EQ(oru::_to_map(keys, 1), (CategoryMap<int>{{"a", 1}, {"b", 1}}));
  // These keys are not among the requested ones, yet the mapping comes back with them in its own
  // order. _to_map does not check agreement; that is the work of _get_keys_from_maps.
  const CategoryMap<int> given = {{"z", 3}, {"y", 4}};
  const CategoryMap<int> copied = oru::_to_map(keys, given);
  EXPECT_EQ(copied.keys(), (std::vector<Category>{"z", "y"}));
  const std::variant<int, CategoryMap<int>> either = 7;
  EXPECT_EQ(oru::_to_map(keys, either), (CategoryMap<int>{{"a", 7}, {"b", 7}}));
}

TEST(ScaleWeightsForUnits, Cases) {
  const std::vector<double> w = {1.0, 3.0, 4.0};
  const double sum = 8.0;
  struct Case {
    const char* label;
    TableUnits units;
    std::optional<double> count_total;
    std::vector<double> expected;
  };
  // With sum 8 the proportions are 0.125, 0.375 and 0.5. A count total of 50 gives 6.25, 18.75 and
  // 25, which add up to 50 again.
  const Case cases[] = {
      {"proportion", TableUnits::PROPORTION, std::nullopt, {1 / sum, 3 / sum, 4 / sum}},
      {"percent", TableUnits::PERCENT, std::nullopt, {100 / sum, 300 / sum, 400 / sum}},
      {"count", TableUnits::COUNT, std::nullopt, w},
      {"count total wins over any unit", TableUnits::PROPORTION, 50.0, {50 / sum, 150 / sum, 200 / sum}},
      {"count total with counts", TableUnits::COUNT, 50.0, {50 / sum, 150 / sum, 200 / sum}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = oru::_scale_weights_for_units(w, c.units, c.count_total);
    // A fatal check, because the loop below indexes both vectors by the size of got.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.expected[i]);
  }
  // Weights that sum to zero come back as they are, whatever is asked.
  const std::vector<double> zero = {1.0, -1.0, 0.0};
  // Scaling would divide by 1 - 1 + 0 = 0 and yield infinities or NaN, so the weights are returned
  // unscaled.
  for (auto units : {TableUnits::PROPORTION, TableUnits::PERCENT, TableUnits::COUNT}) {
    EXPECT_EQ(oru::_scale_weights_for_units(zero, units, std::nullopt), zero);
    EXPECT_EQ(oru::_scale_weights_for_units(zero, units, 50.0), zero);
  }
  // These weights have no exact binary form, so their percentages reach 100 only within rounding;
  // hence the tolerance.
  const auto pct = oru::_scale_weights_for_units(std::vector<double>{0.1, 0.2, 0.3, 0.7}, TableUnits::PERCENT, std::nullopt);
  EXPECT_NEAR(std::accumulate(pct.begin(), pct.end(), 0.0), 100.0, 1e-12);
}

}  // namespace
