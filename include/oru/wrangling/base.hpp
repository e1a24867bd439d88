#pragma once
// Wrangling: derived, recoded and cleaned variables; its operations change the sample.
// Reached through the Sample; the accessor holds a reference to its sample,
// never a copy and never ownership.

namespace oru {

class Sample;

class Wrangling {
 public:
  explicit Wrangling(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

}  // namespace oru
