#pragma once
// The library's fixed vocabularies: methods, parameters, measurement types and
// display choices.
//
// Every enumeration is an `enum class` whose members carry a name ("TAYLOR")
// and a display text, their value ("Taylor"). The members of one enumeration
// have distinct values, so lookup by value is unambiguous.
//
// Two kinds:
//  - text enumerations (all but LetterCase): a member stands for its value. It
//    compares equal to exactly that text (case-sensitive), prints as it, and
//    equals a member of another text enumeration with the same value
//    (PopParam::PROP == TableUnits::PROPORTION, both "Proportion").
//  - LetterCase, a plain enumeration: members equal only themselves; the text
//    is reached through enum_value().
//
//   oru::enum_value(oru::EstMethod::TAYLOR)             // "Taylor"
//   oru::enum_from_value<oru::EstMethod>("Bootstrap")   // EstMethod::BOOTSTRAP
//   for (auto m : oru::enum_members<oru::PopParam>()) ...
//   oru::EstMethod::TAYLOR == "Taylor"                  // true
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace oru {

// ---------------------------------------------------------------------------
// The enumerations, in the order the library defines them.

/// How the words of a cleaned column name are joined.
enum class CaseStyle : std::uint8_t { SNAKE, CAMEL, PASCAL, KEBAB };

/// Distribution family of a survey GLM.
enum class DistFamily : std::uint8_t { GAUSSIAN, BINOMIAL, POISSON, GAMMA, INVERSE_GAUSSIAN };

/// Variance estimation method.
enum class EstMethod : std::uint8_t { TAYLOR, BRR, BOOTSTRAP, JACKKNIFE };

/// Model fitting method.
enum class FitMethod : std::uint8_t { OLS, WLS, FH, ML, REML };

/// Variance assumption of two-mean sample sizes.
enum class MeanVarMode : std::uint8_t { EQUAL_VAR, UNEQUAL_VAR };

/// Model type.
enum class ModelType : std::uint8_t { LINEAR, LOGISTIC, POISSON, GAMMA };

/// Kind of a missing-value code.
enum class MissingKind : std::uint8_t { DONT_KNOW, REFUSED, STRUCTURAL, SYSTEM, NO_ANSWER };

/// Missing-data mechanism.
enum class MissingMechanism : std::uint8_t { MCAR, MAR, MNAR };

/// Letter case of a cleaned column name (a plain enumeration: no text comparison).
enum class LetterCase : std::uint8_t { LOWER, UPPER, TITLE, ORIGINAL };

/// Link function of a survey GLM.
enum class LinkFunction : std::uint8_t { IDENTITY, LOGIT, LOG, INVERSE, INVERSE_SQUARED };

/// Measurement type of a column.
enum class MeasurementType : std::uint8_t { CONTINUOUS, DISCRETE, NOMINAL, ORDINAL, STRING, BOOLEAN, DATETIME };

/// Sample-size method for one proportion, one mean or two means.
enum class OnePropSizeMethod : std::uint8_t { WALD, FLEISS, WILSON, AGRESTI_COULL, CLOPPER_PEARSON };

/// Population parameter being estimated.
enum class PopParam : std::uint8_t { MEAN, TOTAL, PROP, RATIO, MEDIAN };

/// Probability-proportional-to-size selection method.
enum class PPSMethod : std::uint8_t { BREWER, MURPHY, RS, SYS, WR };

/// Variance mode of two-proportion sample sizes.
enum class PropVarMode : std::uint8_t { ALT_PROPS, POOLED_PROP, MAX_VAR };

/// Interpolation rule of weighted quantiles.
enum class QuantileMethod : std::uint8_t { LOWER, HIGHER, NEAREST, LINEAR, MIDDLE };

/// Sample selection method.
enum class SelectMethod : std::uint8_t { SRS_WR, SRS_WOR, SRS_SYS, PPS_BREWER, PPS_MURPHY, PPS_RS, PPS_SYS, PPS_WR, GRS };

/// Treatment of strata with a single primary sampling unit.
enum class SingletonMethod : std::uint8_t { ERROR, SKIP, CERTAINTY, COMBINE };

/// Sample-size method for two proportions.
enum class TwoPropsSizeMethod : std::uint8_t { WALD, NEWCOMBE, MIETTINEN_NURMINEN, FARRINGTON_MANNING };

/// Shape of a survey table.
enum class TableType : std::uint8_t { ONE_WAY, TWO_WAY };

/// Units of the cells of a survey table.
enum class TableUnits : std::uint8_t { PROPORTION, PERCENT, COUNT };

/// Kind of t-test.
enum class TTestType : std::uint8_t { ONE_SAMPLE, TWO_SAMPLE };

/// The description of SingletonMethod.
inline constexpr std::string_view SINGLETON_METHOD_DESCRIPTION = "Estimation options for strata with singleton PSU";

// ---------------------------------------------------------------------------
// Member tables

/// One member: the enumerator, its name and its display text.
template <class E>
struct EnumEntry {
  E member;
  std::string_view name;
  std::string_view value;
};

/// Per enumeration: its type name, whether it is a text enumeration, and its
/// members in declaration order (entries[i].member == E(i)). Specialised below
/// for each enumeration of the library.
template <class E>
struct EnumTraits {
  static constexpr bool defined = false;
};

// The member's name is spelled once, as the enumerator, and stringised.
#define ORU_ENUM_MEMBER(m, v) EnumEntry<enum_type>{enum_type::m, #m, v}
#define ORU_ENUM_TRAITS_HEAD(E, IS_TEXT)             \
  using enum_type = E;                               \
  static constexpr bool defined = true;              \
  static constexpr bool text = IS_TEXT;              \
  static constexpr std::string_view type_name = #E;

template <>
struct EnumTraits<CaseStyle> {
  ORU_ENUM_TRAITS_HEAD(CaseStyle, true)
  static constexpr std::array<EnumEntry<enum_type>, 4> entries{{
      ORU_ENUM_MEMBER(SNAKE, "Snake"),
      ORU_ENUM_MEMBER(CAMEL, "Camel"),
      ORU_ENUM_MEMBER(PASCAL, "Pascal"),
      ORU_ENUM_MEMBER(KEBAB, "Kebab"),
  }};
};

template <>
struct EnumTraits<DistFamily> {
  ORU_ENUM_TRAITS_HEAD(DistFamily, true)
  static constexpr std::array<EnumEntry<enum_type>, 5> entries{{
      ORU_ENUM_MEMBER(GAUSSIAN, "Gaussian"),
      ORU_ENUM_MEMBER(BINOMIAL, "Binomial"),
      ORU_ENUM_MEMBER(POISSON, "Poisson"),
      ORU_ENUM_MEMBER(GAMMA, "Gamma"),
      ORU_ENUM_MEMBER(INVERSE_GAUSSIAN, "InverseGaussian"),
  }};
};

template <>
struct EnumTraits<EstMethod> {
  ORU_ENUM_TRAITS_HEAD(EstMethod, true)
  static constexpr std::array<EnumEntry<enum_type>, 4> entries{{
      ORU_ENUM_MEMBER(TAYLOR, "Taylor"),
      ORU_ENUM_MEMBER(BRR, "BRR"),
      ORU_ENUM_MEMBER(BOOTSTRAP, "Bootstrap"),
      ORU_ENUM_MEMBER(JACKKNIFE, "Jackknife"),
  }};
};

template <>
struct EnumTraits<FitMethod> {
  ORU_ENUM_TRAITS_HEAD(FitMethod, true)
  static constexpr std::array<EnumEntry<enum_type>, 5> entries{{
      ORU_ENUM_MEMBER(OLS, "OLS"),
      ORU_ENUM_MEMBER(WLS, "WLS"),
      ORU_ENUM_MEMBER(FH, "FH"),
      ORU_ENUM_MEMBER(ML, "ML"),
      ORU_ENUM_MEMBER(REML, "REML"),
  }};
};

template <>
struct EnumTraits<MeanVarMode> {
  ORU_ENUM_TRAITS_HEAD(MeanVarMode, true)
  static constexpr std::array<EnumEntry<enum_type>, 2> entries{{
      ORU_ENUM_MEMBER(EQUAL_VAR, "Equal Variances"),
      ORU_ENUM_MEMBER(UNEQUAL_VAR, "Unequal Variances"),
  }};
};

template <>
struct EnumTraits<ModelType> {
  ORU_ENUM_TRAITS_HEAD(ModelType, true)
  static constexpr std::array<EnumEntry<enum_type>, 4> entries{{
      ORU_ENUM_MEMBER(LINEAR, "Linear"),
      ORU_ENUM_MEMBER(LOGISTIC, "Logistic"),
      ORU_ENUM_MEMBER(POISSON, "Poisson"),
      ORU_ENUM_MEMBER(GAMMA, "Gamma"),
  }};
};

template <>
struct EnumTraits<MissingKind> {
  ORU_ENUM_TRAITS_HEAD(MissingKind, true)
  static constexpr std::array<EnumEntry<enum_type>, 5> entries{{
      ORU_ENUM_MEMBER(DONT_KNOW, "dnk"),
      ORU_ENUM_MEMBER(REFUSED, "refused"),
      ORU_ENUM_MEMBER(STRUCTURAL, "struct"),
      ORU_ENUM_MEMBER(SYSTEM, "system"),
      ORU_ENUM_MEMBER(NO_ANSWER, "no_answer"),
  }};
};

template <>
struct EnumTraits<MissingMechanism> {
  ORU_ENUM_TRAITS_HEAD(MissingMechanism, true)
  static constexpr std::array<EnumEntry<enum_type>, 3> entries{{
      ORU_ENUM_MEMBER(MCAR, "Completely Missing At Random"),
      ORU_ENUM_MEMBER(MAR, "Missing At Random"),
      ORU_ENUM_MEMBER(MNAR, "Missing Not At Random"),
  }};
};

template <>
struct EnumTraits<LetterCase> {
  ORU_ENUM_TRAITS_HEAD(LetterCase, false)
  static constexpr std::array<EnumEntry<enum_type>, 4> entries{{
      ORU_ENUM_MEMBER(LOWER, "lower"),
      ORU_ENUM_MEMBER(UPPER, "upper"),
      ORU_ENUM_MEMBER(TITLE, "title"),
      ORU_ENUM_MEMBER(ORIGINAL, "original"),
  }};
};

template <>
struct EnumTraits<LinkFunction> {
  ORU_ENUM_TRAITS_HEAD(LinkFunction, true)
  static constexpr std::array<EnumEntry<enum_type>, 5> entries{{
      ORU_ENUM_MEMBER(IDENTITY, "identity"),
      ORU_ENUM_MEMBER(LOGIT, "logit"),
      ORU_ENUM_MEMBER(LOG, "log"),
      ORU_ENUM_MEMBER(INVERSE, "inverse"),
      ORU_ENUM_MEMBER(INVERSE_SQUARED, "inverse_squared"),
  }};
};

template <>
struct EnumTraits<MeasurementType> {
  ORU_ENUM_TRAITS_HEAD(MeasurementType, true)
  static constexpr std::array<EnumEntry<enum_type>, 7> entries{{
      ORU_ENUM_MEMBER(CONTINUOUS, "Numerical Continuous"),
      ORU_ENUM_MEMBER(DISCRETE, "Numerical Discrete"),
      ORU_ENUM_MEMBER(NOMINAL, "Categorical Nominal"),
      ORU_ENUM_MEMBER(ORDINAL, "Categorical Ordinal"),
      ORU_ENUM_MEMBER(STRING, "String"),
      ORU_ENUM_MEMBER(BOOLEAN, "Boolean"),
      ORU_ENUM_MEMBER(DATETIME, "Datetime"),
  }};
};

template <>
struct EnumTraits<OnePropSizeMethod> {
  ORU_ENUM_TRAITS_HEAD(OnePropSizeMethod, true)
  static constexpr std::array<EnumEntry<enum_type>, 5> entries{{
      ORU_ENUM_MEMBER(WALD, "Wald"),
      ORU_ENUM_MEMBER(FLEISS, "Fleiss"),
      ORU_ENUM_MEMBER(WILSON, "Wilson"),
      ORU_ENUM_MEMBER(AGRESTI_COULL, "Agresti-Coull"),
      ORU_ENUM_MEMBER(CLOPPER_PEARSON, "Clopper-Pearson"),
  }};
};

template <>
struct EnumTraits<PopParam> {
  ORU_ENUM_TRAITS_HEAD(PopParam, true)
  static constexpr std::array<EnumEntry<enum_type>, 5> entries{{
      ORU_ENUM_MEMBER(MEAN, "Mean"),
      ORU_ENUM_MEMBER(TOTAL, "Total"),
      ORU_ENUM_MEMBER(PROP, "Proportion"),
      ORU_ENUM_MEMBER(RATIO, "Ratio"),
      ORU_ENUM_MEMBER(MEDIAN, "Median"),
  }};
};

template <>
struct EnumTraits<PPSMethod> {
  ORU_ENUM_TRAITS_HEAD(PPSMethod, true)
  static constexpr std::array<EnumEntry<enum_type>, 5> entries{{
      ORU_ENUM_MEMBER(BREWER, "PPS Brewer"),
      ORU_ENUM_MEMBER(MURPHY, "PPS Murphy"),
      ORU_ENUM_MEMBER(RS, "PPS Rao-Sampford"),
      ORU_ENUM_MEMBER(SYS, "PPS Systematic"),
      ORU_ENUM_MEMBER(WR, "PPS with replacement"),
  }};
};

template <>
struct EnumTraits<PropVarMode> {
  ORU_ENUM_TRAITS_HEAD(PropVarMode, true)
  static constexpr std::array<EnumEntry<enum_type>, 3> entries{{
      ORU_ENUM_MEMBER(ALT_PROPS, "Alternative Proportions"),
      ORU_ENUM_MEMBER(POOLED_PROP, "Pooled Proportion"),
      ORU_ENUM_MEMBER(MAX_VAR, "Maximum Variance"),
  }};
};

template <>
struct EnumTraits<QuantileMethod> {
  ORU_ENUM_TRAITS_HEAD(QuantileMethod, true)
  static constexpr std::array<EnumEntry<enum_type>, 5> entries{{
      ORU_ENUM_MEMBER(LOWER, "Lower"),
      ORU_ENUM_MEMBER(HIGHER, "Higher"),
      ORU_ENUM_MEMBER(NEAREST, "Nearest"),
      ORU_ENUM_MEMBER(LINEAR, "Linear"),
      ORU_ENUM_MEMBER(MIDDLE, "Middle"),
  }};
};

template <>
struct EnumTraits<SelectMethod> {
  ORU_ENUM_TRAITS_HEAD(SelectMethod, true)
  static constexpr std::array<EnumEntry<enum_type>, 9> entries{{
      ORU_ENUM_MEMBER(SRS_WR, "SRS with replacement"),
      ORU_ENUM_MEMBER(SRS_WOR, "SRS without replacement"),
      ORU_ENUM_MEMBER(SRS_SYS, "Systematic"),
      ORU_ENUM_MEMBER(PPS_BREWER, "PPS Brewer"),
      ORU_ENUM_MEMBER(PPS_MURPHY, "PPS Murphy"),
      ORU_ENUM_MEMBER(PPS_RS, "PPS Rao-Sampford"),
      ORU_ENUM_MEMBER(PPS_SYS, "PPS Systematic"),
      ORU_ENUM_MEMBER(PPS_WR, "PPS with replacement"),
      ORU_ENUM_MEMBER(GRS, "General"),
  }};
};

template <>
struct EnumTraits<SingletonMethod> {
  ORU_ENUM_TRAITS_HEAD(SingletonMethod, true)
  static constexpr std::array<EnumEntry<enum_type>, 4> entries{{
      ORU_ENUM_MEMBER(ERROR, "Raise Error when one PSU in a stratum"),
      ORU_ENUM_MEMBER(SKIP, "Set variance to zero and skip stratum with one PSU"),
      ORU_ENUM_MEMBER(CERTAINTY, "Use SSUs or lowest units to estimate the variance"),
      ORU_ENUM_MEMBER(COMBINE, "Combine the strata with the singleton psu to another stratum"),
  }};
};

template <>
struct EnumTraits<TwoPropsSizeMethod> {
  ORU_ENUM_TRAITS_HEAD(TwoPropsSizeMethod, true)
  static constexpr std::array<EnumEntry<enum_type>, 4> entries{{
      ORU_ENUM_MEMBER(WALD, "Wald (closed-form)"),
      ORU_ENUM_MEMBER(NEWCOMBE, "Newcombe"),
      ORU_ENUM_MEMBER(MIETTINEN_NURMINEN, "Miettinen-Nurminen"),
      ORU_ENUM_MEMBER(FARRINGTON_MANNING, "Farrington-Manning"),
  }};
};

template <>
struct EnumTraits<TableType> {
  ORU_ENUM_TRAITS_HEAD(TableType, true)
  static constexpr std::array<EnumEntry<enum_type>, 2> entries{{
      ORU_ENUM_MEMBER(ONE_WAY, "One-Way"),
      ORU_ENUM_MEMBER(TWO_WAY, "Two-Way"),
  }};
};

template <>
struct EnumTraits<TableUnits> {
  ORU_ENUM_TRAITS_HEAD(TableUnits, true)
  static constexpr std::array<EnumEntry<enum_type>, 3> entries{{
      ORU_ENUM_MEMBER(PROPORTION, "Proportion"),
      ORU_ENUM_MEMBER(PERCENT, "Percent"),
      ORU_ENUM_MEMBER(COUNT, "Count"),
  }};
};

template <>
struct EnumTraits<TTestType> {
  ORU_ENUM_TRAITS_HEAD(TTestType, true)
  static constexpr std::array<EnumEntry<enum_type>, 2> entries{{
      ORU_ENUM_MEMBER(ONE_SAMPLE, "One-Sample"),
      ORU_ENUM_MEMBER(TWO_SAMPLE, "Two-Sample"),
  }};
};

#undef ORU_ENUM_TRAITS_HEAD
#undef ORU_ENUM_MEMBER

/// Any enumeration of the library.
template <class E>
concept LibraryEnum = EnumTraits<E>::defined;

/// An enumeration whose members stand for their display text.
template <class E>
concept TextEnum = LibraryEnum<E> && EnumTraits<E>::text;

namespace detail {
[[noreturn]] void throw_unknown_enum_value(std::string_view type_name, std::string_view text);
std::ostream& write_enum_text(std::ostream& os, std::string_view text);
}  // namespace detail

// ---------------------------------------------------------------------------
// Operations shared by all enumerations

/// The number of members.
template <LibraryEnum E>
inline constexpr std::size_t enum_size = std::tuple_size_v<decltype(EnumTraits<E>::entries)>;

/// "EstMethod", "LetterCase", ...
template <LibraryEnum E>
[[nodiscard]] constexpr std::string_view enum_type_name() noexcept {
  return EnumTraits<E>::type_name;
}

/// The member's name ("TAYLOR").
template <LibraryEnum E>
[[nodiscard]] constexpr std::string_view enum_name(E e) noexcept {
  return EnumTraits<E>::entries[static_cast<std::size_t>(e)].name;
}

/// The member's display text ("Taylor").
template <LibraryEnum E>
[[nodiscard]] constexpr std::string_view enum_value(E e) noexcept {
  return EnumTraits<E>::entries[static_cast<std::size_t>(e)].value;
}

/// The members in declaration order.
template <LibraryEnum E>
[[nodiscard]] constexpr std::array<E, enum_size<E>> enum_members() noexcept {
  std::array<E, enum_size<E>> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
  return out;
}

/// The member whose display text is exactly `text` (case-sensitive);
/// ValueError ("'taylor' is not a valid EstMethod") when there is none.
template <LibraryEnum E>
[[nodiscard]] E enum_from_value(std::string_view text) {
  for (const auto& entry : EnumTraits<E>::entries)
    if (entry.value == text) return entry.member;
  detail::throw_unknown_enum_value(EnumTraits<E>::type_name, text);
}

// ---------------------------------------------------------------------------
// Text enumerations stand for their display text

/// The text form of a member: its display text.
template <TextEnum E>
[[nodiscard]] std::string to_string(E e) {
  return std::string(enum_value(e));
}

template <TextEnum E>
std::ostream& operator<<(std::ostream& os, E e) {
  return detail::write_enum_text(os, enum_value(e));
}

/// A member equals exactly its display text (also "Taylor" == EstMethod::TAYLOR).
template <TextEnum E>
[[nodiscard]] constexpr bool operator==(E e, std::string_view text) noexcept {
  return enum_value(e) == text;
}

/// Members of two different text enumerations are equal when their display
/// texts are (DistFamily::POISSON == ModelType::POISSON).
template <TextEnum A, TextEnum B>
  requires(!std::is_same_v<A, B>)
[[nodiscard]] constexpr bool operator==(A a, B b) noexcept {
  return enum_value(a) == enum_value(b);
}

}  // namespace oru
