// The design checked against the data when a sample is built, and the label
// and replicate-weight checks that cloning runs.
#include <gtest/gtest.h>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/exceptions.hpp"

namespace oru::sample_test {
namespace {

// The outcome of building a Sample: None when the constructor returns, Value for a ValueError and
// Type for a TypeError. It is compared together with the message text, so a case fails if either
// one differs.
enum class Kind { None, Value, Type };

struct ValidationCase {
  const char* label;
  fr::DataFrame df;
  // An aggregate filled by designated initialisers, so a case names the fields it needs and the
  // rest keep their defaults; {} is a design with no field set.
  DesignFields design;
  Kind kind;
  // The exact text of the expected exception, which must be empty when kind is None because
  // build() returns "" on success.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValidationCase; failures then show the label instead of a dump of the bytes.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.label; }

// Builds the Sample for its side effect of validating and drops it. An exception other than these
// two types is not caught here and fails the test in GoogleTest.
std::pair<Kind, std::string> build(const ValidationCase& c) {
  try {
    (void)Sample(c.df, Design(c.design));
  } catch (const TypeError& e) {
    // The text is copied into the returned string, since what() points into an exception that is
    // gone once the handler ends.
    return {Kind::Type, e.what()};
  } catch (const ValueError& e) {
    return {Kind::Value, e.what()};
  }
  return {Kind::None, ""};
}

// Returns the widened frame, so calls can be chained; a caller must use the result, as reps() does
// when it assigns it back to df.
fr::DataFrame with(fr::DataFrame df, const std::string& name, fr::Column c) {
  return df.with_column(fr::Series(name, std::move(c)));
}

// Three rows, so a column added to it here must hold three values.
const fr::DataFrame kBase = table(R"({"y": [1.0, 2.0, 3.0]})");

// Fixes the method so that cases vary just the prefix and count: rw("rw", 4) asks for rw1 to rw4.
RepWeights rw(const char* prefix, std::int64_t n) { return RepWeights(EstMethod::BOOTSTRAP, prefix, n); }

// Adds one column per name to a copy of kBase. With text set the values are still digits, which
// shows that the column's type is judged and not whether its text could be parsed.
fr::DataFrame reps(std::vector<std::string> names, bool text = false) {
  fr::DataFrame df = kBase;
  for (const auto& n : names) {
    df = with(df, n, text ? fr::Column::from_strings({"1", "2", "3"}) : fr::Column::from_double({1, 2, 3}));
  }
  return df;
}

class DesignValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(DesignValidation, ReportsTheFirstFailure) {
  const auto [kind, message] = build(GetParam());
  EXPECT_EQ(kind, GetParam().kind);
  EXPECT_EQ(message, GetParam().message);
}

// Several cases break two rules or sit on an edge, which pins the order and reach of the checks.
// With prefix "w" and two replicates, w1, w2 and wgt count as three, because wgt also starts with
// the prefix. The ids 1, null, 1 hold both a null and a repeat, and the null is reported. NaN in a
// row index counts as null. Five text replicates are listed as the first three and an ellipsis. A
// frame with no rows passes.
INSTANTIATE_TEST_SUITE_P(
    Sample, DesignValidation,
    ::testing::Values(
        ValidationCase{"row index absent", kBase, {.row_index = "id"}, Kind::Value,
                       "Design.row_index 'id' not found in data columns."},
        ValidationCase{"weight before prob", kBase, {.wgt = "wt", .prob = "p"}, Kind::Value,
                       "Design references columns not found in data: ['wt', 'p']"},
        ValidationCase{"rep column missing", reps({"rw1", "rw2", "rw4"}), {.rep_wgts = rw("rw", 4)}, Kind::Value,
                       "Design references columns not found in data: ['rw3']"},
        ValidationCase{"extra column under prefix", reps({"rw1", "rw2", "rw3", "rw4", "rw_total"}),
                       {.rep_wgts = rw("rw", 4)}, Kind::Value,
                       "RepWeights.n_reps (4) does not match number of columns found (5)."},
        ValidationCase{"weight counted under prefix", reps({"w1", "w2", "wgt"}), {.wgt = "wgt", .rep_wgts = rw("w", 2)},
                       Kind::Value, "RepWeights.n_reps (2) does not match number of columns found (3)."},
        ValidationCase{"text replicates", reps({"rw1", "rw2", "rw3", "rw4", "rw5"}, true), {.rep_wgts = rw("rw", 5)},
                       Kind::Type,
                       "Replicate weight columns must be numeric; got non-numeric types for: ['rw1', 'rw2', "
                       "'rw3']..."},
        ValidationCase{"flag weight", with(kBase, "w", fr::Column::from_bool({1, 0, 1})), {.wgt = "w"}, Kind::Type,
                       "Weight column 'w' must be numeric."},
        ValidationCase{"text weight", with(kBase, "w", fr::Column::from_strings({"1", "2", "3"})), {.wgt = "w"},
                       Kind::Type, "Weight column 'w' must be numeric."},
        ValidationCase{"float32 weight",
                       with(kBase, "w", fr::Column(fr::DataType::Float32(), std::vector<float>{1, 2, 3})),
                       {.wgt = "w"}, Kind::None, ""},
        ValidationCase{"uint8 weight",
                       with(kBase, "w", fr::Column(fr::DataType::UInt8(), std::vector<std::uint8_t>{1, 2, 3})),
                       {.wgt = "w"}, Kind::None, ""},
        ValidationCase{"text prob", with(kBase, "p", fr::Column::from_strings({"a", "b", "c"})), {.prob = "p"},
                       Kind::Type, "'prob' column 'p' must be numeric."},
        ValidationCase{"text mos", with(kBase, "m", fr::Column::from_strings({"a", "b", "c"})), {.mos = "m"},
                       Kind::Type, "'mos' column 'm' must be numeric."},
        ValidationCase{"real hits", with(kBase, "k", fr::Column::from_double({1.0, 2.0, 1.0})), {.hit = "k"},
                       Kind::Type, "'hit' column 'k' must be an integer dtype."},
        ValidationCase{"int16 hits",
                       with(kBase, "k", fr::Column(fr::DataType::Int16(), std::vector<std::int16_t>{1, 2, 1})),
                       {.hit = "k"}, Kind::None, ""},
        ValidationCase{"repeated row index", with(kBase, "id", fr::Column::from_int64({1, 2, 1})),
                       {.row_index = "id"}, Kind::Value, "row_index must be unique."},
        ValidationCase{"null before repeat", with(kBase, "id", fr::Column::from_optional_int64({1, std::nullopt, 1})),
                       {.row_index = "id"}, Kind::Value, "row_index contains nulls."},
        ValidationCase{"NaN row index",
                       with(kBase, "id", fr::Column::from_double({1.0, std::numeric_limits<double>::quiet_NaN(), 2.0})),
                       {.row_index = "id"}, Kind::Value, "row_index contains nulls."},
        ValidationCase{"row index only", kBase, {}, Kind::None, ""},
        ValidationCase{"no rows", kBase.head(0), {.wgt = "y"}, Kind::None, ""}));

TEST(LabelAndRepWeightChecks, NameWhatIsMissing) {
  // The gap at rw2 is deliberate: the last assertion below depends on it.
  const Sample s(reps({"rw1", "rw3"}));
  EXPECT_NO_THROW(oru::detail::internals(s)._check_labels_against_df(LabelMap{}));
  // A label for oru_row_index is accepted although the frame given to Sample has no such column.
  EXPECT_NO_THROW(
      oru::detail::internals(s)._check_labels_against_df(LabelMap{{"oru_row_index", questionnaire::Label("Row")}}));
  // The unknown names come out in the order given, zz before aa, not sorted, and the known column
  // y is left out.
  EXPECT_EQ(
      message_of<ValueError>([&] {
        oru::detail::internals(s)._check_labels_against_df(LabelMap{
            {"zz", questionnaire::Label("Z")}, {"y", questionnaire::Label("Y")}, {"aa", questionnaire::Label("A")}});
      }),
      "Labels refer to unknown columns: ['zz', 'aa']");
  // Without replicate weights there is nothing to look for, so nullopt passes.
  EXPECT_NO_THROW(oru::detail::internals(s)._check_rep_wgts_against_df(std::nullopt));
  // A count of 3 expands to rw1, rw2 and rw3, of which the frame lacks rw2.
  EXPECT_EQ(message_of<ValueError>([&] { oru::detail::internals(s)._check_rep_wgts_against_df(rw("rw", 3)); }),
            "Replicate weight columns not in data: ['rw2']");
}

}  // namespace
}  // namespace oru::sample_test
