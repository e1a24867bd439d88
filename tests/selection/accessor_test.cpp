// The selection accessor: the simple random and PPS roads through Sample::sampling().
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "engine/sampling/srs.hpp"
#include "oru/core/accessors.hpp"
#include "oru/core/constants.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/selection/base.hpp"
#include "selection/selection_access.hpp"
#include "fixtures.hpp"

namespace {

namespace fr = oru::frame;
using oru::Design;
using oru::Sample;
using oru::SampleSize;
using oru::Selection;
using oru::detail::SelectionAccess;

using oru_selection_test::error_of;

// 12 rows: region A (rows 0–5) and B (6–11); sex alternating M, F; sizes 1 … 12.
fr::DataFrame frame12() {
  // The sizes add up to 21 in region A and 57 in B, and each pairing of region and sex has three
  // rows. Expected probabilities below rest on these numbers, such as 1/3 for one row per pairing,
  // so a changed row changes them too. Each call builds a new frame.
  return fr::DataFrame::from_json(R"({
    "id":     [10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21],
    "region": ["A", "A", "A", "A", "A", "A", "B", "B", "B", "B", "B", "B"],
    "sex":    ["M", "F", "M", "F", "M", "F", "M", "F", "M", "F", "M", "F"],
    "size":   [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
    "y":      [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5]
  })");
}

// Reads the data the sample holds now, so a call after a selection sees just the kept rows.
// Whole-number columns come back as doubles too; a test that cares about the stored type has to
// check dtype itself.
std::vector<double> doubles(const Sample& s, const std::string& col) {
  return oru::detail::internals(s)._data().to_doubles(col);
}

std::vector<std::string> texts(const Sample& s, const std::string& col) {
  std::vector<std::string> out;
  // A missing value comes out as the text None and not as an error, which the test for dropped
  // nulls makes use of.
  for (const auto& v : oru::detail::internals(s)._data().to_values(col)) out.push_back(v.str());
  return out;
}

TEST(SelectionSrs, ReturnsTheSameSampleWithOutputColumnsAndDesign) {
  Sample s(frame12());
  // Read after the sample is built, so the row index that a new sample already has is included.
  // The expected list is then these columns followed by the three that a selection adds.
  const auto before = oru::detail::internals(s)._data().columns();
  Sample& out = s.sampling().srs(4, {.rstate = 1});
  // The selection changes the sample in place and returns a reference to it. A caller who needs
  // the full data afterwards has to keep a copy.
  EXPECT_EQ(&out, &s);
  ASSERT_EQ(s.n_records(), 4U);
  auto cols = oru::detail::internals(s)._data().columns();
  std::vector<std::string> expected = before;
  expected.insert(expected.end(), {"oru_prob_selection", "oru_number_of_hits", "oru_sample_weight"});
  EXPECT_EQ(cols, expected);
  // Four of 12 rows gives each row the probability 4/12, and the weight is its inverse, 12/4 = 3.
  // Without replacement each kept row counts as one hit.
  for (const double p : doubles(s, "oru_prob_selection")) EXPECT_DOUBLE_EQ(p, 4.0 / 12.0);
  for (const double w : doubles(s, "oru_sample_weight")) EXPECT_DOUBLE_EQ(w, 3.0);
  for (const double h : doubles(s, "oru_number_of_hits")) EXPECT_EQ(h, 1.0);
  EXPECT_EQ(oru::detail::internals(s)._data().column("oru_number_of_hits").dtype(), fr::DataType::Int64());
  EXPECT_EQ(s.design().prob(), "oru_prob_selection");
  EXPECT_EQ(s.design().wgt(), "oru_sample_weight");
  EXPECT_EQ(s.design().hit(), "oru_number_of_hits");
  EXPECT_EQ(s.design().row_index(), "oru_row_index");
  EXPECT_FALSE(s.design().wr());
  // Kept rows in their earlier order.
  const auto ids = doubles(s, "id");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // A size of zero is a valid request: no rows remain, but the output columns and the design names
  // are still set, so later code can rely on them.
  Sample none(frame12());
  none.sampling().srs(0);
  EXPECT_EQ(none.n_records(), 0U);
  EXPECT_TRUE(oru::detail::internals(none)._data().has_column("oru_sample_weight"));
  EXPECT_EQ(none.design().wgt(), "oru_sample_weight");
}

TEST(SelectionSrs, GroupsFromStrataAndBy) {
  Sample s(frame12(), Design({.stratum = "region"}));
  // The size is per group and not in total. Groups are the pairings of stratum and by column, here
  // 2 regions times 2 sexes, so a size of 1 keeps 4 rows, each drawn from 3.
  s.sampling().srs(1, {.by = "sex", .rstate = 3});
  ASSERT_EQ(s.n_records(), 4U);
  std::set<std::string> groups;
  const auto region = texts(s, "region");
  const auto sex = texts(s, "sex");
  for (std::size_t i = 0; i < region.size(); ++i) groups.insert(region[i] + sex[i]);
  EXPECT_EQ(groups, (std::set<std::string>{"AF", "AM", "BF", "BM"}));
  for (const double p : doubles(s, "oru_prob_selection")) EXPECT_DOUBLE_EQ(p, 1.0 / 3.0);

  // A size equal to the group keeps it whole, with probability 1.
  Sample whole(frame12(), Design({.stratum = "region"}));
  // The mapping names region A only. Region B then has size 0 and disappears, while 6 of 6 keeps
  // all of A with probability 1 and weight 1.
  whole.sampling().srs(SampleSize::of({{"A", 6}}), {.rstate = 3});
  EXPECT_EQ(texts(whole, "region"), std::vector<std::string>(6, "A"));
  for (const double w : doubles(whole, "oru_sample_weight")) EXPECT_EQ(w, 1.0);
}

TEST(SelectionSrs, SizeMappingsByGroupByLevelOrStratum) {
  struct Case {
    SampleSize n;
    std::map<std::string, int> per_group;  // region + sex → rows kept
  };
  // The first key is a level of the by column and applies in both regions. The second is a stratum
  // and applies to both sexes. The last mapping uses the full group keys and reaches just the
  // groups it names. In each case the size is given to each matching group in full, not divided
  // among them.
  const std::vector<Case> cases{
      {SampleSize::of({{"M", 2}}), {{"AM", 2}, {"BM", 2}}},
      {SampleSize::of({{"B", 2}}), {{"BM", 2}, {"BF", 2}}},
      {SampleSize::of({{"A__by__F", 1}, {"B__by__M", 3}}), {{"AF", 1}, {"BM", 3}}},
  };
  for (const auto& c : cases) {
    Sample s(frame12(), Design({.stratum = "region"}));
    s.sampling().srs(c.n, {.by = "sex", .rstate = 4});
    // A group with no kept rows never gets a key here, so the comparison also fails if rows of an
    // unnamed group stay in the sample.
    std::map<std::string, int> got;
    const auto region = texts(s, "region");
    const auto sex = texts(s, "sex");
    for (std::size_t i = 0; i < region.size(); ++i) ++got[region[i] + sex[i]];
    EXPECT_EQ(got, c.per_group);
  }
}

TEST(SelectionSrs, WithReplacementRecordsHitsAndFlag) {
  Sample s(frame12());
  // With replacement 30 draws from 12 rows are allowed. A row drawn several times is kept once
  // with its number of hits, so the hits must add up to 30 while there are at most 12 rows.
  s.sampling().srs(30, {.wr = true, .rstate = 8});
  const auto hits = doubles(s, "oru_number_of_hits");
  double total = 0;
  for (const double h : hits) total += h;
  EXPECT_EQ(total, 30.0);
  // This is the chance of being drawn at least once: 1 minus the chance of being missed 30 times,
  // 1 - (11/12)^30, or about 0.93. It is not the expected number of hits, 30/12.
  for (const double p : doubles(s, "oru_prob_selection")) EXPECT_DOUBLE_EQ(p, 1.0 - std::pow(1.0 - 1.0 / 12.0, 30));
  EXPECT_TRUE(s.design().wr());
  // A later selection without replacement must set the flag back to false, so the flag describes
  // the latest selection and not any earlier one.
  s.sampling().srs(1, {.rstate = 8});
  EXPECT_FALSE(s.design().wr());
}

TEST(SelectionSrs, SeedReproducesTheSelectionAndShuffleKeepsRowOrder) {
  // The seed has to fix the result with and without shuffling. In both cases the kept rows must
  // stand in their earlier order, so shuffling may change which rows are drawn but not how they
  // are arranged.
  for (const bool shuffle : {false, true}) {
    Sample a(frame12());
    Sample b(frame12());
    a.sampling().srs(5, {.shuffle = shuffle, .rstate = 21});
    b.sampling().srs(5, {.shuffle = shuffle, .rstate = 21});
    EXPECT_EQ(doubles(a, "id"), doubles(b, "id"));
    const auto ids = doubles(a, "id");
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  }
  // Unseeded selections differ (5 of 200: a repeat is practically impossible).
  fr::DataFrame big = fr::DataFrame({fr::Series("x", fr::Column::from_int64(std::vector<std::int64_t>(200, 1)))});
  Sample u1(big);
  Sample u2(big);
  u1.sampling().srs(5);
  u2.sampling().srs(5);
  EXPECT_NE(doubles(u1, "oru_row_index"), doubles(u2, "oru_row_index"));
}

TEST(SelectionSrs, LaterStageMultipliesTheEarlierProbability) {
  fr::DataFrame df = fr::DataFrame::from_json(R"({
    "g": ["a", "a", "a", "a", "a", "a", "a", "a", "a", "a"],
    "p": [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5]
  })");
  // The design already names p as its probability column, so the selection treats those values as
  // an earlier stage and writes the product back into p. No separate probability column is made.
  Sample s(df, Design({.prob = "p"}));
  s.sampling().srs(2, {.rstate = 2});
  // The stage takes 2 of 10, which is 0.2, and 0.5 · 0.2 = 0.1. The weight is the inverse of the
  // product and not of this stage alone, so it is 10 and not 5.
  for (const double p : doubles(s, "p")) EXPECT_DOUBLE_EQ(p, 0.1);
  for (const double w : doubles(s, "oru_sample_weight")) EXPECT_DOUBLE_EQ(w, 10.0);
  EXPECT_FALSE(oru::detail::internals(s)._data().has_column("oru_prob_selection"));
  // A third stage multiplies again.
  s.sampling().srs(1, {.rstate = 2});
  // One of the two remaining rows is taken, so the 0.1 from before is halved.
  EXPECT_DOUBLE_EQ(doubles(s, "p")[0], 0.05);
}

