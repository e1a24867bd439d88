#pragma once
// Estimation: the accessor through which a Sample gives design-based
// estimates. An accessor is bound to its sample (a reference: the sample must
// outlive it) and reads it as it is at each request.
namespace oru {

class Sample;

/// Design-based estimates: means, totals, proportions, ratios and medians.
class Estimation {
 public:
  explicit Estimation(Sample& sample) noexcept : _sample(&sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return *_sample; }

 private:
  Sample* _sample;
};

}  // namespace oru
