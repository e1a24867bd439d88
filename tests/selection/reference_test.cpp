// Inclusion probabilities against reference values computed offline with R's
// `sampling` package (tests/data/selection/inclusion_probabilities.R).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sampling/pps.hpp"

namespace {

namespace es = oru::engine::sampling;
using oru::PPSMethod;

// One usable line of the reference file. mos and pi run in parallel, one entry per frame unit; pi
// holds the expected inclusion probabilities and kind decides which kernels are run against them.
struct Reference {
  std::string kind;
  std::string name;
  std::int64_t n = 0;
  std::vector<double> mos;
  std::vector<double> pi;
};

// Extraction stops at the first token that is not a number, so an empty text gives an empty vector
// and a bad token cuts the list short without an error.
std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> out;
  double x = 0;
  while (in >> x) out.push_back(x);
  return out;
}

std::vector<Reference> load() {
  std::ifstream in(std::string(ORU_TEST_DATA_DIR) + "/selection/inclusion_probabilities.txt");
  std::vector<Reference> out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string part;
    while (std::getline(fields, part, '|')) f.push_back(part);
    // Lines without exactly five '|' fields are passed over. std::getline yields no part after a
    // trailing '|', so a line whose last field is empty counts four fields and is skipped too.
    if (f.size() != 5) continue;
    out.push_back({f[0], f[1], std::stoll(f[2]), numbers(f[3]), numbers(f[4])});
  }
  return out;
}

TEST(SelectionReference, InclusionProbabilitiesMatchR) {
  const auto refs = load();
  // A file that cannot be opened also ends up here as an empty list; without this check the loop
  // would run zero times and the test would pass.
  ASSERT_FALSE(refs.empty()) << "reference file not found or empty";
  for (const auto& ref : refs) {
    SCOPED_TRACE(ref.kind + "/" + ref.name);
    ASSERT_EQ(ref.mos.size(), ref.pi.size());
    std::vector<std::int64_t> frame(ref.mos.size());
    // Units are numbered from 0, so a selected unit's value is also its index into ref.pi.
    std::iota(frame.begin(), frame.end(), std::int64_t{0});

    std::vector<PPSMethod> methods;
    if (ref.kind == "wor") {
      const auto pi = es::_inclusion_probabilities(ref.mos, ref.n);
      for (std::size_t i = 0; i < pi.size(); ++i) EXPECT_NEAR(pi[i], ref.pi[i], 1e-13) << "unit " << i;
      methods = {PPSMethod::BREWER, PPSMethod::RS};
    } else if (ref.kind == "sys") {
      methods = {PPSMethod::SYS};
    } else {
      methods = {PPSMethod::WR};
    }
    // Every probability a kernel reports for a selected unit is the reference's.
    for (const auto m : methods) {
      // A selection reports only the units it drew, so repeated seeds bring more of the frame
      // under the check.
      for (int seed = 0; seed < 40; ++seed) {
        const auto r = es::_select_pps_unstratified(m, {.frame = frame, .n = ref.n, .mos = ref.mos, .rstate = seed});
        for (std::size_t k = 0; k < r.units.size(); ++k) {
          EXPECT_NEAR(r.probs[k], ref.pi[static_cast<std::size_t>(r.units[k])], 1e-13);
        }
      }
    }
  }
}

}  // namespace