TEST(SelectionSrs, EarlierProbabilitiesOutsideZeroOneAreRefused) {
  struct Case {
    const char* p;
    const char* got;
  };
  // Zero is refused and one is allowed, since a row that could not have been selected has no
  // finite weight. The first text goes into the JSON as a number, and the second is how the
  // message must print it.
  const std::vector<Case> cases{{"0.0", "0.0"}, {"-0.5", "-0.5"}, {"1.5", "1.5"}};
  for (const auto& c : cases) {
    // Both roads must make the same check and give the same message, so the pair of them runs on
    // identical data.
    for (const bool pps : {false, true}) {
      SCOPED_TRACE(std::string(c.p) + (pps ? " pps" : " srs"));
      Sample s(fr::DataFrame::from_json(std::string(R"({"size": [1, 2, 3, 4], "p": [0.5, 0.5, )") + c.p + ", 0.5]}"),
               Design({.prob = "p", .mos = "size"}));
      // Copies of data and design taken before the call, so the checks below can show that the
      // refused selection changed neither.
      const auto data_before = oru::detail::internals(s)._data();
      const auto design_before = s.design();
      const std::string want =
          std::string("Earlier-stage selection probabilities in 'p' must be in (0, 1]; got ") + c.got + ".";
      EXPECT_EQ(error_of<oru::ValueError>([&] {
                  if (pps)
                    s.sampling().pps_wr(2, {.rstate = 1});
                  else
                    s.sampling().srs(2, {.rstate = 1});
                }),
                want);
      EXPECT_TRUE(oru::detail::internals(s)._data().equals(data_before));
      EXPECT_EQ(s.design(), design_before);
    }
  }
}

