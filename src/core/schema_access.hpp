#pragma once
// A schema's internal steps (the checked record lookup, the two table forms,
// type inference and the cell texts of the table), for the library's own
// code and its tests; callers of the library reach the table forms through
// to_string().
#include <optional>
#include <string>
#include <string_view>

#include "oru/core/schema.hpp"

namespace oru::detail {

struct SchemaAccess {
  [[nodiscard]] static const Measurement& _require(const Schema& s, std::string_view col) { return s._require(col); }
  [[nodiscard]] static std::string _repr_text(const Schema& s) { return s._repr_text(); }
};

}  // namespace oru::detail

namespace oru {

/// The measurement type of a column data type: reals CONTINUOUS, integers
/// DISCRETE, Boolean BOOLEAN, String STRING, Categorical and Enum NOMINAL,
/// temporal types DATETIME, everything else (Decimal, Null, Binary, List,
/// Struct, Object) STRING.
[[nodiscard]] MeasurementType _infer_type_from_frame(const frame::DataType& dt);

/// "num/cont", "num/disc", "cat", "ord", "str", "bool", "datetime".
[[nodiscard]] std::string _fmt_mtype(MeasurementType mtype);
/// "—" for unset; "[]" for none; else the first six values in their plain
/// text form, ", …" when there are more, and the count: [a, b, c] (n=3).
[[nodiscard]] std::string _fmt_categories(const std::optional<Categories>& categories);

}  // namespace oru
