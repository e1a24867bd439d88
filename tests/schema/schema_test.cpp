// The column schema: type inference from column types, levels read from
// data, editing, alignment to a changed table, and the text forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/schema_access.hpp"
#include "oru/core/schema.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/ui/console.hpp"

namespace oru {
namespace {

namespace fr = oru::frame;
using MT = MeasurementType;
using detail::SchemaAccess;
using OptTexts = std::vector<std::optional<std::string>>;

// Takes the series by value and moves them into the frame, so a test can write its table as one
// braced list and need not keep the columns.
fr::DataFrame frame_of(std::vector<fr::Series> columns) { return fr::DataFrame(std::move(columns)); }

// Turns categories into their repr texts, so the text 'a' keeps its quotes and cannot be mistaken
// for a number. An absent list becomes the single entry <unset>, while a present but empty list
// gives an empty vector. Tests rely on that difference, for example after reading a table with no
// rows.
std::vector<std::string> show(const std::optional<Categories>& c) {
  std::vector<std::string> out;
  if (!c) return {"<unset>"};
  for (const Value& v : *c) out.push_back(v.repr());
  return out;
}

// ---- type mapping ----

TEST(InferType, EachDataTypeMapsToOneMeasurementType) {
  // Pins the fallback as well as the plain cases: Decimal, Null, Binary, List, Struct and Object
  // have no measurement type of their own and become STRING, and Duration and Time count as
  // DATETIME. Parametrised types appear with one sample parameter each, so the table does not show
  // whether another unit or time zone would map alike.
  const std::vector<std::pair<fr::DataType, MT>> cases = {
      {fr::DataType::Float32(), MT::CONTINUOUS},
      {fr::DataType::Float64(), MT::CONTINUOUS},
      {fr::DataType::Int8(), MT::DISCRETE},
      {fr::DataType::Int16(), MT::DISCRETE},
      {fr::DataType::Int32(), MT::DISCRETE},
      {fr::DataType::Int64(), MT::DISCRETE},
      {fr::DataType::UInt8(), MT::DISCRETE},
      {fr::DataType::UInt16(), MT::DISCRETE},
      {fr::DataType::UInt32(), MT::DISCRETE},
      {fr::DataType::UInt64(), MT::DISCRETE},
      {fr::DataType::Boolean(), MT::BOOLEAN},
      {fr::DataType::String(), MT::STRING},
      {fr::DataType::Categorical(), MT::NOMINAL},
      {fr::DataType::Enum({"LOW", "HIGH"}), MT::NOMINAL},
      {fr::DataType::Date(), MT::DATETIME},
      {fr::DataType::Datetime(fr::TimeUnit::Nanoseconds, "Europe/Paris"), MT::DATETIME},
      {fr::DataType::Duration(fr::TimeUnit::Milliseconds), MT::DATETIME},
      {fr::DataType::Time(), MT::DATETIME},
      {fr::DataType::Decimal(10, 2), MT::STRING},
      {fr::DataType::Null(), MT::STRING},
      {fr::DataType::Binary(), MT::STRING},
      {fr::DataType::List(fr::DataType::Float64()), MT::STRING},
      {fr::DataType::Struct({{"x", fr::DataType::Int64()}}), MT::STRING},
      {fr::DataType::Object(), MT::STRING},
  };
  // The streamed type name tells which row of the table failed, since the loop shares one
  // expectation.
  for (const auto& [dt, expected] : cases) EXPECT_EQ(_infer_type_from_frame(dt), expected) << dt.to_string();
}

// ---- inference over a frame ----

TEST(SchemaInfer, TypesAndCategoriesInColumnOrder) {
  // MID is declared but occurs in no row below, so finding it among the inferred categories shows
  // that Enum levels come from the declaration and not from the data.
  const auto levels = fr::DataType::Enum({"LOW", "MID", "HIGH"});
  // The names are not in alphabetical order (z_real comes first), so the key check can tell column
  // order from sorted order. In cat the missing value stands between B and A, and it must hold
  // that same place among the categories.
  const fr::DataFrame df = frame_of({
      fr::Series("z_real", fr::Column::from_double({1.5, 2.0, 3.0, 4.0})),
      fr::Series("cat", fr::Column::categorical_from_strings({"B", std::nullopt, "A", "B"})),
      fr::Series("level", fr::Column::from_values({"HIGH", Value(), "HIGH", Value()}, levels)),
      fr::Series("flag", fr::Column::from_bool({1, 0, 1, 1})),
      fr::Series("text", fr::Column::from_strings({"a", "b", "a", "b"})),
      fr::Series("n", fr::Column::from_int64({1, 2, 3, 4})),
  });
  const Schema s = Schema::infer(df);
  EXPECT_EQ(s.measurements().keys(), (std::vector<std::string>{"z_real", "cat", "level", "flag", "text", "n"}));

  struct Expect {
    std::string col;
    MT mtype;
    std::vector<std::string> categories;
  };
  // <unset> is how show writes an absent list: the continuous, text and discrete columns get no
  // categories. The flag column starts with true, yet False is expected first, because the boolean
  // levels are fixed and not read in order of appearance.
  const std::vector<Expect> expected = {
      {"z_real", MT::CONTINUOUS, {"<unset>"}},
      {"cat", MT::NOMINAL, {"'B'", "None", "'A'"}},  // first occurrence, not sorted
      {"level", MT::NOMINAL, {"'LOW'", "'MID'", "'HIGH'"}},  // declared, no missing entry
      {"flag", MT::BOOLEAN, {"False", "True"}},
      {"text", MT::STRING, {"<unset>"}},
      {"n", MT::DISCRETE, {"<unset>"}},
  };
  for (const Expect& e : expected) {
    const Measurement& m = SchemaAccess::_require(s, e.col);
    EXPECT_EQ(m.mtype(), e.mtype) << e.col;
    EXPECT_EQ(show(m.categories()), e.categories) << e.col;
    // In this condition an optional counts as true once it holds a value, so inference must leave
    // unit and notes without a value and na_as_level false.
    EXPECT_FALSE(m.unit() || m.notes() || m.na_as_level()) << e.col;
  }
}

TEST(SchemaInfer, CategoricalLevelsFollowTheDataNotTheDictionary) {
  // After taking rows the dictionary still holds x, y, z in that order, but
  // the data hold z then x.
  const fr::DataFrame df = frame_of({fr::Series("c", fr::Column::categorical_from_strings({"x", "y", "z"}))});
  // Row 2 is taken twice, giving the data z, x, z. So z must be listed once, and y, which is left
  // in no row, must not be listed at all.
  const std::vector<std::size_t> rows = {2, 0, 2};
  const Schema s = Schema::infer(df.take(rows));
  EXPECT_EQ(show(SchemaAccess::_require(s, "c").categories()), (std::vector<std::string>{"'z'", "'x'"}));
}

TEST(SchemaInfer, CategoriesAreReadUpTo2000DistinctValuesCountingMissing) {
  // For 2000 the loop below makes v0 to v1998, which is 1999 texts, and the missing value brings
  // the count to 2000. The repeated v0 adds a row but no new value: the column has 2001 rows and
  // is still within the limit, so the limit is on distinct values and not on rows. For 2001 there
  // is one more text, and the limit is passed.
  for (const std::size_t distinct : {std::size_t{2000}, std::size_t{2001}}) {
    OptTexts values;
    for (std::size_t i = 0; i + 1 < distinct; ++i) values.emplace_back(std::string("v").append(std::to_string(i)));
    values.emplace_back(std::nullopt);  // the missing value is one of the distinct values
    values.emplace_back("v0");
    const Schema s = Schema::infer(frame_of({fr::Series("c", fr::Column::categorical_from_strings(values))}));
    const Measurement& m = SchemaAccess::_require(s, "c");
    EXPECT_EQ(m.mtype(), MT::NOMINAL);
    if (distinct == 2000) {
      ASSERT_TRUE(m.categories().has_value());
      EXPECT_EQ(m.categories()->size(), 2000U);
      // The missing value is first met after all the texts, so order of first occurrence puts it
      // last.
      EXPECT_EQ(m.categories()->back(), Value());
    } else {
      // Past the limit the list is left out altogether, not cut to 2000 entries, while the column
      // still counts as NOMINAL.
      EXPECT_FALSE(m.categories().has_value());
    }
  }
}

TEST(SchemaInfer, EmptyTables) {
  EXPECT_TRUE(Schema::infer(fr::DataFrame()).measurements().empty());

  // With no rows, the three columns show where levels come from: the categorical column has
  // nothing to read, the boolean one has its fixed pair, and the Enum one has its declared levels.
  const fr::DataFrame no_rows = frame_of({
      fr::Series("c", fr::Column::categorical_from_strings({})),
      fr::Series("f", fr::Column::from_bool({})),
      fr::Series("e", fr::Column::from_values({}, fr::DataType::Enum({"a", "b"}))),
  });
  const Schema s = Schema::infer(no_rows);
  EXPECT_EQ(show(SchemaAccess::_require(s, "c").categories()), std::vector<std::string>{});  // empty, not unset
  EXPECT_EQ(show(SchemaAccess::_require(s, "f").categories()), (std::vector<std::string>{"False", "True"}));
  EXPECT_EQ(show(SchemaAccess::_require(s, "e").categories()), (std::vector<std::string>{"'a'", "'b'"}));
}

// ---- records ----

TEST(MeasurementRecord, EqualityAndCopyWithChanges) {
  // NaN is not equal to itself under the usual floating-point comparison. The records m and same
  // can only be equal if categories are compared by a rule that matches NaN with NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Measurement m(MT::NOMINAL, {.categories = Categories{"a", nan}, .unit = "kg", .notes = {}, .na_as_level = true});
  const Measurement same(MT::NOMINAL, {.categories = Categories{"a", nan}, .unit = "kg", .notes = {}, .na_as_level = true});
  EXPECT_TRUE(m == same);
  // Passing unset clears a field, which differs from not naming it: update keeps the fields that
  // are not given. Each of these three calls changes one field, so each shows that equality looks
  // at that field.
  EXPECT_FALSE(m == m.update({.unit = unset}));
  EXPECT_FALSE(m == m.update({.categories = unset}));
  EXPECT_FALSE(m == m.update({.na_as_level = false}));
  // The whole number 1 and the real 1.0 count as the same category, so records that differ just in
  // this way are equal.
  EXPECT_TRUE(Measurement(MT::NOMINAL, {.categories = Categories{1}}) ==
              Measurement(MT::NOMINAL, {.categories = Categories{1.0}}));

  // update returns a new record and leaves m as it was. Its result must therefore be used; calling
  // it for effect would change nothing.
  const Measurement changed = m.update({.mtype = MT::ORDINAL, .notes = "n"});
  EXPECT_EQ(changed.mtype(), MT::ORDINAL);
  EXPECT_EQ(changed.unit(), "kg");  // not given: kept
  EXPECT_EQ(changed.notes(), "n");
  EXPECT_EQ(m.notes(), std::nullopt);  // the original is unchanged

  // Schemas compare their mappings, whatever the order of the entries.
  const Schema ab(MeasurementMap{{"a", Measurement(MT::STRING)}, {"b", m}});
  const Schema ba(MeasurementMap{{"b", same}, {"a", Measurement(MT::STRING)}});
  EXPECT_TRUE(ab == ba);
  EXPECT_FALSE(ab == Schema(MeasurementMap{{"a", Measurement(MT::STRING)}}));
}

// ---- editing ----

Schema editing_fixture() {
  // The three entries differ in what they have to lose: x fills all its fields, y has a unit but
  // no categories, and z has categories but neither unit nor notes. Changing a value here changes
  // the expected results of the edit cases, the setter test and the alignment test.
  return Schema(MeasurementMap{
      {"x", Measurement(MT::NOMINAL, {.categories = Categories{"a", "b"}, .unit = "kg", .notes = "n", .na_as_level = true})},
      {"y", Measurement(MT::CONTINUOUS, {.categories = {}, .unit = "cm", .notes = {}, .na_as_level = false})},
      {"z", Measurement(MT::BOOLEAN, {.categories = Categories{false, true}, .unit = {}, .notes = {}, .na_as_level = false})},
  });
}

// One case of the edit suite: apply makes the change, and the fields from mtype onward give the
// full expected state of column col afterwards. A field the edit should leave alone must still be
// written out with its old value.
struct Edit {
  std::string label;
  std::function<void(Schema&)> apply;
  std::string col;
  MT mtype;
  std::vector<std::string> categories;
  std::optional<std::string> unit;
  std::optional<std::string> notes;
  bool na_as_level;
};

// GoogleTest finds this function through the argument's namespace and uses it to print the
// parameter. Without it the test output would show the bytes of the struct.
void PrintTo(const Edit& e, std::ostream* os) { *os << e.label; }

class SchemaEdits : public ::testing::TestWithParam<Edit> {};

// Runs one edit on a fresh fixture, compares the edited entry field by field, then checks the key
// order. The fixture is built anew for each case, so cases cannot affect one another.
TEST_P(SchemaEdits, StoreANewRecordInPlace) {
  const Edit& e = GetParam();
  Schema s = editing_fixture();
  // This is a copy and not a reference, so the last check can show that the record keeps its
  // values when the schema entry is replaced.
  const Measurement before = SchemaAccess::_require(s, "x");
  e.apply(s);
  const Measurement& m = SchemaAccess::_require(s, e.col);
  EXPECT_EQ(m.mtype(), e.mtype);
  EXPECT_EQ(show(m.categories()), e.categories);
  EXPECT_EQ(m.unit(), e.unit);
  EXPECT_EQ(m.notes(), e.notes);
  EXPECT_EQ(m.na_as_level(), e.na_as_level);
  // Columns keep their places; a new column goes last.
  std::vector<std::string> keys = {"x", "y", "z"};
  // New is the one column name in the cases that the fixture lacks, so the key list grows just for
  // that case.
  if (e.col == "new") keys.push_back("new");
  EXPECT_EQ(s.measurements().keys(), keys);
  // A record obtained before the change keeps its values.
  EXPECT_TRUE(before == SchemaAccess::_require(editing_fixture(), "x"));
}

// These match the output of show, so kAB holds repr texts with their quotes.
const std::vector<std::string> kUnset = {"<unset>"};
const std::vector<std::string> kAB = {"'a'", "'b'"};

// The cases fix these rules. A change between categorical types keeps the categories, a change to
// CONTINUOUS drops them but keeps unit, notes and na_as_level, and keep_meta = false drops all
// four. set_categories turns a continuous column NOMINAL but leaves BOOLEAN and ORDINAL alone,
// unless ordered is given, which then decides the type. Duplicates such as 3, 1, 3 are stored as
// given, and an empty list is stored as empty, not as unset.
INSTANTIATE_TEST_SUITE_P(
    Schema, SchemaEdits,
    ::testing::Values(
        Edit{"nominal_to_ordinal_keeps_all", [](Schema& s) { s.set_type("x", MT::ORDINAL); }, "x", MT::ORDINAL, kAB,
             "kg", "n", true},
        Edit{"nominal_to_continuous_drops_categories", [](Schema& s) { s.set_type("x", MT::CONTINUOUS); }, "x",
             MT::CONTINUOUS, kUnset, "kg", "n", true},
        Edit{"and_back_does_not_restore",
             [](Schema& s) {
               // Going through CONTINUOUS discards a and b for good, so the return to NOMINAL
               // finds no categories to bring back.
               s.set_type("x", MT::CONTINUOUS);
               s.set_type("x", MT::NOMINAL);
             },
             "x", MT::NOMINAL, kUnset, "kg", "n", true},
        Edit{"without_meta_keeps_only_the_type",
             [](Schema& s) { s.set_type("x", MT::NOMINAL, {.keep_meta = false}); }, "x", MT::NOMINAL, kUnset,
             std::nullopt, std::nullopt, false},
        Edit{"boolean_to_nominal_keeps_false_true", [](Schema& s) { s.set_type("z", MT::NOMINAL); }, "z", MT::NOMINAL,
             {"False", "True"}, std::nullopt, std::nullopt, false},
        Edit{"set_type_on_new_column", [](Schema& s) { s.set_type("new", MT::DATETIME); }, "new", MT::DATETIME, kUnset,
             std::nullopt, std::nullopt, false},
        Edit{"set_on_second_keeps_place", [](Schema& s) { s.set("y", Measurement(MT::STRING)); }, "y", MT::STRING,
             kUnset, std::nullopt, std::nullopt, false},
        Edit{"categories_on_continuous_make_nominal", [](Schema& s) { s.set_categories("y", {3, 1, 3}); }, "y",
             MT::NOMINAL, {"3", "1", "3"}, "cm", std::nullopt, false},
        Edit{"categories_on_boolean_stay_boolean", [](Schema& s) { s.set_categories("z", {true, false}); }, "z",
             MT::BOOLEAN, {"True", "False"}, std::nullopt, std::nullopt, false},
        Edit{"categories_on_ordinal_stay_ordinal",
             [](Schema& s) {
               // The fixture has x as NOMINAL, so it must first become ORDINAL for the case to
               // show that new categories alone leave that type in place.
               s.set_type("x", MT::ORDINAL);
               s.set_categories("x", {"lo", "hi"});
             },
             "x", MT::ORDINAL, {"'lo'", "'hi'"}, "kg", "n", true},
        Edit{"ordered_false_makes_nominal",
             [](Schema& s) {
               // The same start as the case before, but here ordered = false overrides the ORDINAL
               // type.
               s.set_type("x", MT::ORDINAL);
               s.set_categories("x", {"a"}, {.ordered = false});
             },
             "x", MT::NOMINAL, {"'a'"}, "kg", "n", true},
        Edit{"ordered_true_makes_ordinal", [](Schema& s) { s.set_categories("z", {}, {.ordered = true}); }, "z",
             MT::ORDINAL, {}, std::nullopt, std::nullopt, false},
        Edit{"na_as_level", [](Schema& s) { s.set_na_as_level("x", false); }, "x", MT::NOMINAL, kAB, "kg", "n",
             false},
        Edit{"unit_unset_clears", [](Schema& s) { s.set_unit("x", std::nullopt); }, "x", MT::NOMINAL, kAB,
             std::nullopt, "n", true},
        Edit{"notes", [](Schema& s) { s.set_notes("x", "new notes"); }, "x", MT::NOMINAL, kAB, "kg", "new notes",
             true}),
    [](const auto& info) { return info.param.label; });

TEST(SchemaEdit, SettersNeedAnEntry) {
  // set_type is not in this list because it creates the entry when the column has none, as the
  // edit cases show.
  const std::vector<std::function<void(Schema&)>> setters = {
      [](Schema& s) { s.set_categories("q", {1}); },
      [](Schema& s) { s.set_na_as_level("q", true); },
      [](Schema& s) { s.set_unit("q", "kg"); },
      [](Schema& s) { s.set_notes("q", "n"); },
      [](Schema& s) { (void)SchemaAccess::_require(s, "q"); },
  };
  for (const auto& setter : setters) {
    Schema s = editing_fixture();
    // The catch checks the exact message as well as the exception type. ADD_FAILURE is reached
    // just when the setter returns without throwing.
    try {
      setter(s);
      ADD_FAILURE();
    } catch (const KeyError& err) {
      EXPECT_STREQ(err.what(), "Schema has no entry for column 'q'");
    }
    // A refused setter must not leave a new or half-made entry for q behind.
    EXPECT_TRUE(s == editing_fixture());
  }
  // get reports an unknown column with an empty optional, where _require throws.
  EXPECT_FALSE(editing_fixture().get("q").has_value());
}

// ---- alignment ----

fr::DataFrame align_table() {
  return frame_of({
      fr::Series("x", fr::Column::categorical_from_strings({"a", "b"})),
      fr::Series("y", fr::Column::from_double({1.0, 2.0})),
      fr::Series("z", fr::Column::from_bool({1, 0})),
  });
}

TEST(SchemaAlign, ToAChangedTable) {
  struct Case {
    std::string label;
    fr::DataFrame table;
    std::vector<std::string> keys;
  };
  const fr::DataFrame base = align_table();
  // Entries are matched by name alone. A renamed column therefore loses its old entry and returns
  // as a new one at the end: x, y, z with y renamed becomes x, z, height. New columns follow the
  // kept ones in table order, w before v. In the retyped case y now holds text, but its entry
  // stays.
  const std::vector<Case> cases = {
      {"unchanged", base, {"x", "y", "z"}},
      {"renamed", base.rename({{"y", "height"}}), {"x", "z", "height"}},
      {"dropped_and_added",
       base.drop({"x"}).with_column(fr::Series("w", fr::Column::from_strings({"p", "q"}))).with_column(
           fr::Series("v", fr::Column::from_int64({1, 2}))),
       {"y", "z", "w", "v"}},
      {"retyped", base.with_column(fr::Series("y", fr::Column::from_strings({"1", "2"}))), {"x", "y", "z"}},
  };
  const Schema original = editing_fixture();
  for (const Case& c : cases) {
    Schema s = original;
    s.align_to_dataframe(c.table);
    EXPECT_EQ(s.measurements().keys(), c.keys) << c.label;
    for (const auto& [name, m] : s.measurements()) {
      // find gives null for a name the original schema lacked. Such an entry must equal what
      // inference gives for that column in a table of its own, so the other columns have no
      // influence on it.
      if (const Measurement* old = original.measurements().find(name)) {
        EXPECT_TRUE(m == *old) << c.label << " " << name;  // kept entries are not inferred again
      } else {
        EXPECT_TRUE(m == SchemaAccess::_require(Schema::infer(c.table.select({name})), name)) << c.label << " " << name;
      }
    }
  }
  // The fixture gives y the unit cm. The renamed column starts afresh: its type comes from its own
  // real numbers, and the unit is gone.
  Schema renamed = editing_fixture();
  renamed.align_to_dataframe(base.rename({{"y", "height"}}));
  EXPECT_EQ(SchemaAccess::_require(renamed, "height").unit(), std::nullopt);  // nothing carried over from y
  EXPECT_EQ(SchemaAccess::_require(renamed, "height").mtype(), MT::CONTINUOUS);
}

// ---- text forms ----

TEST(SchemaText, FormatHelpers) {
  // An unset list and an empty list have different texts, and neither carries a count. Values are
  // written without the quotes that repr would add.
  EXPECT_EQ(_fmt_categories(std::nullopt), "—");
  EXPECT_EQ(_fmt_categories(Categories{}), "[]");
  EXPECT_EQ(_fmt_categories(Categories{"a", "b", "c"}), "[a, b, c] (n=3)");
  EXPECT_EQ(_fmt_categories(Categories{1, 2, 3, 4, 5, 6}), "[1, 2, 3, 4, 5, 6] (n=6)");
  // The preview stops after six values, so six are shown whole and a seventh is replaced by the
  // ellipsis. The count still gives the full length, here 7.
  EXPECT_EQ(_fmt_categories(Categories{1, 2, 3, 4, 5, 6, 7}), "[1, 2, 3, 4, 5, 6, …] (n=7)");
  EXPECT_EQ(_fmt_categories(Categories{1, 2.5, true, Value()}), "[1, 2.5, True, None] (n=4)");

  const std::vector<std::pair<MT, std::string>> labels = {
      {MT::CONTINUOUS, "num/cont"}, {MT::DISCRETE, "num/disc"}, {MT::NOMINAL, "cat"},  {MT::ORDINAL, "ord"},
      {MT::STRING, "str"},          {MT::BOOLEAN, "bool"},      {MT::DATETIME, "datetime"},
  };
  for (const auto& [t, label] : labels) EXPECT_EQ(_fmt_mtype(t), label);
}

TEST(SchemaText, ShortRepresentation) {
  EXPECT_EQ(Schema().repr(), "Schema(n=0, {})");
  EXPECT_EQ(Schema(MeasurementMap{{"age", Measurement(MT::DISCRETE)}, {"sex", Measurement(MT::NOMINAL)}}).repr(),
            "Schema(n=2, {age: num/disc, sex: cat})");
  // Seven entries are one more than the short form lists, so the last is counted as +1 more. This
  // form uses three full stops where the category preview uses a single ellipsis character.
  MeasurementMap seven;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) seven.set(name, Measurement(MT::STRING));
  EXPECT_EQ(Schema(seven).repr(), "Schema(n=7, {a: str, b: str, c: str, d: str, e: str, f: str, ... (+1 more)})");
}

Schema rendering_fixture() {
  // The name größe has five letters but takes seven bytes in UTF-8. A table that padded by bytes
  // would shift the rest of that row, so this entry tests that widths are counted in characters.
  return Schema(MeasurementMap{
      {"weight", Measurement(MT::NOMINAL, {.categories = Categories{"x", "y"}, .unit = "kg", .notes = "self-reported",
                                           .na_as_level = false})},
      {"größe", Measurement(MT::DISCRETE, {.categories = {}, .unit = {}, .notes = "notes only", .na_as_level = false})},
      {"ok", Measurement(MT::BOOLEAN, {.categories = Categories{false, true}, .unit = "", .notes = {},
                                       .na_as_level = true})},
  });
}

TEST(SchemaText, PlainTable) {
  EXPECT_EQ(SchemaAccess::_repr_text(Schema()),
            "Schema (columns=0)\n"
            "Column  Type  Categories                       NA  Unit/Notes\n"
            "-------------------------------------------------------------");
  // The Type column widens from four characters to eight to fit num/disc, and the ruled line grows
  // with it. Unit and notes are joined by two hyphens; notes without a unit keep the hyphens in
  // front, and a row with nothing to show gets a dash.
  EXPECT_EQ(SchemaAccess::_repr_text(rendering_fixture()),
            "Schema (columns=3)\n"
            "Column  Type      Categories                       NA  Unit/Notes\n"
            "-----------------------------------------------------------------\n"
            "weight  cat       [x, y] (n=2)                      N  kg -- self-reported\n"
            "größe   num/disc  —                                 N  -- notes only\n"
            "ok      bool      [False, True] (n=2)               Y  —");
  // A preview longer than its cell pushes the rest of the line right.
  const Schema wide(MeasurementMap{
      {"c", Measurement(MT::NOMINAL, {.categories = Categories{"alpha", "beta", "gamma", "delta", "epsilon", "zeta"},
                                      .unit = {}, .notes = {}, .na_as_level = false})}});
  // Taking the text after the last newline leaves just the data row. The preview is 48 characters
  // long and is printed whole, not cut.
  EXPECT_EQ(SchemaAccess::_repr_text(wide).substr(SchemaAccess::_repr_text(wide).rfind('\n') + 1),
            "c       cat   [alpha, beta, gamma, delta, epsilon, zeta] (n=6)  N  —");
}

TEST(SchemaText, ConsoleTable) {
  const std::string styled = rendering_fixture().to_string();
  EXPECT_NE(styled.find("\x1b["), std::string::npos);  // styled even off a terminal
  // The last character that is neither space nor newline must be the last of all, so the text ends
  // without padding or a line break.
  EXPECT_EQ(styled.find_last_not_of(" \n"), styled.size() - 1);
  const std::string plain = console::strip_ansi(styled);
  std::vector<std::string> lines;
  // Splits the text into lines. find returns npos when no newline is left, so min caps the end at
  // the text's size; the last line is then taken, and start moves past the end, which stops the
  // loop.
  for (std::size_t start = 0; start <= plain.size();) {
    const std::size_t end = std::min(plain.find('\n', start), plain.size());
    std::string line = plain.substr(start, end - start);
    // Removes the padding on the right. For a line of spaces find_last_not_of returns npos, which
    // wraps to 0 when 1 is added, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    start = end + 1;
  }
  // Title, header and three rows; the fatal assertion protects the indexing below.
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0], "Schema (columns=3)");
  EXPECT_EQ(lines[1], "Column  Type      Categories           NA  Unit / Notes");
  EXPECT_EQ(lines[2], "weight  cat       [x, y] (n=2)         —   kg — self-reported");
  EXPECT_EQ(lines[3], "größe   num/disc  —                    —   — notes only");
  // The NA mark ends this line because the cell after it is blank and its padding was removed
  // above. This table marks NA with a tick or a dash, where the plain one writes Y or N.
  EXPECT_EQ(lines[4], "ok      bool      [False, True] (n=2)  ✓");

  const std::string empty = console::strip_ansi(Schema().to_string());
  EXPECT_EQ(empty.substr(0, empty.find('\n')), "Schema (columns=0)");
  EXPECT_NE(empty.find("Column"), std::string::npos);
}

}  // namespace
}  // namespace oru