TEST(SelectionSrs, MissingValuesFailOrDrop) {
  fr::DataFrame df = fr::DataFrame::from_json(R"({
    "sex": ["M", null, "F", "M", "F", "F"],
    "y":   [1, 2, 3, 4, 5, 6]
  })");
  Sample s(df);
  const auto data_before = oru::detail::internals(s)._data();
  const auto design_before = s.design();
  // The row with the missing sex belongs to no group. By default this is an error naming the
  // column, and the sample stays as it was, which also lets the same sample be used again below.
  EXPECT_EQ(error_of<oru::ValueError>([&] { s.sampling().srs(1, {.by = "sex", .rstate = 1}); }),
            "Missing or invalid values found in required columns; set drop_nulls=True to automatically drop them. "
            "Affected: sex (NULL)");
  EXPECT_TRUE(oru::detail::internals(s)._data().equals(data_before));
  EXPECT_EQ(s.design(), design_before);

  // Dropping the null leaves 2 M and 3 F rows, and taking 2 from each group gives 4 records.
  s.sampling().srs(2, {.by = "sex", .rstate = 1, .drop_nulls = true});
  EXPECT_EQ(s.n_records(), 4U);
  for (const auto& t : texts(s, "sex")) EXPECT_NE(t, "None");
  // N of each group counts only the remaining rows (M: 2, F: 3).
  const auto sex = texts(s, "sex");
  const auto prob = doubles(s, "oru_prob_selection");
  // M gives 2/2 = 1 and F gives 2/3. Had the dropped row counted in any group, one of these would
  // be smaller.
  for (std::size_t i = 0; i < sex.size(); ++i) EXPECT_DOUBLE_EQ(prob[i], sex[i] == "M" ? 1.0 : 2.0 / 3.0);
}

