// Keeping and removing columns: the protected design columns, forced drops
// and the design clean-up that follows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/core/design_changes.hpp"
#include "wrangling/wrangling_access.hpp"
#include "oru/frame/errors.hpp"

namespace oru::wrangling_test {
namespace {

// region and district form a two-name stratum; cluster the PSU; w the weight;
// N the population size; y and z are the caller's own columns.
fr::DataFrame three_replicate_survey() {
  // Each row has its own cluster, and the region and district pairs split the rows two and two:
  // (n, a) for the first pair, (s, c) for the second. The rw columns must stay numbered from 1 to
  // 3, because design_sample asks for three replicates under the prefix "rw".
  return table(R"({"region": ["n", "n", "s", "s"], "district": ["a", "a", "c", "c"], "cluster": [1, 2, 3, 4],
                  "w": [1.0, 2.0, 1.5, 2.5], "N": [10, 10, 20, 20], "y": [1, 2, 3, 4], "z": [5, 6, 7, 8],
                  "rw1": [1.0, 1.0, 1.0, 1.0], "rw2": [1.0, 1.0, 1.0, 1.0], "rw3": [1.0, 1.0, 1.0, 1.0]})");
}

// The sample's table ends up with 13 columns: the ten given here plus oru_row_index, the stratum
// key and the PSU key. Those three are protected like the columns the design names, so y and z
// alone can go without force. Tests change the sample in place, hence a fresh one for each case.
Sample design_sample() {
  Design d({.stratum = std::vector<std::string>{"region", "district"}, .wgt = "w", .psu = "cluster", .pop_size = "N"});
  // The updated design comes back as the result, so it has to be assigned to d again for the
  // replicate weights to reach the sample.
  d = d.update_rep_weights({.method = EstMethod::BOOTSTRAP, .prefix = "rw", .n_reps = 3});
  return Sample(three_replicate_survey(), d);
}

// A sample built without any design still refers to its row index, so even a plain table has one
// protected column. The refused call and the forced one run on the same sample, which works only
// because the refusal changes nothing.
TEST(KeepRemove, RowIndexOnlyDesignProtectsTheRowIndex) {
  Sample s(table(R"({"y": [1, 2], "z": [3, 4], "q": [5, 6]})"));
  const Snapshot before = snap(s);
  const auto err = error_of<MethodError>([&] { (void)s.wrangling().keep_columns({"y", "z"}); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), "KEEP_DROPS_PROTECTED");
  EXPECT_EQ(err->title(), "Keeping these columns would remove design-referenced columns");
  // q would be dropped as well, but the detail lists just the columns that the design refers to.
  EXPECT_EQ(err->detail(), "oru_row_index");
  EXPECT_EQ(err->where(), "wrangling.keep_columns");
  EXPECT_EQ(err->hint(), "Pass force=True to proceed; the design will be cleaned automatically.");
  expect_unchanged(s, before);

  // The names are given in the opposite order to the table, so the column check below shows that
  // the caller's order decides the result.
  Sample& out = s.wrangling().keep_columns({"z", "y"}, {.force = true});
  EXPECT_EQ(&out, &s);
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), (Names{"z", "y"}));
  EXPECT_FALSE(oru::detail::internals(s)._design().row_index().has_value());
}

