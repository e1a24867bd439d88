/*
 * Checks the enumeration tables while compiling and supplies two helpers for enum text. A table
 * that breaks the rules of well_formed stops the build at its static_assert, so lookups can rely
 * on those rules at run time. The helpers are plain functions that take the text as a view, so
 * they serve any enumeration.
 */
#include "oru/core/enumerations.hpp"

#include <ostream>
#include <string>

#include "oru/exceptions.hpp"
#include "oru/value.hpp"

namespace oru {
namespace {

// Every table lists its members in declaration order, with a name and a
// non-empty display text, and no two members share a display text, so that
// lookup by value is unambiguous.
template <class E>
consteval bool well_formed() {
  const auto& entries = EnumTraits<E>::entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entry i must hold the member whose value is i, so members count up from 0 without gaps and a
    // member's value is also its position in the table.
    if (entries[i].member != static_cast<E>(i)) return false;
    if (entries[i].name.empty() || entries[i].value.empty()) return false;
    // Comparing with earlier entries only covers each pair once.
    for (std::size_t j = 0; j < i; ++j)
      if (entries[j].value == entries[i].value) return false;
  }
  return true;
}

static_assert(well_formed<CaseStyle>());
static_assert(well_formed<DistFamily>());
static_assert(well_formed<EstMethod>());
static_assert(well_formed<FitMethod>());
static_assert(well_formed<MeanVarMode>());
static_assert(well_formed<ModelType>());
static_assert(well_formed<MissingKind>());
static_assert(well_formed<MissingMechanism>());
static_assert(well_formed<LetterCase>());
static_assert(well_formed<LinkFunction>());
static_assert(well_formed<MeasurementType>());
static_assert(well_formed<OnePropSizeMethod>());
static_assert(well_formed<PopParam>());
static_assert(well_formed<PPSMethod>());
static_assert(well_formed<PropVarMode>());
static_assert(well_formed<QuantileMethod>());
static_assert(well_formed<SelectMethod>());
static_assert(well_formed<SingletonMethod>());
static_assert(well_formed<TwoPropsSizeMethod>());
static_assert(well_formed<TableType>());
static_assert(well_formed<TableUnits>());
static_assert(well_formed<TTestType>());

}  // namespace

namespace detail {

// Does not return: it throws a ValueError that shows the rejected text in its repr_text form,
// followed by the type name.
void throw_unknown_enum_value(std::string_view type_name, std::string_view text) {
  std::string msg = repr_text(text);
  msg += " is not a valid ";
  msg += type_name;
  throw ValueError(msg);
}

std::ostream& write_enum_text(std::ostream& os, std::string_view text) { return os << text; }

}  // namespace detail
}  // namespace oru
