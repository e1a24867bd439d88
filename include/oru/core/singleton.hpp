#pragma once
// Singleton: strata with a single primary unit, finding and repairing them.
// Reached through the Sample; the accessor holds a reference to its sample,
// never a copy and never ownership.

namespace oru {

class Sample;

class Singleton {
 public:
  explicit Singleton(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

}  // namespace oru
