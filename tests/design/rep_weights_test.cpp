/*
 * Pins down how RepWeights behaves from outside: which constructor arguments it refuses and in
 * what order, how replicate column names grow from prefix and count, and how objects print,
 * compare, hash and clone. Larger tests walk a table of cases in one loop, so a new rule usually
 * means a new row. Refusals are checked by the whole text of the ValueError, which makes the
 * wording part of the contract. The clone test leans on equality and columns(), so a break in
 * those shows up there too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "oru/core/design.hpp"
#include "oru/exceptions.hpp"
#include "support/numbers.hpp"

namespace {

using oru::EstMethod;
using oru::RepWeights;

using oru_test::kNaN;

// Rows with two faults fix the precedence: method and prefix each come before the count, the count
// before fay_coef, and fay_coef before df. For instance, fay 2.0 with df 0 must report only the
// Fay message.
TEST(RepWeights, ChecksInOrder) {
  struct Case {
    const char* name;
    EstMethod method;
    std::string prefix;
    std::int64_t n_reps;
    double fay;
    std::optional<std::int64_t> df;
    const char* error;  // nullptr: accepted
  };
  const char* const taylor =
      "Method 'Taylor' is not a valid replication method (expected one of: ['BRR', 'Bootstrap', 'Jackknife']).";
  const char* const blank = "RepWeights 'prefix' cannot be empty or whitespace.";
  // The rows sit on the edges of the accepted ranges: n_reps from 2, fay_coef from 0 up to but not
  // including 1, df from 1 when given. NaN must land in the "< 1" message; a plain `fay_coef >= 1`
  // test would miss it, because ordered comparisons with NaN are false. Whitespace includes
  // Unicode blanks such as U+00A0 and U+3000, yet a prefix with some visible character is kept
  // untrimmed.
  const Case cases[] = {
      {"two replicates", EstMethod::BRR, "rw", 2, 0.0, std::nullopt, nullptr},
      {"bootstrap", EstMethod::BOOTSTRAP, "bs", 200, 0.0, 150, nullptr},
      {"jackknife", EstMethod::JACKKNIFE, "jk", 10, 0.3, 9, nullptr},
      {"one replicate", EstMethod::BRR, "rw", 1, 0.0, std::nullopt, "n_reps must be >= 2. Got 1."},
      {"no replicate", EstMethod::BRR, "rw", 0, 0.0, std::nullopt, "n_reps must be >= 2. Got 0."},
      {"negative count", EstMethod::BRR, "rw", -4, 0.0, std::nullopt, "n_reps must be >= 2. Got -4."},
      {"Fay just below 1", EstMethod::BRR, "rw", 4, 0.999, std::nullopt, nullptr},
      {"Fay for bootstrap", EstMethod::BOOTSTRAP, "rw", 4, 0.5, std::nullopt, nullptr},
      {"negative Fay", EstMethod::BRR, "rw", 4, -0.5, std::nullopt, "fay_coef cannot be negative. Got -0.5."},
      {"Fay of 1", EstMethod::BRR, "rw", 4, 1.0, std::nullopt, "fay_coef must be < 1. Got 1.0."},
      {"Fay above 1", EstMethod::BRR, "rw", 4, 1.5, std::nullopt, "fay_coef must be < 1. Got 1.5."},
      {"Fay not a number", EstMethod::BRR, "rw", 4, kNaN, std::nullopt, "fay_coef must be < 1. Got nan."},
      {"one degree of freedom", EstMethod::BRR, "rw", 4, 0.0, 1, nullptr},
      {"zero degrees of freedom", EstMethod::BRR, "rw", 4, 0.0, 0, "df must be > 0. Got 0."},
      {"negative degrees of freedom", EstMethod::BRR, "rw", 4, 0.0, -3, "df must be > 0. Got -3."},
      {"empty prefix", EstMethod::BRR, "", 4, 0.0, std::nullopt, blank},
      {"blank prefix", EstMethod::BRR, "   ", 4, 0.0, std::nullopt, blank},
      {"tab and line feed", EstMethod::BRR, "\t\n", 4, 0.0, std::nullopt, blank},
      {"no-break and ideographic spaces", EstMethod::BRR, "\u00a0\u3000", 4, 0.0, std::nullopt, blank},
      {"leading blank kept", EstMethod::BRR, " w", 4, 0.0, std::nullopt, nullptr},
      {"Taylor", EstMethod::TAYLOR, "rw", 4, 0.0, std::nullopt, taylor},
      {"Taylor before the count", EstMethod::TAYLOR, "rw", 1, 0.0, std::nullopt, taylor},
      {"prefix before the count", EstMethod::BRR, " ", 1, 0.0, std::nullopt, blank},
      {"count before Fay", EstMethod::BRR, "rw", 1, -1.0, std::nullopt, "n_reps must be >= 2. Got 1."},
      {"Fay before df", EstMethod::BRR, "rw", 4, 2.0, 0, "fay_coef must be < 1. Got 2.0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == nullptr) {
      // A throw here leaves the test body, so GoogleTest fails the test and the remaining rows do
      // not run.
      const RepWeights rw(c.method, c.prefix, c.n_reps, {.fay_coef = c.fay, .df = c.df});
      EXPECT_EQ(rw.method(), c.method);
      EXPECT_EQ(rw.prefix(), c.prefix);
      EXPECT_EQ(rw.n_reps(), c.n_reps);
      // Exact comparison is right for this double, since the value is stored and read back without
      // arithmetic.
      EXPECT_EQ(rw.fay_coef(), c.fay);
      EXPECT_EQ(rw.df(), c.df);
    } else {
      try {
        (void)RepWeights(c.method, c.prefix, c.n_reps, {.fay_coef = c.fay, .df = c.df});
        // Reached only when the constructor did not throw. The failure is non-fatal, so later rows
        // still run.
        ADD_FAILURE() << "accepted";
      } catch (const oru::ValueError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

// Twelve replicates go past one digit, which shows that numbers are not zero-padded and that order
// is numeric: w10 follows w9, not w1.
TEST(RepWeights, Columns) {
  const RepWeights w12(EstMethod::JACKKNIFE, "w", 12);
  const std::vector<std::string> expected{"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12"};
  EXPECT_EQ(w12.columns(), expected);
  EXPECT_EQ(w12.wgts(), expected);
  EXPECT_EQ(RepWeights(EstMethod::BRR, " w", 2).columns(), (std::vector<std::string>{" w1", " w2"}));
}

TEST(RepWeights, ShortRepresentation) {
  struct Case {
    RepWeights rw;
    const char* expected;
  };
  // df appears only when set, and before fay. BRR prints fay even at 0.0, while the other methods
  // print it only when it is not zero. A quote inside the prefix is not escaped, so o'b prints as
  // 'o'b'.
  const Case cases[] = {
      {RepWeights(EstMethod::BRR, "brr_", 4), "RepWeights(method=BRR, prefix='brr_', n_reps=4, fay=0.0)"},
      {RepWeights(EstMethod::BOOTSTRAP, "bs", 200, {.df = 150}),
       "RepWeights(method=Bootstrap, prefix='bs', n_reps=200, df=150)"},
      {RepWeights(EstMethod::JACKKNIFE, "jk", 10, {.fay_coef = 0.3, .df = 9}),
       "RepWeights(method=Jackknife, prefix='jk', n_reps=10, df=9, fay=0.3)"},
      {RepWeights(EstMethod::JACKKNIFE, "jk", 10), "RepWeights(method=Jackknife, prefix='jk', n_reps=10)"},
      {RepWeights(EstMethod::BOOTSTRAP, "bs", 3, {.fay_coef = 1e-05}),
       "RepWeights(method=Bootstrap, prefix='bs', n_reps=3, fay=1e-05)"},
      {RepWeights(EstMethod::BRR, "o'b", 2, {.fay_coef = 0.5, .df = 1}),
       "RepWeights(method=BRR, prefix='o'b', n_reps=2, df=1, fay=0.5)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rw.repr(), c.expected);
    EXPECT_EQ(c.rw.to_string(), c.expected);
    std::ostringstream os;
    os << c.rw;
    EXPECT_EQ(os.str(), c.expected);
  }
}

TEST(RepWeights, EqualityAndHash) {
  const RepWeights base(EstMethod::BRR, "rw", 4, {.fay_coef = 0.5, .df = 3});
  const RepWeights same(EstMethod::BRR, "rw", 4, {.fay_coef = 0.5, .df = 3});
  EXPECT_EQ(base, same);
  // Equal objects must hash alike or unordered containers would lose them. Unequal hashes are not
  // demanded of the objects below, since collisions are legal.
  EXPECT_EQ(base.hash(), same.hash());
  EXPECT_EQ(std::hash<RepWeights>{}(base), base.hash());

  // Each row differs from base in one field, so a field left out of the comparison makes exactly
  // its own row fail; df is tried both changed and unset.
  const RepWeights others[] = {
      RepWeights(EstMethod::JACKKNIFE, "rw", 4, {.fay_coef = 0.5, .df = 3}),
      RepWeights(EstMethod::BRR, "rx", 4, {.fay_coef = 0.5, .df = 3}),
      RepWeights(EstMethod::BRR, "rw", 5, {.fay_coef = 0.5, .df = 3}),
      RepWeights(EstMethod::BRR, "rw", 4, {.fay_coef = 0.25, .df = 3}),
      RepWeights(EstMethod::BRR, "rw", 4, {.fay_coef = 0.5, .df = 2}),
      RepWeights(EstMethod::BRR, "rw", 4, {.fay_coef = 0.5}),
  };
  for (const RepWeights& other : others) EXPECT_NE(base, other) << other.repr();

  // -0.0 equals 0.0, so the two must hash alike.
  const RepWeights zero(EstMethod::BRR, "rw", 4, {.fay_coef = 0.0});
  // Minus zero passes the sign check because -0.0 < 0 is false. Its bits differ from those of 0.0,
  // so hashing the raw bytes would break the rule.
  const RepWeights minus_zero(EstMethod::BRR, "rw", 4, {.fay_coef = -0.0});
  EXPECT_EQ(zero, minus_zero);
  EXPECT_EQ(zero.hash(), minus_zero.hash());
}

// clone works out the prefix from the given names, "rep_1" giving "rep_", and carries method,
// fay_coef and df over from the source object.
TEST(RepWeights, CloneForOtherColumns) {
  const RepWeights rw(EstMethod::JACKKNIFE, "rw", 3, {.fay_coef = 0.2, .df = 2});
  EXPECT_EQ(rw.clone(rw.columns(), 3), rw);

  const RepWeights renamed = rw.clone({"rep_1", "rep_2", "rep_3"}, 3);
  EXPECT_EQ(renamed, RepWeights(EstMethod::JACKKNIFE, "rep_", 3, {.fay_coef = 0.2, .df = 2}));
  EXPECT_EQ(renamed.columns(), (std::vector<std::string>{"rep_1", "rep_2", "rep_3"}));

  const RepWeights fewer = rw.clone({"rw1", "rw2"}, 2);
  EXPECT_EQ(fewer.n_reps(), 2);
  EXPECT_EQ(fewer.prefix(), "rw");

  struct Bad {
    std::vector<std::string> wgts;
    std::int64_t n_reps;
    const char* error;
  };
  // The list length is compared with n_reps, and names must run prefix1, prefix2 and so on: after
  // "rw1", position 2 must be "rw2", so "rw3" is reported. "1" leaves an empty prefix and fails as
  // a bad column at position 1. An empty list with count 0 must reach the minimum-count message
  // without a first name being read.
  const Bad bad[] = {
      {{"rw1", "rw2"}, 3, "n_reps must be the number of replicate-weight columns: got n_reps=3 for 2 columns."},
      {{"rw1", "rw3"},
       2,
       "Replicate-weight columns must be one prefix followed by 1 to n_reps; got 'rw3' at position 2."},
      {{"a1", "b2"}, 2, "Replicate-weight columns must be one prefix followed by 1 to n_reps; got 'b2' at position 2."},
      {{"1", "2"}, 2, "Replicate-weight columns must be one prefix followed by 1 to n_reps; got '1' at position 1."},
      {{"rw1"}, 1, "n_reps must be >= 2. Got 1."},
      {{}, 0, "n_reps must be >= 2. Got 0."},
  };
  for (const Bad& b : bad) {
    try {
      (void)rw.clone(b.wgts, b.n_reps);
      // These rows carry no name, so the expected message identifies the one that was wrongly
      // accepted.
      ADD_FAILURE() << "accepted " << b.error;
    } catch (const oru::ValueError& e) {
      EXPECT_STREQ(e.what(), b.error);
    }
  }
}

}  // namespace
