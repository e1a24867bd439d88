// Renaming columns with the labels and the design following in one step.
#include <gtest/gtest.h>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/frame/errors.hpp"
#include "wrangling/wrangling_steps.hpp"

namespace oru::wrangling_test {
namespace {

using questionnaire::Label;

// Builds a small survey sample with a full design, renames columns through the wrangling step, and
// checks the table, the labels and the design together. The refusal tests take a snapshot first
// and compare the sample with it afterwards, so a rename that throws must leave no partial change
// behind. The last tests call the relabelling and design helpers directly, which reaches cases the
// public step would refuse earlier, such as renaming replicate weights.
fr::DataFrame survey() {
  return table(R"({"region": ["n", "n", "s", "s"], "district": ["a", "b", "c", "d"], "cluster": [1, 2, 3, 4],
                  "w": [1.0, 2.0, 1.5, 2.5], "N": [10, 10, 20, 20], "a": [1, 2, 3, 4], "b": [5, 6, 7, 8],
                  "rw1": [1.0, 1.0, 1.0, 1.0], "rw2": [1.0, 1.0, 1.0, 1.0]})");
}

// Two stratum columns make the stratum a list of names, and labels on "a" and "b" give the label
// map a known order. The replicate design covers "rw1" and "rw2", so those columns count as in use
// by the design.
Sample design_sample(bool wr = true) {
  Design d({.stratum = std::vector<std::string>{"region", "district"},
            .wgt = "w",
            .psu = "cluster",
            .pop_size = "N",
            .wr = wr});
  d = d.update_rep_weights({.method = EstMethod::JACKKNIFE, .prefix = "rw", .n_reps = 2});
  Sample s(survey(), d);
  s.wrangling().apply_labels(ColumnsArg({"a", "b"}), ColumnsArg({"A", "B"}));
  return s;
}

TEST(Rename, EmptyMappingChangesNothing) {
  Sample s = design_sample();
  const Snapshot before = snap(s);
  EXPECT_EQ(&s.wrangling().rename_columns({}), &s);
  expect_unchanged(s, before);
}

TEST(Rename, TableLabelsAndDesignMoveTogether) {
  Sample s = design_sample();
  s.wrangling().rename_columns({{"district", "dist"}, {"w", "weight"}, {"N", "pop"}, {"a", "c"}});
  // Renamed columns keep their positions: "dist" stands where "district" stood, and the two key
  // columns stay at the end.
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), (Names{"oru_row_index", "region", "dist", "cluster", "weight",
                                                                "pop", "c", "b", "rw1", "rw2", kStratumKey, kPsuKey}));
  const Design& d = oru::detail::internals(s)._design();
  EXPECT_EQ(d.stratum(), NameSpec(std::vector<std::string>{"region", "dist"}));
  EXPECT_EQ(d.wgt(), std::optional<std::string>("weight"));
  EXPECT_EQ(d.pop_size(), std::optional<std::string>("pop"));
  EXPECT_TRUE(d.wr());
  ASSERT_TRUE(d.rep_wgts());
  EXPECT_EQ(d.rep_wgts()->prefix(), "rw");
  EXPECT_EQ(oru::detail::internals(s)._labels()->keys(), (Names{"c", "b"}));
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("c").label(), "A");
  // Key columns are named after the roles: untouched.
  EXPECT_EQ(oru::detail::internals(s)._internal_design().stratum, std::optional<std::string>(kStratumKey));
  EXPECT_TRUE(oru::detail::internals(s)._data().has_column(kStratumKey));
}

// The mapping applies as a whole. Done one pair at a time, x to y would collide with the y that is
// still there.
TEST(Rename, SwapExchangesColumnsLabelsAndRoles) {
  Sample s(table(R"({"x": [1, 2], "y": [3.0, 4.0]})"), Design({.wgt = "y"}));
  s.wrangling().apply_labels(ColumnsArg({"x", "y"}), ColumnsArg({"X", "Y"}));
  s.wrangling().rename_columns({{"x", "y"}, {"y", "x"}});
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), (Names{"oru_row_index", "y", "x"}));
  // The values 3.0 and 4.0 began under "y", so the weight role must now point to "x" to keep
  // reading the same data.
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "x"), (Names{"3.0", "4.0"}));
  EXPECT_EQ(oru::detail::internals(s)._design().wgt(), std::optional<std::string>("x"));
  EXPECT_EQ(oru::detail::internals(s)._labels()->keys(), (Names{"y", "x"}));
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("y").label(), "X");
}

// A stratum given as one plain name must not come back as a list of one, since the comparison is
// with the plain form.
TEST(Rename, SingleStratumNameStaysSingle) {
  Sample s(table(R"({"region": ["a", "b"], "y": [1, 2]})"), Design({.stratum = "region"}));
  s.wrangling().rename_columns({{"region", "reg"}});
  EXPECT_EQ(oru::detail::internals(s)._design().stratum(), NameSpec("reg"));
  // A rename of a column no design field names still gives an equal design.
  s.wrangling().rename_columns({{"y", "yy"}});
  EXPECT_EQ(oru::detail::internals(s)._design().stratum(), NameSpec("reg"));
}