TEST(SelectionSrs, FailuresLeaveTheSampleExactlyAsItWas) {
  Sample s(frame12(), Design({.stratum = "region"}));
  // Removes the row index from the data, and the next line removes it from the design, so a
  // selection has to put it back before it can work. The failures below must then leave no trace
  // of that step either.
  oru::detail::internals(s)._set_data(oru::detail::internals(s)._data().drop({"oru_row_index"}));
  s.set_design(s.design().update({.row_index = oru::unset}));
  const auto data_before = oru::detail::internals(s)._data();
  const auto design_before = s.design();
  struct Case {
    std::string what;
    std::function<void()> f;
  };
  // The first message lists oru_row_index as available although it was removed above, so the
  // column check runs after the index has been added. The comparisons after each call show that
  // the addition is not kept. The value -0.5 is reported as not whole rather than as negative, so
  // the check for whole numbers comes first.
  const std::vector<Case> cases{
      {"missing columns ['zz']; available: ['id', 'oru_row_index', 'region', 'sex', 'size', "
       "'stratum_oru_internal_cols_concatenated', 'y']",
       [&] { s.sampling().srs(1, {.by = "zz"}); }},
      {"Cannot sample more than population size without replacement.", [&] { s.sampling().srs(7, {.rstate = 1}); }},
      {"'n' must be non-negative.", [&] { s.sampling().srs(SampleSize::of({{"A", -1}, {"B", 1}}), {.rstate = 1}); }},
      {"Missing mandatory MOS for PPS sampling. Please update the design!", [&] { s.sampling().pps_sys(1); }},
      // A count is a whole number: 2.5 would take 2 per stratum.
      {"'n' must be a whole number; got 2.5.", [&] { s.sampling().srs(2.5, {.rstate = 1}); }},
      {"'n' must be a whole number for 'A'; got 1.5.",
       [&] { s.sampling().srs(SampleSize::of({{"A", 1.5}, {"B", 1}}), {.rstate = 1}); }},
      {"'n' must be a whole number; got -0.5.", [&] { s.sampling().srs(-0.5, {.wr = true, .rstate = 1}); }},
      {"'n' must be a whole number; got 2.5.", [&] { s.sampling().pps_sys(2.5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.f();
      // Reached just when the call did not throw. The catch takes std::exception because the cases
      // do not share one exception type.
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
    EXPECT_TRUE(oru::detail::internals(s)._data().equals(data_before));
    EXPECT_EQ(s.design(), design_before);
  }
  // A whole real counts as its number.
  Sample whole(frame12(), Design({.stratum = "region"}));
  // A real number without a fraction is accepted: 3.0 means 3 per region, 6 rows in total.
  whole.sampling().srs(3.0, {.rstate = 1});
  EXPECT_EQ(whole.n_records(), 6U);
  // A successful selection restores the row index, numbered from 0.
  s.sampling().srs(6, {.rstate = 1});
  EXPECT_EQ(oru::detail::internals(s)._data().columns().front(), "oru_row_index");
  EXPECT_EQ(s.design().row_index(), "oru_row_index");
}

TEST(SelectionSrs, RowIndexThatIsNotUniqueCannotMixUpUnits) {
  // Every row shares one row-index value: selection works by row position,
  // so exactly the drawn rows stay, each with its own probability.
  fr::DataFrame df = fr::DataFrame::from_json(R"({
    "id":     [1, 2, 3, 4, 5, 6],
    "region": ["A", "A", "A", "B", "B", "B"],
    "size":   [1, 2, 3, 1, 1, 8]
  })");
  // Gives all six rows the id 1 after the sample is built, so the column named as row index no
  // longer tells rows apart.
  auto duplicate_ids = [](Sample& smp) {
    smp.set_data(
        oru::detail::internals(smp)._data().with_column(fr::Series("id", fr::Column::from_int64({1, 1, 1, 1, 1, 1}))));
  };
  Sample s(df, Design({.row_index = "id", .stratum = "region", .mos = "size"}));
  duplicate_ids(s);
  // One of 3 rows in A gives 1/3, and 3 of 3 in B gives 1. Matching the drawn rows by id would
  // match all rows at once, so both the count of 4 and the probability per region would go wrong.
  s.sampling().srs(SampleSize::of({{"A", 1}, {"B", 3}}), {.rstate = 5});
  ASSERT_EQ(s.n_records(), 4U);
  const auto region = texts(s, "region");
  const auto prob = doubles(s, "oru_prob_selection");
  for (std::size_t i = 0; i < region.size(); ++i) EXPECT_DOUBLE_EQ(prob[i], region[i] == "A" ? 1.0 / 3.0 : 1.0);

  Sample p(df, Design({.row_index = "id", .stratum = "region", .mos = "size"}));
  duplicate_ids(p);
  // One unit per region with probability size / region total. The totals are 1 + 2 + 3 = 6 for A
  // and 1 + 1 + 8 = 10 for B, so the row of size 8 would have 0.8.
  p.sampling().pps_sys(1, {.rstate = 5});
  ASSERT_EQ(p.n_records(), 2U);
  const auto size = doubles(p, "size");
  const auto pp = doubles(p, "oru_prob_selection");
  const auto pr = texts(p, "region");
  for (std::size_t i = 0; i < pp.size(); ++i) EXPECT_DOUBLE_EQ(pp[i], size[i] / (pr[i] == "A" ? 6.0 : 10.0));
}

TEST(SelectionPps, OutputColumnsDesignAndRowIndexType) {
  using Run = std::function<void(Selection)>;
  // The flag beside each road is the value that the design's wr must have afterwards; it is true
  // for pps_wr alone.
  const std::vector<std::pair<Run, bool>> roads{
      {[](Selection sel) { sel.pps_sys(2, {.rstate = 1}); }, false},
      {[](Selection sel) { sel.pps_wr(2, {.rstate = 1}); }, true},
      {[](Selection sel) { sel.pps_brewer(2, {.rstate = 1}); }, false},
      {[](Selection sel) { sel.pps_murphy(2, {.rstate = 1}); }, false},
      {[](Selection sel) { sel.pps_rs(2, {.rstate = 1}); }, false},
  };
  for (const auto& [road, wr] : roads) {
    // The design starts with the opposite flag, so a road that failed to set wr would be caught,
    // whichever value it should have.
    Sample s(frame12(), Design({.stratum = "region", .mos = "size", .wr = !wr}));
    road(s.sampling());
    EXPECT_EQ(s.design().wr(), wr);
    EXPECT_EQ(s.design().prob(), "oru_prob_selection");
    EXPECT_EQ(s.design().wgt(), "oru_sample_weight");
    EXPECT_EQ(s.design().hit(), "oru_number_of_hits");
    EXPECT_EQ(oru::detail::internals(s)._data().column("oru_row_index").dtype(), fr::DataType::Int64());
    const auto region = texts(s, "region");
    // The size applies to each region alike. With replacement the two draws in a region may hit
    // the same row, so for pps_wr the equal counts also depend on the seed.
    EXPECT_EQ(std::count(region.begin(), region.end(), "A"), std::count(region.begin(), region.end(), "B"));
    const auto prob = doubles(s, "oru_prob_selection");
    const auto w = doubles(s, "oru_sample_weight");
    for (std::size_t i = 0; i < prob.size(); ++i) EXPECT_DOUBLE_EQ(w[i], 1.0 / prob[i]);
  }
  Sample m(frame12(), Design({.stratum = "region", .mos = "size"}));
  EXPECT_EQ(error_of<oru::ValueError>([&] { m.sampling().pps_murphy(3, {.rstate = 1}); }), "Murphy PPS requires n == 2");
  // The missing-columns failure comes before the missing measure of size.
  Sample nomos(frame12());
  EXPECT_EQ(error_of<oru::KeyError>([&] { nomos.sampling().pps_rs(1, {.by = "zz"}); }).substr(0, 26),
            "missing columns ['zz']; av");
}

TEST(SelectionPps, EveryStageMultipliesIntoTheDesignsProbabilityColumn) {
  // Stage 1: SRS of 4 of 6 per region. Stage 2 and 3: systematic PPS, whose
  // probability of a row is min(1, n · size / group total).
  Sample s(frame12(), Design({.stratum = "region", .mos = "size"}));
  s.sampling().srs(4, {.rstate = 6});
  // Works out the probabilities of the next stage from the rows still in the sample. If region A
  // kept sizes 1, 2, 3 and 6, their total would be 12, and with n = 2 size 6 would get 1 and size
  // 3 would get 0.5. It reads s by reference, so it must run before the selection, while the group
  // totals are still those the selection will use.
  auto stage_pi = [&](std::int64_t n) {
    const auto size = doubles(s, "size");
    const auto region = texts(s, "region");
    std::map<std::string, double> total;
    for (std::size_t i = 0; i < size.size(); ++i) total[region[i]] += size[i];
    // Size serves as the identity of a row here. Positions change from stage to stage as rows are
    // dropped, but the size stays with its row.
    std::map<double, double> by_size;  // sizes are distinct
    for (std::size_t i = 0; i < size.size(); ++i) {
      by_size[size[i]] = std::min(1.0, static_cast<double>(n) * size[i] / total[region[i]]);
    }
    return by_size;
  };
  std::map<double, double> expected;
  // The first stage gives each kept row 4/6, the start of the running product.
  for (const double x : doubles(s, "size")) expected[x] = 4.0 / 6.0;
  for (const std::int64_t n : {2, 1}) {
    // Taken before pps_sys on purpose: after the call the rows that were not drawn are gone, and
    // the totals would be too small.
    const auto pi = stage_pi(n);
    s.sampling().pps_sys(n, {.rstate = 6});
    const auto size = doubles(s, "size");
    const auto prob = doubles(s, "oru_prob_selection");
    ASSERT_EQ(s.design().prob(), "oru_prob_selection");
    for (std::size_t i = 0; i < size.size(); ++i) {
      // Multiplies this stage into the product of the earlier ones. Rows dropped on the way keep
      // an old entry in the map, which is never read again.
      expected[size[i]] *= pi.at(size[i]);
      EXPECT_DOUBLE_EQ(prob[i], expected[size[i]]);
    }
  }
  EXPECT_EQ(s.n_records(), 2U);

  // A design naming an earlier stage's column: that column gets the product.
  fr::DataFrame df = fr::DataFrame::from_json(R"({"size": [1, 3, 4, 2], "p1": [0.5, 0.25, 0.5, 1.0]})");
  Sample t(df, Design({.prob = "p1", .mos = "size"}));
  t.sampling().pps_sys(1, {.rstate = 9});
  EXPECT_FALSE(oru::detail::internals(t)._data().has_column("oru_prob_selection"));
  EXPECT_EQ(t.design().prob(), "p1");
  const double size = doubles(t, "size")[0];
  const std::map<double, double> earlier{{1, 0.5}, {3, 0.25}, {4, 0.5}, {2, 1.0}};
  // The sizes add up to 10, so with n = 1 a row gets its earlier probability times size / 10. If
  // the row of size 4 is drawn, that is 0.5 · 0.4 = 0.2.
  EXPECT_DOUBLE_EQ(doubles(t, "p1")[0], earlier.at(size) * size / 10.0);
}

TEST(SelectionPps, SortByOrdersTheSystematicWalk) {
  // Equal sizes, 2 of 4: one point in each half of the sorted order.
  fr::DataFrame df = fr::DataFrame::from_json(R"({"size": [1, 1, 1, 1], "rank": [2, 3, 4, 1], "tie": [1, 1, 1, 1]})");
  for (int seed = 0; seed < 10; ++seed) {
    Sample s(df, Design({.mos = "size"}));
    // Sorted by rank, the equal sizes fill a walk of length 4 with a step of 2. The points fall on
    // ranks 1 and 3 or on 2 and 4, so exactly one of the two has a rank of at most 2, whatever the
    // seed.
    s.sampling().pps_sys(2, {.sort_by = "rank", .rstate = seed});
    const auto rank = doubles(s, "rank");
    ASSERT_EQ(rank.size(), 2U);
    const int low = std::count_if(rank.begin(), rank.end(), [](double r) { return r <= 2; });
    EXPECT_EQ(low, 1);
  }
  // Ties broken in a seeded random order: the same seed, the same rows.
  for (int seed = 0; seed < 5; ++seed) {
    Sample a(df, Design({.mos = "size"}));
    Sample b(df, Design({.mos = "size"}));
    // All values of tie are equal, so sorting alone leaves the order open and the shuffle decides
    // it. The rank column is compared because it tells the rows apart.
    a.sampling().pps_sys(1, {.sort_by = "tie", .shuffle = true, .rstate = seed});
    b.sampling().pps_sys(1, {.sort_by = "tie", .shuffle = true, .rstate = seed});
    EXPECT_EQ(doubles(a, "rank"), doubles(b, "rank"));
  }
  // A sort column with a missing value fails, or loses its row with drop_nulls.
  fr::DataFrame holes = fr::DataFrame::from_json(R"({"size": [1, 1, 1], "rank": [2, null, 1]})");
  Sample h(holes, Design({.mos = "size"}));
  // The refused call must leave h usable, since the next line runs on the same sample.
  EXPECT_THROW(h.sampling().pps_sys(1, {.sort_by = "rank", .rstate = 1}), oru::ValueError);
  h.sampling().pps_sys(2, {.sort_by = "rank", .rstate = 1, .drop_nulls = true});
  // Both remaining rows are kept and come back in table order, 2 before 1. Sorting by rank orders
  // the walk, not the result.
  EXPECT_EQ(doubles(h, "rank"), (std::vector<double>{2, 1}));
}

TEST(SelectionPps, TextRowIndexSelectsByPosition) {
  // The design's row index is a text column: every method selects rows by
  // their position and keeps the text index as it is.
  fr::DataFrame df = fr::DataFrame::from_json(R"({
    "key":    ["r1", "r2", "r3", "r4", "r5", "r6"],
    "region": ["A", "A", "A", "B", "B", "B"],
    "size":   [1, 2, 3, 4, 5, 6]
  })");
  using Run = std::function<void(Selection)>;
  // All six roads run on the same data, since each one could treat the text index in its own way.
  const std::vector<std::pair<std::string, Run>> roads{
      {"sys", [](Selection sel) { sel.pps_sys(2, {.rstate = 3}); }},
      {"wr", [](Selection sel) { sel.pps_wr(2, {.rstate = 3}); }},
      {"brewer", [](Selection sel) { sel.pps_brewer(2, {.rstate = 3}); }},
      {"murphy", [](Selection sel) { sel.pps_murphy(2, {.rstate = 3}); }},
      {"rs", [](Selection sel) { sel.pps_rs(2, {.rstate = 3}); }},
      {"srs", [](Selection sel) { sel.srs(2, {.rstate = 3}); }},
  };
  for (const auto& [name, road] : roads) {
    SCOPED_TRACE(name);
    Sample s(df, Design({.row_index = "key", .stratum = "region", .mos = "size"}));
    road(s.sampling());
    // At least one row from each of the two regions. The bound is not 4, because with replacement
    // both draws in a region may hit the same row.
    ASSERT_GE(s.n_records(), 2U);
    EXPECT_EQ(oru::detail::internals(s)._data().column("key").dtype(), fr::DataType::String());
    // Each kept row keeps its own key, size and region.
    const auto keys = texts(s, "key");
    const auto size = doubles(s, "size");
    const auto region = texts(s, "region");
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Key, size and region were written to agree: the key is r followed by the size, and sizes
      // up to 3 lie in A. Rebuilding the key from the size therefore shows any row whose columns
      // were mixed up.
      EXPECT_EQ(keys[i], "r" + std::to_string(static_cast<int>(size[i])));
      EXPECT_EQ(region[i], size[i] <= 3 ? "A" : "B");
    }
  }
}