// A name that is no column is reported as such, before (and instead of) the
// design columns that keeping the others would drop.
TEST(KeepRemove, KeepingAnUnknownColumnNamesIt) {
  // Without force this call would also drop protected columns. Getting ColumnNotFound in both
  // rounds shows that names are checked first, as error_of catches only the type asked for and a
  // MethodError would escape and fail the test.
  for (const bool force : {false, true}) {
    Sample s = design_sample();
    const Snapshot before = snap(s);
    const auto err = error_of<frame::ColumnNotFound>(
        [&] { (void)s.wrangling().keep_columns({"y", "nope", "Z"}, {.force = force}); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->column(), "nope");
    EXPECT_STREQ(err->what(), "column not found: 'nope'");
    expect_unchanged(s, before);
  }
}

// An empty argument and "*" both stand for the whole table. expect_unchanged compares the column
// list too, so these two calls must not even reorder it.
TEST(KeepRemove, EveryColumnKeptInOrderWithoutCleanUp) {
  for (const ColumnsArg& all : {ColumnsArg(), ColumnsArg("*")}) {
    Sample s = design_sample();
    const Snapshot before = snap(s);
    s.wrangling().keep_columns(all);
    expect_unchanged(s, before);
  }
  Sample s = design_sample();
  // Twelve of the 13 columns are listed and z is left out. As z is not protected, no force is
  // needed and the design has to come through untouched, even with the replicate weights in
  // reverse order.
  Names order{"oru_row_index", kStratumKey, kPsuKey,    "rw3",    "rw2", "rw1", "N",
              "cluster",       "w",         "district", "region", "y"};
  s.wrangling().keep_columns(order);
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), order);
  // The sample was modified in place, so the reference design is taken from a newly built sample.
  EXPECT_EQ(oru::detail::internals(s)._design(), oru::detail::internals(design_sample())._design());
}

TEST(KeepRemove, RefusalsListTheBlockedColumns) {
  struct Case {
    ColumnsArg columns;
    std::string detail;
  };
  // With "*" the detail names everything protected and skips y and z. A blocked name is repeated
  // as often as it was asked for, so w, y, w gives "w, w". The key columns are blocked on their
  // own account, although the caller's design never names them.
  const std::vector<Case> cases{
      {ColumnsArg("*"),
       "oru_row_index, region, district, cluster, w, N, rw1, rw2, rw3, " + kStratumKey + ", " + kPsuKey},
      {ColumnsArg({"w", "y", "w"}), "w, w"},
      {ColumnsArg({"z", kPsuKey}), kPsuKey},
  };
  for (const Case& c : cases) {
    Sample s = design_sample();
    const Snapshot before = snap(s);
    const auto err = error_of<MethodError>([&] { (void)s.wrangling().remove_columns(c.columns); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), "DROP_PROTECTED_COLUMNS");
    EXPECT_EQ(err->title(), "Cannot remove design-referenced columns");
    EXPECT_EQ(err->detail(), c.detail);
    EXPECT_EQ(err->where(), "wrangling.remove_columns");
    EXPECT_EQ(err->hint(), "Pass force=True to drop them and automatically clean the design.");
    // The refusal covers the request as a whole: in the second case y could have been dropped on
    // its own, yet it stays because w is blocked.
    expect_unchanged(s, before);
  }
}

TEST(KeepRemove, RemovingAnUnreferencedColumnChangesOnlyTheTable) {
  Sample s = design_sample();
  // z gets a label first, so that the end of the test can show what becomes of the label once the
  // column is gone.
  s.wrangling().apply_labels("z", "Zed");
  const Snapshot before = snap(s);
  s.wrangling().remove_columns("z", {.force = true});
  EXPECT_FALSE(oru::detail::internals(s)._data().has_column("z"));
  EXPECT_EQ(oru::detail::internals(s)._data().width(), before.data.width() - 1);
  EXPECT_EQ(oru::detail::internals(s)._design(), before.design);
  EXPECT_EQ(oru::detail::internals(s)._internal_design(), before.internal);
  ASSERT_NE(oru::detail::internals(s)._labels(), nullptr);
  // Removing a column does not remove its label record; the entry for z outlives the column.
  EXPECT_TRUE(oru::detail::internals(s)._labels()->contains("z"));
}

