#pragma once
// Small samples and helpers shared by the estimation tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "support/messages.hpp"

namespace oru::estimation_test {

namespace fr = oru::frame;

/// A table from a JSON object of column arrays.
inline fr::DataFrame table(std::string_view json) { return fr::DataFrame::from_json(json); }

/// The folder of the estimation reference numbers.
inline const std::string kDir = std::string(ORU_TEST_DATA_DIR) + "/estimation/";

/// The message of the exception `fn` throws, or "no exception".
template <class E, class F>
std::string message_of(F&& fn) {
  return oru_test::message_of<E>(std::forward<F>(fn), "no exception");
}

inline double num(const Number& n) { return number_to_double(n); }

/// Twelve households in three text strata of two PSUs each, with a real
/// income, a text education, an integer sex, a text region, an expenditure
/// and four bootstrap-like replicate weights rw1 … rw4.
inline fr::DataFrame households() {
  return table(R"({
    "stratum": ["c", "c", "c", "c", "a", "a", "a", "a", "b", "b", "b", "b"],
    "psu":     [1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2],
    "w":       [10.0, 10.0, 12.0, 12.0, 8.0, 8.0, 9.0, 9.0, 15.0, 15.0, 11.0, 11.0],
    "income":  [30.0, 42.0, 25.0, 51.0, 60.0, 38.0, 44.0, 29.0, 33.0, 47.0, 52.0, 36.0],
    "expend":  [20.0, 30.0, 21.0, 40.0, 41.0, 25.0, 30.0, 22.0, 27.0, 35.0, 38.0, 30.0],
    "educ":    ["low", "high", "mid", "high", "high", "mid", "low", "low", "mid", "high", "high", "low"],
    "sex":     [1, 2, 1, 2, 2, 1, 1, 2, 2, 1, 2, 1],
    "region":  ["north", "south", "north", "south", "south", "north", "north", "south", "north", "south", "south", "north"],
    "rw1": [20.0, 20.0, 0.0, 0.0, 16.0, 16.0, 0.0, 0.0, 30.0, 30.0, 0.0, 0.0],
    "rw2": [0.0, 0.0, 24.0, 24.0, 0.0, 0.0, 18.0, 18.0, 0.0, 0.0, 22.0, 22.0],
    "rw3": [10.0, 10.0, 12.0, 12.0, 16.0, 16.0, 0.0, 0.0, 15.0, 15.0, 11.0, 11.0],
    "rw4": [20.0, 20.0, 0.0, 0.0, 8.0, 8.0, 9.0, 9.0, 0.0, 0.0, 22.0, 22.0]
  })");
}

inline Design taylor_design() { return Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}); }

inline Design replicate_design(EstMethod method = EstMethod::BOOTSTRAP, RepWeightsOptions options = {}) {
  return Design({.stratum = "stratum",
                 .wgt = "w",
                 .psu = "psu",
                 .rep_wgts = RepWeights(method, "rw", 4, options)});
}

}  // namespace oru::estimation_test