TEST(SelectionPps, MoreUnitsThanRowsWithoutReplacementIsRefused) {
  // Without replacement a group cannot give more units than it holds, as for
  // SRS; with replacement it may be drawn from more often than it has rows.
  using Run = std::function<void(Selection, const SampleSize&)>;
  const std::vector<std::pair<std::string, Run>> refused{
      {"sys", [](Selection sel, const SampleSize& n) { sel.pps_sys(n, {.rstate = 1}); }},
      {"brewer", [](Selection sel, const SampleSize& n) { sel.pps_brewer(n, {.rstate = 1}); }},
      {"rs", [](Selection sel, const SampleSize& n) { sel.pps_rs(n, {.rstate = 1}); }},
  };
  struct SizeCase {
    std::string name;
    Design design;
    SampleSize n;
  };
  // The frame has 12 rows and each region 6, so 13 and 7 are one too many. In the second case A
  // alone would be fine, but a single group that is too small must refuse the whole selection.
  const std::vector<SizeCase> sizes{
      {"whole frame", Design({.mos = "size"}), 13},
      {"one stratum", Design({.stratum = "region", .mos = "size"}), SampleSize::of({{"A", 2}, {"B", 7}})},
      {"every stratum", Design({.stratum = "region", .mos = "size"}), 7},
  };
  for (const auto& entry : refused) {
    const Run& road = entry.second;
    for (const auto& c : sizes) {
      SCOPED_TRACE(entry.first + ", " + c.name);
      Sample s(frame12(), c.design);
      const auto data_before = oru::detail::internals(s)._data();
      EXPECT_EQ(error_of<oru::ValueError>([&] { road(s.sampling(), c.n); }),
                "Cannot sample more than population size without replacement.");
      // Nothing may be kept from the groups that could have been drawn, such as A with its size of
      // 2.
      EXPECT_TRUE(oru::detail::internals(s)._data().equals(data_before));
    }
  }
  // Every row of a group is still a valid sample.
  Sample all(frame12(), Design({.stratum = "region", .mos = "size"}));
  // Six is exactly the size of a region, so this is the largest n allowed, and all 12 rows must
  // stay although their sizes differ.
  all.sampling().pps_sys(6, {.rstate = 1});
  EXPECT_EQ(all.n_records(), 12U);
  Sample wr(frame12(), Design({.mos = "size"}));
  // Two hundred draws from 12 rows are allowed with replacement. Repeated draws do not repeat the
  // row, so no more than 12 records can come out.
  wr.sampling().pps_wr(200, {.rstate = 1});
  EXPECT_LE(wr.n_records(), 12U);
}