// Each case drops one part of the design and states every expected reference, so a clean-up that
// clears too much fails as surely as one that clears too little.
TEST(KeepRemove, ForcedDropsClearTheDesignReferences) {
  struct Case {
    std::string name;
    Names remove;
    NameSpec stratum;
    std::optional<std::string> wgt;
    std::optional<std::string> pop_size;
    NameSpec psu;
    bool stratum_key;
  };
  const NameSpec both(std::vector<std::string>{"region", "district"});
  // A stratum of several names loses only the names that are gone: dropping district leaves a
  // one-name list with region, and dropping both leaves an empty NameSpec. A single reference such
  // as the weight is unset.
  const std::vector<Case> cases{
      {"one tuple member", {"district"}, NameSpec(std::vector<std::string>{"region"}), "w", "N", "cluster", true},
      {"whole tuple", {"region", "district"}, NameSpec(), "w", "N", "cluster", true},
      {"weight", {"w"}, both, std::nullopt, "N", "cluster", true},
      {"population size", {"N"}, both, "w", std::nullopt, "cluster", true},
      {"psu", {"cluster"}, both, "w", "N", NameSpec(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = design_sample();
    s.wrangling().remove_columns(c.remove, {.force = true});
    // The reference is bound after the removal, so it reads the design that the clean-up left
    // behind.
    const Design& d = oru::detail::internals(s)._design();
    EXPECT_EQ(d.stratum(), c.stratum);
    EXPECT_EQ(d.wgt(), c.wgt);
    EXPECT_EQ(d.pop_size(), c.pop_size);
    EXPECT_EQ(d.psu(), c.psu);
    EXPECT_EQ(d.row_index(), std::optional<std::string>("oru_row_index"));
    // The key columns are judged on their own.
    EXPECT_EQ(oru::detail::internals(s)._internal_design().stratum.has_value(), c.stratum_key);
    // Dropping region or district does not touch the key column built from them. It is still in
    // the table, so its entry in the internal design stays valid.
    EXPECT_TRUE(oru::detail::internals(s)._data().has_column(kStratumKey));
    ASSERT_TRUE(d.rep_wgts().has_value());
    // None of the cases removes an rw column, so the replicate weights must keep their full count.
    EXPECT_EQ(d.rep_wgts()->n_reps(), 3);
  }
}

TEST(KeepRemove, ForcedKeepWithoutTheKeyColumnUnsetsOnlyItsEntry) {
  Sample s = design_sample();
  Names keep = oru::detail::internals(s)._data().columns();
  // The find has to succeed, since erasing the end iterator is undefined; design_sample guarantees
  // the stratum key column by having a stratum.
  keep.erase(std::find(keep.begin(), keep.end(), kStratumKey));
  // Force is needed although every column the caller named is kept, because the key column is
  // itself protected.
  s.wrangling().keep_columns(keep, {.force = true});
  EXPECT_FALSE(oru::detail::internals(s)._internal_design().stratum.has_value());
  EXPECT_EQ(oru::detail::internals(s)._internal_design().psu, std::optional<std::string>(kPsuKey));
  // Losing the key column does not reach back to the names it was built from: region and district
  // are still in the table and remain the stratum.
  EXPECT_EQ(oru::detail::internals(s)._design().stratum(), NameSpec(std::vector<std::string>{"region", "district"}));
}

// The replicate weights are one reference to a set of columns. Dropping the whole set clears it,
// while dropping a part is an error that force cannot override.
TEST(KeepRemove, ReplicateWeightsGoWhollyOrNotAtAll) {
  Sample s = design_sample();
  s.wrangling().remove_columns({"rw1", "rw2", "rw3"}, {.force = true});
  EXPECT_FALSE(oru::detail::internals(s)._design().rep_wgts().has_value());

  // Some but not all replicate columns: refused, forced or not, before anything changes.
  struct Case {
    std::string name;
    std::function<void(Sample&)> call;
    std::string code;
  };
  // The same request for rw2 fails with different codes: unforced it stops at the protection
  // check, and only with force does it reach the check for a partial set. The keep case lists
  // every other protected column, so the loss of rw2 and rw3 is the sole reason to refuse.
  const std::vector<Case> cases{
      {"remove forced", [](Sample& x) { x.wrangling().remove_columns("rw2", {.force = true}); },
       "PARTIAL_REP_WEIGHTS"},
      {"remove", [](Sample& x) { x.wrangling().remove_columns("rw2"); }, "DROP_PROTECTED_COLUMNS"},
      {"keep forced",
       [](Sample& x) {
         x.wrangling().keep_columns({"oru_row_index", "region", "district", "cluster", "w", "N", "rw1", kStratumKey,
                                     kPsuKey},
                                    {.force = true});
       },
       "PARTIAL_REP_WEIGHTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample t = design_sample();
    const Snapshot before = snap(t);
    const auto err = error_of<MethodError>([&] { c.call(t); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), c.code);
    expect_unchanged(t, before);
  }
  Sample t = design_sample();
  // The names are requested as rw3, rw1 but reported as rw1, rw3, so this detail does not follow
  // the order of the request.
  const auto err = error_of<MethodError>([&] { t.wrangling().remove_columns({"rw3", "rw1"}, {.force = true}); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->detail(), "rw1, rw3");
  EXPECT_EQ(err->where(), "wrangling.remove_columns");
}

// y exists and is listed before the unknown name, so an implementation that worked through the
// names one at a time would already have dropped it. One snapshot serves both calls, as neither
// may change anything.
TEST(KeepRemove, UnknownColumnFailsInTheEngine) {
  Sample s = design_sample();
  const Snapshot before = snap(s);
  EXPECT_THROW(s.wrangling().remove_columns({"y", "nope"}), frame::ColumnNotFound);
  EXPECT_THROW(s.wrangling().keep_columns({"y", "nope"}, {.force = true}), frame::ColumnNotFound);
  expect_unchanged(s, before);
}

TEST(KeepRemove, AbsentDesignReferenceIsNotProtectedAndIsClearedByACleanUp) {
  Sample s = design_sample();
  // A design that names a column the table lacks (mos).
  oru::detail::internals(s)._set_design(oru::detail::internals(s)._design().update({.mos = "size"}));
  // Only references that are also columns of the table count as required, so "size" is left out
  // although the design names it.
  EXPECT_EQ(detail::WranglingAccess::_required_columns(s.wrangling()).count("size"), 0U);
  s.wrangling().remove_columns("y");  // nothing protected: no clean-up
  EXPECT_EQ(oru::detail::internals(s)._design().mos(), std::optional<std::string>("size"));
  // w is protected, so the forced drop starts a clean-up. That pass checks all references and
  // clears the stale mos as well, although this call never mentioned it.
  s.wrangling().remove_columns("w", {.force = true});
  EXPECT_FALSE(oru::detail::internals(s)._design().mos().has_value());
  EXPECT_FALSE(oru::detail::internals(s)._design().wgt().has_value());
}

TEST(KeepRemove, AutoCleanDesignJudgesEveryReference) {
  Sample s = design_sample();
  // The two references fail in different ways: mos names only a missing column, while ssu mixes a
  // missing name with one that exists.
  oru::detail::internals(s)._set_design(
      oru::detail::internals(s)._design().update({.mos = "size", .ssu = std::vector<std::string>{"gone", "cluster"}}));
  oru::detail::internals(s)._set_internal_design({.stratum = kStratumKey, .psu = kPsuKey, .ssu = "ssu_key_gone"});
  // The clean-up is called directly, with no column removed beforehand, so each reference is
  // judged purely against the columns now in the table.
  detail::WranglingAccess::_auto_clean_design(s.wrangling());
  EXPECT_FALSE(oru::detail::internals(s)._design().mos().has_value());
  // Only "gone" is taken out of the list. That cluster is also the PSU does not matter here.
  EXPECT_EQ(oru::detail::internals(s)._design().ssu(), NameSpec(std::vector<std::string>{"cluster"}));
  EXPECT_EQ(oru::detail::internals(s)._design().wgt(), std::optional<std::string>("w"));
  EXPECT_FALSE(oru::detail::internals(s)._internal_design().ssu.has_value());
  EXPECT_EQ(oru::detail::internals(s)._internal_design().psu, std::optional<std::string>(kPsuKey));
  EXPECT_TRUE(oru::detail::internals(s)._design().rep_wgts().has_value());
}

TEST(KeepRemove, ForceWithoutProtectedColumnsRunsNoCleanUp) {
  Sample s = design_sample();
  // The dangling mos serves as a marker: any clean-up would clear it, so finding it afterwards
  // proves that none ran.
  oru::detail::internals(s)._set_design(oru::detail::internals(s)._design().update({.mos = "size"}));
  s.wrangling().remove_columns("z", {.force = true});
  EXPECT_EQ(oru::detail::internals(s)._design().mos(), std::optional<std::string>("size"));
}

}  // namespace
}  // namespace oru::wrangling_test
