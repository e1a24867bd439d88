// The accessors and equality of the calculator's number-or-map values.
#include "oru/size/values.hpp"

#include "oru/exceptions.hpp"

namespace oru {

// Gives access to a value that holds either one number or a map by domain. Asking for the kind
// that is not held throws TypeError, so callers check is_map first.
double SizeValue::number() const {
  if (const auto* n = std::get_if<Number>(&v_)) return number_to_double(*n);
  throw TypeError("expected a number, got a per-domain map");
}

Number SizeValue::as_given() const {
  if (const auto* n = std::get_if<Number>(&v_)) return *n;
  throw TypeError("expected a number, got a per-domain map");
}

const CategoryMap<double>& SizeValue::map() const {
  if (const auto* m = std::get_if<CategoryMap<double>>(&v_)) return *m;
  throw TypeError("expected a per-domain map, got a number");
}

bool operator==(const SizeValue& a, const SizeValue& b) {
  // Settles the kind first, so neither accessor below is asked for the wrong one. Numbers are
  // compared as given, without the conversion to double that number makes.
  if (a.is_map() != b.is_map()) return false;
  if (a.is_map()) return a.map() == b.map();
  return a.as_given() == b.as_given();
}

}  // namespace oru
