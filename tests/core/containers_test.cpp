/*
 * Checks the three test-statistic records through their accessors, text form, JSON form, equality
 * and hash. Degrees of freedom may be an integer or a real, and the tests follow that distinction:
 * it is kept in storage and output but ignored when equal values are compared or hashed. Each test
 * builds its own records, so nothing is shared between them.
 */
#include "oru/core/containers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <variant>

#include <nlohmann/json.hpp>

namespace {

using oru::ChiSquare;
using oru::FDist;
using oru::TDist;

TEST(StatisticRecords, FieldsKeepTheirKind) {
  const FDist f(3, 40.7, 2.5, 0.07);
  // The kind is asserted first because std::get on the other alternative would throw instead of
  // reporting a failed check.
  ASSERT_TRUE(std::holds_alternative<std::int64_t>(f.df_num()));
  EXPECT_EQ(std::get<std::int64_t>(f.df_num()), 3);
  ASSERT_TRUE(std::holds_alternative<double>(f.df_den()));
  EXPECT_EQ(std::get<double>(f.df_den()), 40.7);
}

TEST(StatisticRecords, TextAndMappingForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Text and mapping are computed while the table is built, which lets records of three unrelated
  // types share one loop.
  struct Case {
    const char* what;
    std::string repr;
    nlohmann::ordered_json dict;
    const char* expected_repr;
    const char* expected_json;
  };
  const FDist f(3, 40.7, 2.5, 0.07);
  const ChiSquare c(1, 0.0, 1.0);
  const TDist t(12.5, -1.5, 1e-05);
  const ChiSquare odd(2, nan, std::numeric_limits<double>::infinity());
  const Case cases[] = {
      {"FDist: integer and real degrees of freedom", f.repr(), f.to_dict(),
       "FDist(df_num=3, df_den=40.7, value=2.5, p_value=0.07)",
       R"({"df_num":3,"df_den":40.7,"value":2.5,"p_value":0.07})"},
      {"ChiSquare: a real always shows a point", c.repr(), c.to_dict(), "ChiSquare(df=1, value=0.0, p_value=1.0)",
       R"({"df":1,"value":0.0,"p_value":1.0})"},
      {"TDist: real degrees of freedom, exponent form", t.repr(), t.to_dict(),
       "TDist(df=12.5, value=-1.5, p_value=1e-05)", R"({"df":12.5,"value":-1.5,"p_value":1e-05})"},
      // JSON has no NaN or infinity; they are written as null.
      {"not-a-number and infinity", odd.repr(), odd.to_dict(), "ChiSquare(df=2, value=nan, p_value=inf)",
       R"({"df":2,"value":null,"p_value":null})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.repr, k.expected_repr);
    // The dumped text is compared, not parsed JSON, because a parsed 1 equals a parsed 1.0 and the
    // lost decimal point would go unnoticed.
    EXPECT_EQ(k.dict.dump(), k.expected_json);
  }
  EXPECT_EQ(f.to_string(), f.repr());

  // The mapping keeps the field order and the kind of every number.
  const auto d = f.to_dict();
  std::string keys;
  for (const auto& [key, value] : d.items()) keys += key + ",";
  EXPECT_EQ(keys, "df_num,df_den,value,p_value,");
  EXPECT_TRUE(d["df_num"].is_number_integer());
  EXPECT_TRUE(d["df_den"].is_number_float());
}

TEST(StatisticRecords, EqualityAndHash) {
  struct Case {
    const char* what;
    ChiSquare a;
    ChiSquare b;
    bool equal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Integer and real are compared exactly. Converting 9007199254740993 to double rounds it to
  // 9007199254740992, so a comparison made in doubles would wrongly call that pair equal.
  const Case cases[] = {
      {"same fields", {1, 0.0, 1.0}, {1, 0.0, 1.0}, true},
      {"integer and real of the same value", {1, 0.0, 1.0}, {1.0, 0, 1}, true},
      {"different p-value", {1, 0.0, 1.0}, {1, 0.0, 0.5}, false},
      {"different degrees of freedom", {1, 0.0, 1.0}, {2, 0.0, 1.0}, false},
      {"an integer beyond 2^53 and its nearest real", {9007199254740993LL, 0.0, 1.0},
       {9007199254740992.0, 0.0, 1.0}, false},
      {"not-a-number equals nothing", {1, nan, 1.0}, {1, nan, 1.0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    // Equal records must hash alike or unordered containers lose them. Unequal ones may collide,
    // so their hashes are not compared.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }

  const FDist f1(3, 40.7, 2.5, 0.07);
  EXPECT_EQ(f1, FDist(3.0, 40.7, 2.5, 0.07));
  EXPECT_NE(f1, FDist(3, 40.7, 2.5, 0.08));
  EXPECT_EQ(TDist(1, 0.0, 1.0), TDist(1, 0.0, 1.0));

  // Records serve as keys.
  std::unordered_set<ChiSquare> seen{ChiSquare(1, 0.0, 1.0), ChiSquare(1.0, 0.0, 1.0), ChiSquare(2, 0.0, 1.0)};
  // The integer 1 and the real 1.0 are one key, so three records leave two entries.
  EXPECT_EQ(seen.size(), 2U);
  EXPECT_TRUE(seen.contains(ChiSquare(2.0, 0, 1)));
}

}  // namespace
