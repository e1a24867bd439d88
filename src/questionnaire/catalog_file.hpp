#pragma once
// The catalogue file's scheme objects: one scheme to and from its JSON form.
#include <nlohmann/json.hpp>

#include "oru/questionnaire/labels.hpp"

namespace oru::questionnaire::detail {

/// The JSON object of one scheme, keys in file order.
[[nodiscard]] nlohmann::ordered_json _scheme_to_jsonable(const CategoryScheme& s);
/// The scheme of one JSON object, validated strictly and normalised.
[[nodiscard]] CategoryScheme _scheme_from_jsonable(const nlohmann::ordered_json& d);

}  // namespace oru::questionnaire::detail
