// The analysis accessors of a sample and the accessors callers register.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/core/accessors.hpp"
#include "oru/exceptions.hpp"
#include "oru/extensions.hpp"
#include "support/process_state.hpp"

namespace surface_test {

using oru_test::CaptureCerr;
using oru_test::EnvGuard;
namespace {

using oru::Sample;

TEST(AnalysisAccessors, BoundToTheSampleTheyComeFrom) {
  Sample s = survey();
  EXPECT_EQ(&s.weighting().sample(), &s);
  EXPECT_EQ(&s.wrangling().sample(), &s);
  EXPECT_EQ(&s.sampling().sample(), &s);
  EXPECT_EQ(&s.singleton().sample(), &s);
  EXPECT_EQ(&s.estimation().sample(), &s);
  EXPECT_EQ(&s.categorical().sample(), &s);
  EXPECT_EQ(&s.glm().sample(), &s);

  // An accessor taken before the data change reads the new data.
  const oru::Selection sel = s.sampling();
  s.set_data(table(R"({"region": ["A"], "cluster": [1], "w": [1.0], "y": [1]})"));
  EXPECT_EQ(sel.sample().n_records(), 1U);
}

struct Counter {
  explicit Counter(Sample& s) : sample(&s) { ++built; }
  Sample* sample;
  int calls = 0;
  static inline int built = 0;
};

struct Other {
  explicit Other(Sample& s) : sample(&s) {}
  Sample* sample;
};

struct Flaky {
  explicit Flaky(Sample& s) : sample(&s) {
    if (fail) throw std::runtime_error("not today");
  }
  Sample* sample;
  static inline bool fail = true;
};

std::string warning_for(const std::string& name) {
  return "Warning: Accessor '" + name + "' is already defined on Sample. Overwriting.\n";
}

TEST(RegisteredAccessors, BuiltOnFirstUseAndKeptPerSample) {
  {
    CaptureCerr err;
    oru::register_sample_accessor<Counter>("sae_counter");
    EXPECT_EQ(err.text(), "");
  }
  Sample a = survey();
  Sample b = survey();
  const int before = Counter::built;
  Counter& first = a.accessor<Counter>("sae_counter");
  EXPECT_EQ(Counter::built, before + 1);
  first.calls = 5;
  Counter& again = a.accessor<Counter>("sae_counter");
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.calls, 5);
  EXPECT_EQ(Counter::built, before + 1);
  EXPECT_EQ(first.sample, &a);

  Counter& other = b.accessor<Counter>("sae_counter");
  EXPECT_NE(&other, &first);
  EXPECT_EQ(other.sample, &b);

  // A clone, a data replacement and a moved-to sample build their own,
  // bound to themselves.
  Sample c = a.clone();
  EXPECT_EQ(c.accessor<Counter>("sae_counter").sample, &c);
  Sample d = oru::detail::internals(a)._replace_data(oru::detail::internals(a)._data());
  EXPECT_EQ(d.accessor<Counter>("sae_counter").sample, &d);
  Sample moved = std::move(b);
  EXPECT_EQ(moved.accessor<Counter>("sae_counter").sample, &moved);
}

TEST(RegisteredAccessors, OverwritingWarnsAndReplaces) {
  {
    CaptureCerr err;
    oru::register_sample_accessor<Counter>("sae_swap");
    EXPECT_EQ(err.text(), "");
  }
  Sample early = survey();
  Counter& kept = early.accessor<Counter>("sae_swap");
  {
    CaptureCerr err;
    oru::register_sample_accessor<Other>("sae_swap");
    EXPECT_EQ(err.text(), warning_for("sae_swap"));
  }
  // The sample that built one keeps it; asking it for the new type is refused.
  EXPECT_EQ(&early.accessor<Counter>("sae_swap"), &kept);
  EXPECT_THROW((void)early.accessor<Other>("sae_swap"), oru::TypeError);
  // Samples without one build the new type.
  Sample late = survey();
  EXPECT_EQ(late.accessor<Other>("sae_swap").sample, &late);
  EXPECT_THROW((void)late.accessor<Counter>("sae_swap"), oru::TypeError);
}

TEST(RegisteredAccessors, NamesOfSampleMembersWarn) {
  for (const std::string name : {"estimation", "glm", "sampling", "data", "show_records", "_data", "PRINT_WIDTH"}) {
    CaptureCerr err;
    oru::register_sample_accessor<Other>(name);
    EXPECT_EQ(err.text(), warning_for(name)) << name;
  }
  // The registered accessor lives beside the built-in one, which is unchanged.
  Sample s = survey();
  EXPECT_EQ(s.accessor<Other>("estimation").sample, &s);
  EXPECT_EQ(&s.estimation().sample(), &s);
}

TEST(RegisteredAccessors, Failures) {
  Sample s = survey();
  EXPECT_THROW((void)s.accessor<Other>("never_registered"), oru::KeyError);
  EXPECT_THROW(oru::register_sample_accessor<Other>(""), oru::ValueError);

  // A failing build keeps nothing, and the next use tries again.
  oru::register_sample_accessor<Flaky>("sae_flaky");
  Flaky::fail = true;
  EXPECT_THROW((void)s.accessor<Flaky>("sae_flaky"), std::runtime_error);
  Flaky::fail = false;
  EXPECT_EQ(s.accessor<Flaky>("sae_flaky").sample, &s);
}

}  // namespace
}  // namespace surface_test