TEST(SelectionSizes, DrawsBeyondAnyBufferAreRefusedNamingN) {
  // Two to the power 40, which is 1099511627776, the number the message must contain. The request
  // must be refused before anything of that length is set up.
  const std::int64_t huge = std::int64_t{1} << 40;
  using Run = std::function<void(Selection)>;
  const std::vector<std::pair<std::string, Run>> roads{
      {"srs", [&](Selection sel) { sel.srs(huge, {.wr = true, .rstate = 1}); }},
      {"srs by stratum", [&](Selection sel) { sel.srs(SampleSize::of({{"A", 1}, {"B", huge}}), {.wr = true}); }},
      {"pps_wr", [&](Selection sel) { sel.pps_wr(huge, {.rstate = 1}); }},
  };
  for (const auto& entry : roads) {
    SCOPED_TRACE(entry.first);
    const Run& road = entry.second;
    Sample s(frame12(), Design({.stratum = "region", .mos = "size"}));
    const auto data_before = oru::detail::internals(s)._data();
    const std::string msg = error_of<oru::ValueError>([&] { road(s.sampling()); });
    // rfind with position 0 looks at the very start of the message, so this asks whether it begins
    // with the given words.
    EXPECT_EQ(msg.rfind("'n' must", 0), 0U) << msg;
    EXPECT_NE(msg.find("1099511627776"), std::string::npos) << msg;
    EXPECT_TRUE(oru::detail::internals(s)._data().equals(data_before));
  }
}

