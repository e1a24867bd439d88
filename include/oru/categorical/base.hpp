#pragma once
// Categorical: survey tables and t-tests of a sample.
// Reached through the Sample; the accessor holds a reference to its sample,
// never a copy and never ownership.

namespace oru {

class Sample;

class Categorical {
 public:
  explicit Categorical(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

}  // namespace oru
