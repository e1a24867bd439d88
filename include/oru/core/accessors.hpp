#pragma once
// The analysis accessors a Sample hands out: estimation(), categorical(),
// weighting(), sampling(), wrangling(), singleton() and glm() each build a new
// accessor bound to the sample. An accessor holds a reference to its sample,
// never a copy and never ownership: it is valid only while that sample lives,
// and its operations read the sample as it is when they are called.
#include "oru/estimation/base.hpp"  // Estimation: design-based estimates

namespace oru {

class Sample;

/// Survey tables and t-tests.
class Categorical {
 public:
  explicit Categorical(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

/// Weight adjustments and replicate weights; its operations change the sample.
class Weighting {
 public:
  explicit Weighting(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

/// Sample selection (reached through Sample::sampling()).
class Selection {
 public:
  explicit Selection(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

/// Derived, recoded and cleaned variables; its operations change the sample.
class Wrangling {
 public:
  explicit Wrangling(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

/// Strata with a single primary unit: finding and repairing them.
class Singleton {
 public:
  explicit Singleton(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

/// Survey generalized linear models (reached through Sample::glm()).
class GLM {
 public:
  explicit GLM(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

 private:
  Sample& _sample;
};

}  // namespace oru
