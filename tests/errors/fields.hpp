/*
 * Compares one error object with one table row, field by field, so that a factory test can state a
 * whole error as data. The checks are non-fatal and carry the row's name, so a single run reports
 * every field that differs.
 */
#pragma once
// Field-by-field expectations for the factory tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "oru/errors/base_errors.hpp"

namespace oru::errors_testing {

/// Texts as they are; got, expected and extra as their short representations.
struct Fields {
  std::string title;
  std::string detail;
  std::string code;
  std::optional<std::string> where{};
  std::optional<std::string> param{};
  std::string got = "None";
  std::string expected = "None";
  std::optional<std::string> hint{};
  std::optional<std::string> docs_url{};
  std::string extra = "None";
};

inline void expect_fields(const OruError& e, const Fields& f, const std::string& name) {
  EXPECT_EQ(e.title(), f.title) << name;
  EXPECT_EQ(e.detail(), f.detail) << name;
  EXPECT_EQ(e.code(), f.code) << name;
  EXPECT_EQ(e.where(), f.where) << name;
  EXPECT_EQ(e.param(), f.param) << name;
  // An unset value counts as None, while a string keeps its quotes in repr, so a row writes 'dict'
  // with inner quotes.
  EXPECT_EQ(e.got() ? e.got()->repr() : "None", f.got) << name;
  EXPECT_EQ(e.expected() ? e.expected()->repr() : "None", f.expected) << name;
  EXPECT_EQ(e.hint(), f.hint) << name;
  EXPECT_EQ(e.docs_url(), f.docs_url) << name;
  EXPECT_EQ(e.extra() ? Value(*e.extra()).repr() : "None", f.extra) << name;
  EXPECT_EQ(e.http_status(), 400) << name;
}

}  // namespace oru::errors_testing
