// The GLM accessor: the not-fitted guard, print widths, the short
// representation, comparison with other models and the prediction entry.
#include <string>

#include "oru/core/sample.hpp"
#include "oru/errors/model_errors.hpp"
#include "oru/evaluation/compare.hpp"
#include "oru/exceptions.hpp"
#include "oru/regression/glm.hpp"

namespace oru {

// Defined beside the accessor, not with the sample, so that the sample's
// sources do not depend on the analysis fronts.
GLM Sample::glm() { return GLM(*this); }

ui::printing::PrintWidthSetting GLM::PRINT_WIDTH;

namespace {

std::optional<int> checked_width(const Value& width, std::string_view prefix) {
  return ui::printing::detail::checked_print_width(width, prefix);
}

}  // namespace

const GLMFit& GLM::_ensure_fitted(const char* method) const {
  if (!fitted_) throw ModelError::not_fitted("GLM.stats/coefs", {.method = method});
  return *fitted_;
}

GLM& GLM::set_print_width(const Value& width) {
  _print_width = checked_width(width, "print width");
  return *this;
}

GLM& GLM::set_print_width(std::nullopt_t) {
  _print_width.reset();
  return *this;
}

void GLM::set_default_print_width(const Value& width) { PRINT_WIDTH.set(checked_width(width, "class print width")); }

void GLM::set_default_print_width(std::nullopt_t) { PRINT_WIDTH.set(std::nullopt); }

std::string GLM::repr() const {
  if (!fitted_) return "<GLM: Unfitted>";
  return "<GLM: Fitted " + fitted_->family() + " (" + fitted_->link() + ") on y '" + fitted_->y() + "'>";
}

ModelComparison GLM::compare(const GLM& other, std::optional<std::vector<std::string>> names) const {
  const GLM* others[] = {&other};
  return compare(std::span<const GLM* const>(others), std::move(names));
}

ModelComparison GLM::compare(std::span<const GLM* const> others, std::optional<std::vector<std::string>> names) const {
  std::vector<const GLM*> models{this};
  models.insert(models.end(), others.begin(), others.end());
  if (!names) {
    names.emplace();
    names->push_back("Current");
    for (std::size_t i = 1; i <= others.size(); ++i) names->push_back("Model " + std::to_string(i));
  }
  return oru::compare(models, names);
}

GLMPred GLM::predict(std::optional<frame::DataFrame> new_data) const {
  if (!fitted_) throw ModelError::not_fitted("GLM.predict");
  return GLMPred(fitted_, std::move(new_data));
}

}  // namespace oru