TEST(Rename, RefusalsLeaveTheSampleUnchanged) {
  const std::string reserved = "Forbidden: ['oru_number_of_hits', 'oru_prob_selection', 'oru_row_index', "
                               "'oru_sample_weight']";
  struct Case {
    std::string name;
    ew::Renames renames;
    std::string detail;
  };
  const std::vector<Case> cases{
      {"row index", {{"oru_row_index", "rid"}}, reserved},
      {"onto a reserved name", {{"a", "oru_sample_weight"}}, reserved},
      {"reserved onto itself", {{"oru_prob_selection", "oru_prob_selection"}}, reserved},
      {"replicate weight", {{"rw1", "r1"}, {"a", "aa"}}, "Forbidden: ['rw1']"},
      {"key column", {{kPsuKey, "k"}}, "Forbidden: ['" + kPsuKey + "']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = design_sample();
    const Snapshot before = snap(s);
    const auto err = error_of<MethodError>([&] { s.wrangling().rename_columns(c.renames); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), "RENAME_FORBIDDEN");
    EXPECT_EQ(err->title(), "Reserved column names cannot be renamed");
    EXPECT_EQ(err->detail(), c.detail);
    EXPECT_EQ(err->where(), "wrangling.rename_columns");
    EXPECT_FALSE(err->hint());
    expect_unchanged(s, before);
  }
}

TEST(Rename, EngineChecksPassUnwrapped) {
  Sample s = design_sample();
  const Snapshot before = snap(s);
  // Just the missing sources are reported, in mapping order; "a" exists and is left out.
  EXPECT_EQ(message_of<KeyError>([&] { s.wrangling().rename_columns({{"a", "aa"}, {"nope", "x"}, {"q", "r"}}); }),
            "Columns not found: ['nope', 'q']");
  EXPECT_EQ(message_of<ValueError>([&] { s.wrangling().rename_columns({{"a", "x"}, {"b", "x"}}); }),
            "Duplicate destination names in renames: ['x', 'x']");
  // Calls the engine function directly with "a" as the source of two pairs.
  EXPECT_EQ(message_of<ValueError>([&] {
              (void)ew::_rename(oru::detail::internals(s)._data(), {{"a", "x"}, {"a", "y"}});
            }),
            "Duplicate source column in renames mapping");
  expect_unchanged(s, before);
}

// Unlike in the swap, "b" is not renamed away here, so the new name meets a column that stays. The
// frame's own error is kept as the cause.
TEST(Rename, CollisionWithAKeptColumnIsWrapped) {
  Sample s = design_sample();
  const Snapshot before = snap(s);
  const auto err = error_of<MethodError>([&] { s.wrangling().rename_columns({{"a", "b"}}); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), "RENAME_FAILED");
  EXPECT_EQ(err->title(), "Rename failed");
  EXPECT_EQ(err->where(), "wrangling.rename_columns");
  EXPECT_EQ(err->detail(), "duplicate column name: 'b'");
  EXPECT_THROW(std::rethrow_exception(err->cause()), frame::DuplicateColumn);
  expect_unchanged(s, before);
}

// The new weight name is rejected with a ValueError, and the table and labels must not have moved
// ahead of the design by then.
TEST(Rename, DesignThatRefusesTheNewNameLeavesNothingRenamed) {
  Sample s = design_sample();
  const Snapshot before = snap(s);
  EXPECT_THROW(s.wrangling().rename_columns({{"w", ""}}), ValueError);
  expect_unchanged(s, before);
}

TEST(Rename, LabelReKeying) {
  LabelMap labels{{"a", Label("A")}, {"b", Label("B")}};
  EXPECT_EQ(ew::_update_label_keys(&labels, {{"a", "c"}})->keys(), (Names{"c", "b"}));
  // A key written twice keeps its first place and the later label.
  const auto twice = ew::_update_label_keys(&labels, {{"a", "b"}});
  // "A" is written under "b" first, then the entry already called "b" overwrites it with "B". This
  // also needs the earlier call to have left the input map alone, or "a" would no longer be in it.
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->keys(), (Names{"b"}));
  EXPECT_EQ(twice->at("b").label(), "B");
  EXPECT_FALSE(ew::_update_label_keys(nullptr, {{"a", "c"}}));
}

TEST(Rename, ReplicateColumnsFollowANewPrefix) {
  Design d({.wgt = "w"});
  d = d.update_rep_weights({.method = EstMethod::BOOTSTRAP, .prefix = "rw", .n_reps = 2});
  // Both replicate columns move to the shared prefix "b" with numbers 1 and 2, so they still form
  // a set.
  const Design moved = _design_with_renamed_columns(d, {{"rw1", "b1"}, {"rw2", "b2"}});
  ASSERT_TRUE(moved.rep_wgts());
  EXPECT_EQ(moved.rep_wgts()->columns(), (Names{"b1", "b2"}));
  // Moving one column alone leaves "x" beside "rw2", which no single prefix can describe.
  EXPECT_THROW((void)_design_with_renamed_columns(d, {{"rw1", "x"}}), ValueError);
  EXPECT_EQ(_design_with_renamed_columns(d, {{"q", "r"}}).rep_wgts(), d.rep_wgts());
}

}  // namespace
}  // namespace oru::wrangling_test
