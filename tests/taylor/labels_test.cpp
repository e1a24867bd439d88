// Labels, category order and indicators, group sums.
#include <limits>
#include <string>
#include <vector>

#include "common.hpp"

namespace taylor_test {
namespace {

// One row of the ordering table. A row that gives three fields runs with the defaults, so the
// category 1 is the positive one and is moved to the front. Rows that set the last two fields
// change the positive category or switch the move off.
struct OrderCase {
  std::string name;
  std::vector<Category> y;
  std::vector<Category> want;
  Category prop_positive = 1;
  bool ensure_positive_first = true;
};

// Each row is coded twice: cats() turns the values into labels, then _get_dummies_and_categories
// orders the distinct ones. The positive category is taken out of the sorted order and put first,
// and the others keep their order: {2, 1, 0, 1} sorts to 0, 1, 2 and becomes 1, 0, 2. If the
// positive category does not occur, as with 7 in {3, 2}, the sorted order stands.
TEST(TaylorCategories, OrderFollowsNumbersThenNumericTextsThenTexts) {
  const std::vector<OrderCase> cases = {
      {"numbers, 1 moved to the front", {2, 1, 0, 1}, {1, 0, 2}},
      {"numbers, sorted order kept", {2, 1, 0, 1}, {0, 1, 2}, 1, false},
      {"texts without the category 1", {"yes", "no", "yes"}, {"no", "yes"}},
      {"numeric texts become numbers", {"10", "9", "x"}, {9, 10, "x"}},
      {"texts by code point", {"B", "a"}, {"B", "a"}},
      {"whole reals become integers", {1.0, 0.0}, {1, 0}},
      {"flags: 1 replaces true at the front", {true, false, true}, {1, false}},
      {"prop_positive given as text", {0, 2, 1}, {1, 0, 2}, "1"},
      {"prop_positive not a category", {3, 2}, {2, 3}, 7},
      {"mixed kinds", {2.5, "b", "1.5", 1, "a"}, {1, 1.5, 2.5, "a", "b"}},
      {"numeric text beyond 64 bits after the numbers", {"99999999999999999999", "x", 5},
       {5, "99999999999999999999", "x"}},
      {"negative and fractional numeric texts", {"-2", "0.5", "3"}, {-2, 0.5, 3}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    const est::Labels l = cats(c.y);
    const est::Dummies d = est::_get_dummies_and_categories(
        {.y = l, .prop_positive = c.prop_positive, .ensure_positive_first = c.ensure_positive_first});
    // Category equality goes by value across kinds, since a wanted 1 matches the flag true here.
    // This comparison therefore says nothing about kinds, which KindsAndIndicators checks through
    // kind().
    EXPECT_EQ(d.categories, c.want) << c.name;
    // The loop below reads one code per record, so a wrong size must end the test here, before an
    // index runs past the codes.
    ASSERT_EQ(d.codes.size(), c.y.size()) << c.name;
    // Every record is in the category equal to its normalised value.
    for (std::size_t i = 0; i < c.y.size(); ++i) {
      // Codes index the final order, after the positive category has moved. For {2, 1, 0, 1} with
      // categories 1, 0, 2 the codes are 2, 0, 1, 0. Codes left over from the sorted order would
      // point at the wrong category.
      EXPECT_EQ(d.categories[d.codes[i]], oru::to_stringnumber(c.y[i])) << c.name << " record " << i;
    }
  }
}

// Checks what value equality hides: the kind each category ends up with, and the 0/1 matrix that
// indicator() builds with one row per record and one column per category.
TEST(TaylorCategories, KindsAndIndicators) {
  // Whole reals are integer categories.
  const std::vector<double> reals = {1.0, 0.0, 1.0};
  const est::Dummies r = est::_get_dummies_and_categories({.y = reals});
  // Stops the test before categories[1] is read from a shorter list.
  ASSERT_EQ(r.categories.size(), 2U);
  EXPECT_EQ(r.categories[0].kind(), Category::Kind::Int);
  EXPECT_EQ(r.categories[1].kind(), Category::Kind::Int);

  // The first occurrence gives a category its kind.
  const est::Labels true_first = cats({true, 1});
  const est::Dummies t = est::_get_dummies_and_categories({.y = true_first, .ensure_positive_first = false});
  ASSERT_EQ(t.categories.size(), 1U);
  EXPECT_EQ(t.categories[0].kind(), Category::Kind::Bool);
  // Moving the positive category to the front keeps its kind: a flag stays a flag.
  const est::Dummies t1 = est::_get_dummies_and_categories({.y = true_first});
  ASSERT_EQ(t1.categories.size(), 1U);
  EXPECT_EQ(t1.categories[0].kind(), Category::Kind::Bool);

  // Flags: column 0 (the category 1) holds the rows that are true.
  const est::Labels flags = cats({true, false, true});
  const Matrix ind = est::_get_dummies_and_categories({.y = flags}).indicator();
  expect_matrix_near(ind, 3, 2, {1, 0, 0, 1, 1, 0});

  const est::Labels texts3 = texts({"b", "a", "c", "a"});
  const Matrix m = est::_get_dummies_and_categories({.y = texts3}).indicator();
  for (std::size_t i = 0; i < m.rows; ++i) {
    double s = 0;
    for (std::size_t j = 0; j < m.cols; ++j) s += m.data[i * m.cols + j];
    // A record belongs to exactly one category, so its row holds a single 1. Sums of zeros and
    // ones are exact in floating point, which is why no tolerance is needed.
    EXPECT_EQ(s, 1.0);
  }

  const std::vector<double> with_nan = {1.0, std::numeric_limits<double>::quiet_NaN()};
  // NaN is refused as a category, although Labels::from accepts it as a level of its own, as
  // FactoriesSortMergeAndCode shows.
  EXPECT_THROW((void)est::_get_dummies_and_categories({.y = with_nan}), oru::ValueError);
}

// Each way of building Labels must give the same form: distinct levels in sorted order, and for
// each record the position of its level.
TEST(TaylorLabels, FactoriesSortMergeAndCode) {
  const std::vector<double> d = {3.0, 1.0, 3.0, -0.0, 0.0};
  const est::Labels ld = est::Labels::from(d);
  // The two zeros differ in sign but compare equal, so they share level 0. The five records thus
  // give three levels and the codes 2, 1, 2, 0, 0.
  EXPECT_EQ(ld.levels(), (std::vector<Category>{0.0, 1.0, 3.0}));
  EXPECT_EQ(std::vector<std::uint32_t>(ld.codes().begin(), ld.codes().end()),
            (std::vector<std::uint32_t>{2, 1, 2, 0, 0}));

  const std::vector<double> with_nan = {std::numeric_limits<double>::quiet_NaN(), 2.0,
                                        std::numeric_limits<double>::quiet_NaN()};
  const est::Labels ln = est::Labels::from(with_nan);
  // Both NaN records fall into one level, which sorts after the number 2.0, so the codes are 1, 0,
  // 1. A merge by plain floating-point equality would keep them apart, because NaN is not equal to
  // itself.
  ASSERT_EQ(ln.n_levels(), 2U);
  EXPECT_TRUE(ln.levels()[1].is_nan());
  EXPECT_EQ(ln.codes()[0], ln.codes()[2]);

  const std::vector<std::int64_t> ints = {5, -1, 5, 7};
  const est::Labels li = est::Labels::from(ints);
  EXPECT_EQ(li.levels(), (std::vector<Category>{-1, 5, 7}));
  EXPECT_EQ(li.codes()[3], 2U);

  const est::Labels lt = texts({"b", "a", "b"});
  EXPECT_EQ(lt.levels(), (std::vector<Category>{"a", "b"}));
  EXPECT_EQ(std::vector<std::uint32_t>(lt.codes().begin(), lt.codes().end()), (std::vector<std::uint32_t>{1, 0, 1}));

  // Equal values of different kinds are one label; numbers before texts.
  const est::Labels lc = cats({"a", 1, 1.0, true, 0.5});
  EXPECT_EQ(lc.levels(), (std::vector<Category>{0.5, 1, "a"}));
  // The values 1, 1.0 and true merge into one level, and the integer comes first among them, so it
  // sets the kind.
  EXPECT_EQ(lc.levels()[1].kind(), Category::Kind::Int);

  // Codes from a caller: unused levels dropped, equal levels merged, sorted.
  const est::Labels lf = est::Labels::from_codes({2, 0, 3, 0}, {"z", "unused?", "m", "z"});
  EXPECT_EQ(lf.levels(), (std::vector<Category>{"m", "z"}));
  EXPECT_EQ(std::vector<std::uint32_t>(lf.codes().begin(), lf.codes().end()),
            (std::vector<std::uint32_t>{0, 1, 1, 1}));
  // Two levels allow the codes 0 and 1, so a code of 2 has no level to point at.
  EXPECT_THROW((void)est::Labels::from_codes({0, 2}, {"a", "b"}), oru::ValueError);
}

// _labels1d joins several columns into one label per record. The level is a text written like a
// Python tuple, with quotes around texts but not around numbers, and a trailing comma when there
// is one column.
TEST(TaylorLabels, TupleLabels) {
  const est::Labels a = texts({"x", "x", "x"});
  const std::vector<std::int64_t> b_vals = {1, 0, 1};
  const est::Labels b = est::Labels::from(b_vals);
  const std::vector<est::Labels> cols = {a, b};
  const est::Labels t = est::_labels1d(cols);
  EXPECT_EQ(std::vector<std::uint32_t>(t.codes().begin(), t.codes().end()), (std::vector<std::uint32_t>{1, 0, 1}));
  EXPECT_EQ(t.levels(), (std::vector<Category>{"('x', 0)", "('x', 1)"}));

  // Tuples order element by element, not by their text.
  const std::vector<std::int64_t> big = {10, 2};
  const std::vector<est::Labels> one = {est::Labels::from(big)};
  const est::Labels t1 = est::_labels1d(one);
  EXPECT_EQ(t1.levels(), (std::vector<Category>{"(2,)", "(10,)"}));

  const std::vector<est::Labels> uneven = {a, texts({"y"})};
  EXPECT_THROW((void)est::_labels1d(uneven), oru::ValueError);
}

TEST(TaylorLabels, SumByGroupIndices) {
  const Matrix v(3, 2, std::vector<double>{1, 2, 3, 4, 5, 6});
  const std::vector<std::uint32_t> codes = {0, 1, 0};
  // Rows 0 and 2 belong to group 0 and add up to 1 + 5 = 6 and 2 + 6 = 8. Row 1 is alone in group
  // 1. Group 2 has no rows and still gets a row of zeros, because the third argument fixes the
  // number of groups.
  expect_matrix_near(est::_sum_by_group_indices(v, codes, 3), 3, 2, {6, 8, 3, 4, 0, 0});
  const std::vector<std::uint32_t> out_of_range = {0, 3, 0};
  // With three groups the largest valid code is 2.
  EXPECT_THROW((void)est::_sum_by_group_indices(v, out_of_range, 3), oru::ValueError);
  const std::vector<std::uint32_t> too_few = {0, 1};
  // There must be one code for each row of the matrix, and two codes do not cover three rows.
  EXPECT_THROW((void)est::_sum_by_group_indices(v, too_few, 3), oru::ValueError);
}

}  // namespace
}  // namespace taylor_test
