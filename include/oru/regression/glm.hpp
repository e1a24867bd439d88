#pragma once
// GLM: survey generalized linear models (Sample::glm()).
// Reached through the Sample; the accessor holds a reference to its sample,
// never a copy and never ownership.

namespace oru {

class Sample;

class GLM {
 public:
  explicit GLM(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

}  // namespace oru
