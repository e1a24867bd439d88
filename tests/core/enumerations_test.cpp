/*
 * Checks the enumerations through the generic operations they share: type name, size, iteration,
 * lookup by value, comparison with text and printing. A template collects what those operations
 * report for one enumeration into a plain record, so a single table can cover types that have
 * nothing else in common. The later tests fix the rules around the value text: lookup is exact,
 * text members compare by value even across enumerations, and one plain enumeration stays out of
 * text comparison. Some of these rules are checked at compile time.
 */
#include "oru/core/enumerations.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "oru/exceptions.hpp"

namespace {

using namespace oru;

// What the generic operations report for one enumeration, gathered by a
// template so that one table can cover all of them.
struct Observed {
  std::string type_name;
  std::size_t size = 0;
  std::string sample_name;
  std::string sample_value;
  std::vector<std::string> names;  // in iteration order
  // Starts true and is only ever and-ed, so one failing member leaves it false for good.
  bool lookup_round_trips = true;  // every member found again by its value
  bool iteration_in_order = true;  // the i-th member is E(i)
};

// Walks the enumeration once and records names, order and lookup results. The sample is a member
// picked by the caller, whose name and value are then compared with literals.
template <class E>
Observed observe(E sample) {
  Observed o;
  o.type_name = std::string(enum_type_name<E>());
  o.size = enum_size<E>;
  o.sample_name = std::string(enum_name(sample));
  o.sample_value = std::string(enum_value(sample));
  std::size_t i = 0;
  for (E m : enum_members<E>()) {
    o.names.emplace_back(enum_name(m));
    // The right side, with its increment, runs only while the flag is still true. After a first
    // mismatch the counter stops, which does no harm because the flag can no longer recover.
    o.iteration_in_order = o.iteration_in_order && m == static_cast<E>(i++);
    // A value that is not found raises ValueError, so a broken lookup ends the test with an
    // exception, while a lookup that yields the wrong member clears the flag.
    o.lookup_round_trips = o.lookup_round_trips && enum_from_value<E>(enum_value(m)) == m;
  }
  return o;
}

TEST(Enumerations, MembersOrderAndLookupByValue) {
  // Holds the observed record beside the literals expected for it. First and last member together
  // with the count pin the ends of the order without listing every name.
  struct Case {
    Observed got;
    std::string_view type_name;
    std::size_t count;
    std::string_view sample_name;
    std::string_view sample_value;
    std::string_view first;
    std::string_view last;
  };
  // Many samples have a value that differs from their name, such as MCAR with "Completely Missing
  // At Random", so returning the name in place of the value would be noticed. For BRR and REML the
  // two are the same.
  const Case cases[] = {
      {observe(CaseStyle::PASCAL), "CaseStyle", 4, "PASCAL", "Pascal", "SNAKE", "KEBAB"},
      {observe(DistFamily::INVERSE_GAUSSIAN), "DistFamily", 5, "INVERSE_GAUSSIAN", "InverseGaussian", "GAUSSIAN",
       "INVERSE_GAUSSIAN"},
      {observe(EstMethod::BRR), "EstMethod", 4, "BRR", "BRR", "TAYLOR", "JACKKNIFE"},
      {observe(FitMethod::REML), "FitMethod", 5, "REML", "REML", "OLS", "REML"},
      {observe(MeanVarMode::UNEQUAL_VAR), "MeanVarMode", 2, "UNEQUAL_VAR", "Unequal Variances", "EQUAL_VAR",
       "UNEQUAL_VAR"},
      {observe(ModelType::LOGISTIC), "ModelType", 4, "LOGISTIC", "Logistic", "LINEAR", "GAMMA"},
      {observe(MissingKind::STRUCTURAL), "MissingKind", 5, "STRUCTURAL", "struct", "DONT_KNOW", "NO_ANSWER"},
      {observe(MissingMechanism::MCAR), "MissingMechanism", 3, "MCAR", "Completely Missing At Random", "MCAR",
       "MNAR"},
      {observe(LetterCase::TITLE), "LetterCase", 4, "TITLE", "title", "LOWER", "ORIGINAL"},
      {observe(LinkFunction::INVERSE_SQUARED), "LinkFunction", 5, "INVERSE_SQUARED", "inverse_squared", "IDENTITY",
       "INVERSE_SQUARED"},
      {observe(MeasurementType::ORDINAL), "MeasurementType", 7, "ORDINAL", "Categorical Ordinal", "CONTINUOUS",
       "DATETIME"},
      {observe(OnePropSizeMethod::AGRESTI_COULL), "OnePropSizeMethod", 5, "AGRESTI_COULL", "Agresti-Coull", "WALD",
       "CLOPPER_PEARSON"},
      {observe(PopParam::PROP), "PopParam", 5, "PROP", "Proportion", "MEAN", "MEDIAN"},
      {observe(PPSMethod::RS), "PPSMethod", 5, "RS", "PPS Rao-Sampford", "BREWER", "WR"},
      {observe(PropVarMode::POOLED_PROP), "PropVarMode", 3, "POOLED_PROP", "Pooled Proportion", "ALT_PROPS",
       "MAX_VAR"},
      {observe(QuantileMethod::MIDDLE), "QuantileMethod", 5, "MIDDLE", "Middle", "LOWER", "MIDDLE"},
      {observe(SelectMethod::SRS_SYS), "SelectMethod", 9, "SRS_SYS", "Systematic", "SRS_WR", "GRS"},
      {observe(SingletonMethod::COMBINE), "SingletonMethod", 4, "COMBINE",
       "Combine the strata with the singleton psu to another stratum", "ERROR", "COMBINE"},
      {observe(TwoPropsSizeMethod::WALD), "TwoPropsSizeMethod", 4, "WALD", "Wald (closed-form)", "WALD",
       "FARRINGTON_MANNING"},
      {observe(TableType::TWO_WAY), "TableType", 2, "TWO_WAY", "Two-Way", "ONE_WAY", "TWO_WAY"},
      {observe(TableUnits::PERCENT), "TableUnits", 3, "PERCENT", "Percent", "PROPORTION", "COUNT"},
      {observe(TTestType::ONE_SAMPLE), "TTestType", 2, "ONE_SAMPLE", "One-Sample", "ONE_SAMPLE", "TWO_SAMPLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type_name));
    EXPECT_EQ(c.got.type_name, c.type_name);
    EXPECT_EQ(c.got.size, c.count);
    // Iteration must yield as many members as the declared size. This is an assertion because
    // front and back below are undefined on an empty vector.
    ASSERT_EQ(c.got.names.size(), c.count);
    EXPECT_EQ(c.got.names.front(), c.first);
    EXPECT_EQ(c.got.names.back(), c.last);
    EXPECT_EQ(c.got.sample_name, c.sample_name);
    EXPECT_EQ(c.got.sample_value, c.sample_value);
    EXPECT_TRUE(c.got.iteration_in_order);
    EXPECT_TRUE(c.got.lookup_round_trips);
  }
  EXPECT_EQ(enum_value(SingletonMethod::ERROR), "Raise Error when one PSU in a stratum");
  EXPECT_EQ(SINGLETON_METHOD_DESCRIPTION, "Estimation options for strata with singleton PSU");
}

// Lookup neither folds case, trims spaces nor accepts member names: "Taylor" is found, while
// "taylor" and "TAYLOR" are errors.
TEST(Enumerations, LookupByValueIsExact) {
  EXPECT_EQ(enum_from_value<EstMethod>("Taylor"), EstMethod::TAYLOR);
  EXPECT_EQ(enum_from_value<MissingKind>("dnk"), MissingKind::DONT_KNOW);
  // A plain enumeration is looked up by its value all the same.
  EXPECT_EQ(enum_from_value<LetterCase>("lower"), LetterCase::LOWER);

  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so lookups in different
    // enumerations fit one table. It also delays the throwing call until the loop is inside its
    // try block.
    void (*lookup)();
    const char* message;
  };
  // The message shows the rejected text in single quotes, and in double quotes when the text
  // itself holds a single quote, as with don't.
  const Case cases[] = {
      {"other case", [] { (void)enum_from_value<EstMethod>("taylor"); },
       "'taylor' is not a valid EstMethod"},
      {"upper case", [] { (void)enum_from_value<EstMethod>("TAYLOR"); },
       "'TAYLOR' is not a valid EstMethod"},
      {"lower-case value of another enumeration", [] { (void)enum_from_value<QuantileMethod>("lower"); },
       "'lower' is not a valid QuantileMethod"},
      {"extra spacing", [] { (void)enum_from_value<PopParam>(" Mean"); },
       "' Mean' is not a valid PopParam"},
      {"member name", [] { (void)enum_from_value<PopParam>("PROP"); }, "'PROP' is not a valid PopParam"},
      {"empty text", [] { (void)enum_from_value<TableType>(""); }, "'' is not a valid TableType"},
      {"quote in the text", [] { (void)enum_from_value<MissingKind>("don't"); },
       "\"don't\" is not a valid MissingKind"},
      {"plain enumeration", [] { (void)enum_from_value<LetterCase>("Lower"); },
       "'Lower' is not a valid LetterCase"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.lookup();
      // Reached only when the lookup did not throw. It records a failure without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      // Compares characters. EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Text members compare with texts; LetterCase does not.
template <class E>
concept ComparableWithText = requires(E e, std::string_view text) { e == text; };
// Checked while compiling: if text comparison were lost here, or gained by LetterCase below, the
// build would stop before a test could run.
static_assert(ComparableWithText<EstMethod>);
static_assert(!ComparableWithText<LetterCase>);

TEST(Enumerations, TextMembersEqualTheirValueOnly) {
  struct Case {
    const char* what;
    bool got;
    bool expected;
  };
  // Each comparison is evaluated while the table is built, since its operand types differ from row
  // to row and could not be stored in a common field.
  const Case cases[] = {
      {"TAYLOR == Taylor", EstMethod::TAYLOR == "Taylor", true},
      {"Taylor == TAYLOR (reversed)", "Taylor" == EstMethod::TAYLOR, true},
      {"TAYLOR == taylor", EstMethod::TAYLOR == "taylor", false},
      {"TAYLOR == TAYLOR text", EstMethod::TAYLOR == "TAYLOR", false},
      {"TAYLOR != Bootstrap", EstMethod::TAYLOR != "Bootstrap", true},
      {"BRR == BRR (value is the name)", EstMethod::BRR == "BRR", true},
      {"OLS == OLS", FitMethod::OLS == "OLS", true},
      {"std::string operand", PopParam::PROP == std::string("Proportion"), true},
      {"DONT_KNOW == dnk", MissingKind::DONT_KNOW == "dnk", true},
      {"DONT_KNOW == DONT_KNOW text", MissingKind::DONT_KNOW == "DONT_KNOW", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(Enumerations, MembersOfDifferentEnumerationsCompareByValue) {
  struct Case {
    const char* what;
    bool got;
    bool expected;
  };
  // The result follows the value text, not the member name. PROP and PROPORTION are equal because
  // both carry "Proportion", while the two WALD members differ because their texts do.
  const Case cases[] = {
      {"DistFamily/ModelType POISSON", DistFamily::POISSON == ModelType::POISSON, true},
      {"DistFamily/ModelType GAMMA", DistFamily::GAMMA == ModelType::GAMMA, true},
      {"ModelType/QuantileMethod LINEAR", ModelType::LINEAR == QuantileMethod::LINEAR, true},
      {"PopParam PROP/TableUnits PROPORTION", PopParam::PROP == TableUnits::PROPORTION, true},
      {"reversed", TableUnits::PROPORTION == PopParam::PROP, true},
      {"BREWER", PPSMethod::BREWER == SelectMethod::PPS_BREWER, true},
      {"MURPHY", PPSMethod::MURPHY == SelectMethod::PPS_MURPHY, true},
      {"RS", PPSMethod::RS == SelectMethod::PPS_RS, true},
      {"SYS", PPSMethod::SYS == SelectMethod::PPS_SYS, true},
      {"WR", PPSMethod::WR == SelectMethod::PPS_WR, true},
      {"SYS is not SRS_SYS", PPSMethod::SYS == SelectMethod::SRS_SYS, false},
      {"the two WALD differ", OnePropSizeMethod::WALD == TwoPropsSizeMethod::WALD, false},
      {"different values", EstMethod::TAYLOR != PopParam::MEAN, true},
      {"QuantileMethod LOWER is not LetterCase's lower", QuantileMethod::LOWER == "lower", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(Enumerations, TextMembersPrintAndKeyAsTheirValue) {
  EXPECT_EQ(to_string(PopParam::PROP), "Proportion");
  std::ostringstream os;
  // Streaming writes the value, not the name: DONT_KNOW comes out as dnk.
  os << MissingKind::DONT_KNOW << '|' << MeasurementType::CONTINUOUS;
  EXPECT_EQ(os.str(), "dnk|Numerical Continuous");

  // A mapping keyed by text finds the entry for either member whose value it is.
  const std::map<std::string, int, std::less<>> by_text{{"Proportion", 7}};
  for (std::string_view key : {enum_value(TableUnits::PROPORTION), enum_value(PopParam::PROP)}) {
    const auto it = by_text.find(key);
    // Asserted because the next line dereferences the iterator, which is undefined for end.
    ASSERT_NE(it, by_text.end());
    EXPECT_EQ(it->second, 7);
  }
  // And a member built from the stored text is the member itself.
  EXPECT_EQ(enum_from_value<TableUnits>(by_text.begin()->first), TableUnits::PROPORTION);
}

}  // namespace
