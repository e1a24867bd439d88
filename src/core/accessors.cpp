// The registered accessors of a sample, built once per sample and kept. The
// built-in accessors (estimation(), categorical() …) are defined beside
// their fronts, so that the sample's sources do not depend on them.
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "oru/core/sample.hpp"
#include "oru/extensions.hpp"

#include "core/sample_internals.hpp"

namespace oru {

std::shared_ptr<void> Sample::_registered_accessor(const std::string& name, const std::type_info& type) {
  return state_->accessors.get_or_build(*this, name, std::type_index(type));
}

}  // namespace oru