TEST(SelectionGroups, NormalizeSizes) {
  using V = std::vector<std::string>;
  const V none;
  const V ab{"A", "B"};
  const V mf{"M", "F"};
  const V g4{"A__by__M", "A__by__F", "B__by__M", "B__by__F"};
  // Makes the result easy to compare: a plain number becomes one pair with a blank key, and a
  // mapping keeps its own order. std::get throws if a size is not stored as a 64-bit integer, so
  // each comparison also checks that sizes have been made whole.
  auto norm = [](const SampleSize& n, const V& G, const V& B, const V& S) {
    const SampleSize r = SelectionAccess::_normalize_n_for_groups(n, G, B, S);
    std::vector<std::pair<std::string, std::int64_t>> out;
    if (!r.is_map()) {
      out.emplace_back("", std::get<std::int64_t>(r.number()));
      return out;
    }
    for (const auto& [k, v] : r.map()) out.emplace_back(k.str(), std::get<std::int64_t>(v));
    return out;
  };
  using P = std::vector<std::pair<std::string, std::int64_t>>;
  // Without groups the result is one number: a real is cut to its whole part, true counts as 1,
  // and a mapping is summed, 2 + 3 = 5. The cut from 2.9 to 2 belongs to this helper; srs itself
  // refuses a size such as 2.5.
  EXPECT_EQ(norm(5, none, none, none), (P{{"", 5}}));
  EXPECT_EQ(norm(2.9, none, none, none), (P{{"", 2}}));
  EXPECT_EQ(norm(true, none, none, none), (P{{"", 1}}));
  EXPECT_EQ(norm(SampleSize::of({{"a", 2}, {"b", 3}}), none, none, none), (P{{"", 5}}));
  EXPECT_EQ(norm(oru::engine::sampling::SizeMap{}, none, none, none), (P{{"", 0}}));
  EXPECT_EQ(norm(3, ab, none, ab), (P{{"A", 3}, {"B", 3}}));
  // A group that the mapping does not name gets 0 and not an error. The next case names all
  // groups, and there the order of the mapping is kept, B before A.
  EXPECT_EQ(norm(SampleSize::of({{"A", 5}}), ab, none, ab), (P{{"A", 5}, {"B", 0}}));
  EXPECT_EQ(norm(SampleSize::of({{"B", 1}, {"A", 2}}), ab, none, ab), (P{{"B", 1}, {"A", 2}}));
  EXPECT_EQ(norm(oru::engine::sampling::SizeMap{}, ab, none, ab), (P{{"A", 0}, {"B", 0}}));
  EXPECT_EQ(norm(SampleSize::of({{"M", 2}}), g4, mf, ab),
            (P{{"A__by__M", 2}, {"A__by__F", 0}, {"B__by__M", 2}, {"B__by__F", 0}}));
  // The stratum size goes to each by-level in full: 4 for B means 4 for M and 4 for F, not 2 each.
  EXPECT_EQ(norm(SampleSize::of({{"B", 4}}), g4, mf, ab),
            (P{{"A__by__M", 0}, {"A__by__F", 0}, {"B__by__M", 4}, {"B__by__F", 4}}));
  EXPECT_EQ(norm(SampleSize::of({{"A__by__F", 1}}), g4, mf, ab),
            (P{{"A__by__M", 0}, {"A__by__F", 1}, {"B__by__M", 0}, {"B__by__F", 0}}));
  // A pairing absent from the data still gets its key.
  const V g3{"A__by__M", "A__by__F", "B__by__M"};
  EXPECT_EQ(norm(SampleSize::of({{"F", 1}}), g3, mf, ab),
            (P{{"A__by__M", 0}, {"A__by__F", 1}, {"B__by__M", 0}, {"B__by__F", 1}}));
  // A text that is both a by-level and a stratum is read as a by-level.
  const V both{"X", "Y"};
  const V gx{"X__by__X", "X__by__Y", "Y__by__X", "Y__by__Y"};
  // Read as a by-level, X reaches X__by__X and Y__by__X. Read as a stratum it would have reached
  // X__by__X and X__by__Y, so the second and third pairs decide.
  EXPECT_EQ(norm(SampleSize::of({{"X", 1}}), gx, both, both),
            (P{{"X__by__X", 1}, {"X__by__Y", 0}, {"Y__by__X", 1}, {"Y__by__Y", 0}}));
  // Keys 1 and "1" are one key, the later value kept; -1 passes through.
  const V ones{"1", "2"};
  EXPECT_EQ(norm(SampleSize::of({{1, 4}, {"1", 6}}), ones, none, ones), (P{{"1", 6}, {"2", 0}}));
  EXPECT_EQ(norm(-1, ab, none, ab), (P{{"A", -1}, {"B", -1}}));
  // A key that fits none of the three readings is an error, and the message lists the given keys
  // beside the allowed ones.
  EXPECT_EQ(error_of<oru::ValueError>([&] { (void)norm(SampleSize::of({{"Z", 1}}), ab, none, ab); }),
            "The keys of `n` must match either the combined groups (stratum\u00d7by), or be a (full or partial) subset "
            "of the by-levels (to broadcast within each stratum), or be a (full or partial) subset of the stratum "
            "levels (to broadcast across by). Got keys=['Z'], combined=['A', 'B'], by=[], stratum=['A', 'B'].");
}

