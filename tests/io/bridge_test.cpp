// The bridge between oru_io's tables and metadata and the library's frames
// and labels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "engine/io/core.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/errors.hpp"
#include "support/numbers.hpp"

namespace oru::io_test {
namespace {

namespace eio = engine::io;
namespace sio = ::oru_io;
using questionnaire::Label;
using questionnaire::ValueLabels;

using oru_test::kNaN;

// Covers conversion in both directions: a hand-built sio::Table goes through to_frame into a
// DataFrame, a DataFrame goes through to_writer_table into a Table, and labels pass between
// sio::Metadata and LabelMap. Each test builds its own input and shares no state, so order does
// not matter. This helper takes the values and the storage type separately, which lets a test pair
// numbers with a type that cannot hold them and expect a refusal.
sio::Column numeric(std::string name, std::vector<double> v, sio::StorageType t) {
  return sio::Column::numeric(std::move(name), std::move(v), t);
}

// Missing marks sit beside the cells, so a marked cell can still hold an ordinary value. The
// conversion has to go by the mark, whichever of the tagged, system or user kinds it is.
TEST(Bridge, TablesBecomeFramesWithNullsForEveryMissingKind) {
  sio::Table t;
  // The unmarked -127 must come through as a number, while the 0 in row 2 is marked below and must
  // become null.
  t.columns.push_back(numeric("b", {1, -127, 0}, sio::StorageType::Int8));
  t.columns.push_back(numeric("s", {32000, 0, 1}, sio::StorageType::Int16));
  t.columns.push_back(numeric("l", {2e9, 0, 1}, sio::StorageType::Int32));
  t.columns.push_back(numeric("f", {0.5, kNaN, 1}, sio::StorageType::Float));
  t.columns.push_back(numeric("d", {0.1, 99, kNaN}, sio::StorageType::Double));
  // An empty text without a mark stays an empty text; only "dk", marked below, turns into null.
  t.columns.push_back(sio::Column::text("t", {"a", "dk", ""}));
  t.columns.push_back(sio::Column::text("L", {"x", "y", "z"}, sio::StorageType::LongString));
  t.columns[0].set_missing(2, {sio::MissingKind::Tagged, 'a'});
  t.columns[3].set_missing(1, {sio::MissingKind::System, 0});
  t.columns[4].set_missing(1, {sio::MissingKind::User, 0});  // SPSS user-missing keeps its value
  t.columns[4].set_missing(2, {sio::MissingKind::System, 0});
  t.columns[5].set_missing(1, {sio::MissingKind::User, 0});

  const DataFrame df = eio::to_frame(t);
  const std::vector<std::pair<const char*, DataType>> types{
      {"b", DataType::Int8()},    {"s", DataType::Int16()},  {"l", DataType::Int32()}, {"f", DataType::Float32()},
      {"d", DataType::Float64()}, {"t", DataType::String()}, {"L", DataType::String()}};
  // The dtype follows the declared storage type, not the values: "s" stays Int16 and "l" Int32
  // although both also hold 0 and 1. Short and long strings both end up as String.
  for (const auto& [name, type] : types) EXPECT_EQ(df.column(name).dtype(), type) << name;
  EXPECT_EQ(df.column("b").to_values(), (std::vector<Value>{Value(1), Value(-127), Value()}));
  EXPECT_EQ(df.column("l").value(0), Value(2000000000));
  EXPECT_EQ(df.column("f").to_values(), (std::vector<Value>{Value(0.5), Value(), Value(1.0)}));
  EXPECT_EQ(df.column("d").to_values(), (std::vector<Value>{Value(0.1), Value(), Value()}));
  EXPECT_EQ(df.column("t").to_values(), (std::vector<Value>{Value("a"), Value(), Value("")}));
  // A table without columns is valid input and gives an empty frame instead of throwing.
  EXPECT_EQ(eio::to_frame(sio::Table{}).width(), 0U);
}

TEST(Bridge, MalformedTablesAreRefused) {
  // Two rows against one: columns of unequal length have no common height.
  sio::Table uneven;
  uneven.columns.push_back(numeric("a", {1, 2}, sio::StorageType::Double));
  uneven.columns.push_back(numeric("b", {1}, sio::StorageType::Double));
  EXPECT_THROW((void)eio::to_frame(uneven), ValueError);

  // An integer column accepts whole numbers only; 1.5 is refused rather than rounded.
  sio::Table fraction;
  fraction.columns.push_back(numeric("a", {1.5}, sio::StorageType::Int16));
  EXPECT_THROW((void)eio::to_frame(fraction), ValueError);

  // 300 lies past the Int8 maximum of 127, so the value is refused rather than wrapped or clipped.
  sio::Table too_big;
  too_big.columns.push_back(numeric("a", {300}, sio::StorageType::Int8));
  EXPECT_THROW((void)eio::to_frame(too_big), ValueError);

  sio::Table twice;
  twice.columns.push_back(numeric("a", {1}, sio::StorageType::Double));
  twice.columns.push_back(numeric("a", {1}, sio::StorageType::Double));
  EXPECT_THROW((void)eio::to_frame(twice), frame::DuplicateColumn);
}

// The column's dtype sets the starting type and its values can only widen it. Int64 {1, 2} gives
// Int32 although Int8 would hold both, while Int8 {101} moves up to Int16 because Stata's byte
// covers -127 to 100 and keeps the codes above that for missing values.
TEST(Bridge, FramesBecomeTablesOfTheNarrowestStataType) {
  struct Case {
    const char* name;
    Column column;
    sio::StorageType type;
  };
  // Up to 2^53 in magnitude a double holds each integer exactly, so this is the last value that
  // may be stored as Double.
  const std::int64_t big = std::int64_t{1} << 53;
  const Case cases[] = {
      {"bool", Column::from_bool({1, 0}), sio::StorageType::Int8},
      {"int8 in range", Column(DataType::Int8(), std::vector<std::int8_t>{-127, 100}), sio::StorageType::Int8},
      {"int8 beyond stata's byte", Column(DataType::Int8(), std::vector<std::int8_t>{101}), sio::StorageType::Int16},
      {"int8 at its minimum", Column(DataType::Int8(), std::vector<std::int8_t>{-128}), sio::StorageType::Int16},
      {"uint8", Column(DataType::UInt8(), std::vector<std::uint8_t>{1, 255}), sio::StorageType::Int16},
      {"int16 beyond stata's int", Column(DataType::Int16(), std::vector<std::int16_t>{32741}),
       sio::StorageType::Int32},
      {"int64 small", Column::from_int64({1, 2}), sio::StorageType::Int32},
      {"int64 nulls only", Column::from_optional_int64({std::nullopt}), sio::StorageType::Int32},
      {"int32 beyond stata's long", Column::from_int32({2147483647}), sio::StorageType::Double},
      {"int64 at 2^53", Column::from_int64({-big, big}), sio::StorageType::Double},
      {"uint32", Column::from_uint32({4000000000U}), sio::StorageType::Double},
      {"float32", Column(DataType::Float32(), std::vector<float>{0.5F}), sio::StorageType::Float},
      {"float64", Column::from_double({0.5}), sio::StorageType::Double},
      {"categorical", Column::categorical_from_strings({"a", std::nullopt}), sio::StorageType::String},
      {"null", Column::nulls(2), sio::StorageType::Double},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sio::Table t = eio::to_writer_table(DataFrame({Series("x", c.column)}));
    // Fatal on purpose: the next line indexes the first column.
    ASSERT_EQ(t.column_count(), 1U);
    EXPECT_EQ(t.columns[0].type, c.type);
    EXPECT_NO_THROW(t.validate());
  }

  // 2^53 + 1 has no exact double and would round to 2^53, so the writer table refuses it instead
  // of changing the number.
  const std::int64_t beyond = big + 1;
  EXPECT_THROW((void)eio::to_writer_table(DataFrame({Series("x", Column::from_int64({beyond}))})), ValueError);
  EXPECT_THROW((void)eio::to_writer_table(DataFrame({Series(
                   "x", Column(DataType::UInt64(), std::vector<std::uint64_t>{UINT64_MAX}))})),
               ValueError);
  // The stored 0 would fit a numeric column, so it is the Date dtype that is refused, hence
  // TypeError and not ValueError.
  EXPECT_THROW((void)eio::to_writer_table(
                   DataFrame({Series("x", Column(DataType::Date(), std::vector<std::int32_t>{0}))})),
               TypeError);
}

TEST(Bridge, NullsAndNaNsAreWrittenMissing) {
  // The second list is the validity: row 2 is null even though 0.0 lies beneath it, and row 1 is a
  // valid NaN.
  const DataFrame df({Series("r", Column::from_double({1.5, kNaN, 0.0}, {1, 1, 0})),
                      Series("i", Column::from_optional_int64({7, std::nullopt, 8})),
                      Series("t", Column::from_optional_strings({"a", std::nullopt, "c"}))});
  const sio::Table t = eio::to_writer_table(df);
  EXPECT_TRUE(std::isnan(t.columns[0].numbers[1]));
  EXPECT_FALSE(t.columns[0].is_missing(1));  // NaN: the writers store it as missing
  EXPECT_TRUE(t.columns[0].is_missing(2));
  EXPECT_EQ(t.columns[1].numbers[0], 7.0);
  EXPECT_TRUE(t.columns[1].is_missing(1));
  // A null text is stored as "" to keep the rows aligned, so only the missing mark tells it from a
  // real empty text.
  EXPECT_EQ(t.columns[2].strings, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_TRUE(t.columns[2].is_missing(1));

  // And back: both kinds of gap are nulls.
  const DataFrame back = eio::to_frame(t);
  // The 2 counts the unmarked NaN of row 1 and the marked null of row 2, so a round trip does not
  // keep NaN apart from null.
  EXPECT_EQ(back.column("r").column().null_count(), 2U);
  EXPECT_EQ(back.column("i").to_values(), (std::vector<Value>{Value(7), Value(), Value(8)}));
}

TEST(Bridge, LabelsFromMetadata) {
  sio::Metadata meta;
  meta.variables.push_back({.name = "sex", .label = "Sex", .values = {{std::int64_t{1}, "M"}, {std::int64_t{2}, "F"}}});
  meta.variables.push_back({.name = "score", .values = {{1.5, "one and a half"}, {std::int64_t{99}, "n/a"}}});
  // An entry without a name has no column to attach to and is dropped, label included.
  meta.variables.push_back({.name = "", .label = "skipped"});
  meta.variables.push_back({.name = "answer", .values = {{std::string("no"), "Nö"}}});
  meta.variables.push_back({.name = "q", .values = {{sio::MissingTag{'a'}, "Refused"}}});
  meta.variables.push_back({.name = "sex", .label = "Sex again"});

  const LabelMap labels = eio::labels_from_oruio_meta(meta);
  EXPECT_EQ(labels.keys(), (std::vector<std::string>{"sex", "score", "answer", "q"}));
  // The expected label is built from the text alone: the later entry replaces the earlier one
  // whole, without taking over its "M" and "F" value labels.
  EXPECT_EQ(labels.at("sex"), Label("Sex again"));  // the later entry, in the earlier one's place
  const ValueLabels& score = *labels.at("score").categories();
  // Integer and real codes may mix in one set, and each keeps its own kind and position.
  EXPECT_EQ(score.keys()[0].kind(), Category::Kind::Real);
  EXPECT_EQ(score.keys()[1].kind(), Category::Kind::Int);
  EXPECT_EQ(labels.at("score").label(), "");
  EXPECT_EQ(labels.at("answer").categories()->keys()[0].kind(), Category::Kind::Text);
  // The tag 'a' becomes the text ".a", the form category_to_code can turn back into a tag.
  EXPECT_EQ(*labels.at("q").categories(), (ValueLabels{{".a", "Refused"}}));
  EXPECT_TRUE(eio::labels_from_oruio_meta({}).empty());
}

TEST(Bridge, LabelsForWriters) {
  const DataFrame df({Series("a", Column::from_int64({1})), Series("b", Column::from_int64({1})),
                      Series("c", Column::from_int64({1})), Series("d", Column::from_int64({1}))});
  // The map names an unknown column and lists "c" before "a", so results in frame order cannot
  // come from copying the map.
  const LabelMap labels{{"zzz", Label("not a column", ValueLabels{{1, "x"}})},
                        {"c", Label("", ValueLabels{{1, "one"}, {2.5, "real"}, {".b", "tag"}})},
                        {"a", Label("A")},
                        {"d", Label("D", ValueLabels{})}};

  const eio::WriterLabels w = eio::build_metadata_from_labels(df, labels);
  // "c" is absent because its label text is empty, and "zzz" because the frame has no such column.
  EXPECT_EQ(w.var_labels, (sio::VarLabels{{"a", "A"}, {"d", "D"}}));
  // "d" carries an empty set of value labels, which yields no entry, leaving "c" alone.
  ASSERT_EQ(w.value_labels.size(), 1U);
  EXPECT_EQ(w.value_labels[0].first, "c");
  // Codes keep their kind; ".b" is a text unless the target is Stata; a
  // flag is an integer.
  EXPECT_EQ(w.value_labels[0].second,
            (sio::ValueLabels{{std::int64_t{1}, "one"}, {2.5, "real"}, {std::string(".b"), "tag"}}));
  EXPECT_EQ(eio::detail::category_to_code(true), sio::Code(std::int64_t{1}));
  EXPECT_EQ(eio::detail::category_to_code(".b", {.tagged_texts = true}), sio::Code(sio::MissingTag{'b'}));
  // Even with tagged texts on, two letters after the dot do not make a tag, so ".bb" stays a text.
  EXPECT_EQ(eio::detail::category_to_code(".bb", {.tagged_texts = true}), sio::Code(std::string(".bb")));

  // SAS and SPSS get one entry per column, labelled or not.
  const sio::Metadata m = eio::detail::writer_metadata(df, labels);
  // Entries follow the frame's columns: "c" is at index 2 although the map lists it before "a".
  ASSERT_EQ(m.variables.size(), 4U);
  EXPECT_EQ(m.variables[0], (sio::Variable{.name = "a", .label = "A"}));
  EXPECT_EQ(m.variables[1], (sio::Variable{.name = "b"}));
  EXPECT_EQ(m.variables[2].values.size(), 3U);
  EXPECT_TRUE(m.variables[3].values.empty());
}

}  // namespace
}  // namespace oru::io_test
