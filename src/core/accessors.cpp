// The analysis accessors of a sample: a new one bound to the sample at every
// call, and the registered accessors, built once per sample and kept.
#include "oru/core/accessors.hpp"

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "oru/core/sample.hpp"
#include "oru/extensions.hpp"

#include "core/sample_internals.hpp"

namespace oru {

Weighting Sample::weighting() { return Weighting(*this); }
Wrangling Sample::wrangling() { return Wrangling(*this); }
Selection Sample::sampling() { return Selection(*this); }
Singleton Sample::singleton() { return Singleton(*this); }
Estimation Sample::estimation() { return Estimation(*this); }
Categorical Sample::categorical() { return Categorical(*this); }
GLM Sample::glm() { return GLM(*this); }

std::shared_ptr<void> Sample::_registered_accessor(const std::string& name, const std::type_info& type) {
  return state_->accessors.get_or_build(*this, name, std::type_index(type));
}

}  // namespace oru
