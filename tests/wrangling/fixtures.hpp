#pragma once
// Small tables, samples and checks shared by the wrangling tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sample_internals.hpp"
#include "engine/wrangling/cleaning.hpp"
#include "oru/core/sample.hpp"
#include "oru/errors/errors.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/wrangling/base.hpp"

namespace oru::wrangling_test {

namespace fr = oru::frame;
namespace ew = oru::engine::wrangling;

inline const std::string kStratumKey = "stratum_oru_internal_cols_concatenated";
inline const std::string kPsuKey = "psu_oru_internal_cols_concatenated";
inline const std::string kSsuKey = "ssu_oru_internal_cols_concatenated";

/// A table from a JSON object of column arrays.
inline fr::DataFrame table(std::string_view json) { return fr::DataFrame::from_json(json); }

/// The entries of a column in their short representation ("None" for null).
inline std::vector<std::string> reprs(const fr::DataFrame& df, std::string_view col) {
  std::vector<std::string> out;
  const fr::Column& c = df.column(col).column();
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.value(i).repr());
  return out;
}

using Names = std::vector<std::string>;

/// Everything an operation may change, to show that a failed one changed nothing.
struct Snapshot {
  fr::DataFrame data;
  Design design;
  InternalDesign internal;
  std::optional<LabelMap> labels;
  std::optional<std::vector<SingletonKey>> singletons;
  std::size_t n_warnings;
};

inline Snapshot snap(const Sample& s) {
  return {oru::detail::internals(s)._data(),
          oru::detail::internals(s)._design(),
          oru::detail::internals(s)._internal_design(),
          oru::detail::internals(s)._labels() ? std::optional<LabelMap>(*oru::detail::internals(s)._labels())
                                              : std::nullopt,
          oru::detail::internals(s)._singletons(),
          s.warnings().list().size()};
}

inline void expect_unchanged(const Sample& s, const Snapshot& before) {
  EXPECT_TRUE(oru::detail::internals(s)._data().equals(before.data)) << oru::detail::internals(s)._data().to_string();
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), before.data.columns());
  EXPECT_EQ(oru::detail::internals(s)._design(), before.design);
  EXPECT_EQ(oru::detail::internals(s)._internal_design(), before.internal);
  EXPECT_EQ(oru::detail::internals(s)._labels() != nullptr, before.labels.has_value());
  if (oru::detail::internals(s)._labels() && before.labels) {
    EXPECT_EQ(*oru::detail::internals(s)._labels(), *before.labels);
  }
  EXPECT_EQ(oru::detail::internals(s)._singletons(), before.singletons);
  EXPECT_EQ(s.warnings().list().size(), before.n_warnings);
}

/// The error `fn` throws, as type E; a failed expectation when it throws none.
template <class E, class F>
std::optional<E> error_of(F&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no exception of the expected type";
  return std::nullopt;
}

/// The message of the standard exception E that `fn` throws.
template <class E, class F>
std::string message_of(F&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace oru::wrangling_test