TEST(SelectionGroups, KeysJoinStratumAndByWithNullToken) {
  // The stratum texts contain the joining text __by__ themselves. The levels in B and S must
  // therefore be read from their columns, because a joined key such as North__by__Yes__by__F
  // cannot be split back in a single way.
  fr::DataFrame df = fr::DataFrame::from_json(R"({
    "s":   ["North__by__Yes", "North__by__Yes", "South__by__No"],
    "sex": ["F", null, "F"]
  })");
  // The null in sex becomes the token __Null__, so that row forms a group of its own here and is
  // not lost. The suffix ends the names of the helper columns.
  const auto gk = SelectionAccess::_build_group_keys(df, {.stratum_col = "s", .by_cols = {"sex"}, .suffix = "_sfx"});
  EXPECT_EQ(gk.stratum_by_col, "stratum_by_sfx");
  EXPECT_EQ(gk.G, (std::vector<std::string>{"North__by__Yes__by__F", "North__by__Yes__by____Null__",
                                            "South__by__No__by__F"}));
  EXPECT_EQ(gk.B, (std::vector<std::string>{"F", "__Null__"}));
  EXPECT_EQ(gk.S, (std::vector<std::string>{"North__by__Yes", "South__by__No"}));
  EXPECT_TRUE(gk.data.has_column("only_by_sfx"));
  // The helper columns are added to the returned data, and the frame passed in stays without them.
  EXPECT_FALSE(df.has_column("stratum_by_sfx"));

  // With neither a stratum nor by columns there are no groups: the key array is absent and the
  // three level lists are empty.
  const auto flat = SelectionAccess::_build_group_keys(df, {.stratum_col = std::nullopt, .by_cols = {}, .suffix = "_sfx"});
  EXPECT_FALSE(flat.stratum_by_arr.has_value());
  EXPECT_TRUE(flat.G.empty() && flat.B.empty() && flat.S.empty());

  // Keeps the order of first occurrence and turns numbers into text. A missing value becomes None
  // here, not the token used in the group keys.
  EXPECT_EQ(SelectionAccess::_unique_as_str({oru::Value("b"), oru::Value(1), oru::Value("b"), oru::Value()}),
            (std::vector<std::string>{"b", "1", "None"}));
}

TEST(SelectionGroups, EnsureRowIndexAddsWhatIsMissingOnly) {
  Sample s(frame12(), Design({.row_index = "id"}));
  const auto internal = oru::detail::internals(s);
  // Drops the index column and keeps three rows starting at the third. The new index must count 0,
  // 1, 2 and not carry on from the old positions 2, 3, 4.
  internal._set_data(internal._data().drop({"oru_row_index"}).slice(2, 3));
  SelectionAccess::_ensure_row_index(s.sampling());
  EXPECT_EQ(oru::detail::internals(s)._data().columns().front(), "oru_row_index");
  EXPECT_EQ(doubles(s, "oru_row_index"), (std::vector<double>{0, 1, 2}));
  // The design already names id as its row index, so adding the missing column must not replace
  // that choice.
  EXPECT_EQ(s.design().row_index(), "id");

  Sample t(frame12());
  // The opposite case: the data still have the index column and just the design has lost its name,
  // so the name is all that needs to be filled in.
  t.set_design(t.design().update({.row_index = oru::unset}));
  SelectionAccess::_ensure_row_index(t.sampling());
  EXPECT_EQ(t.design().row_index(), "oru_row_index");
}

}  // namespace
