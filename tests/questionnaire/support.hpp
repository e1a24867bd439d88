#pragma once
// Shared helpers of the questionnaire tests.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "support/messages.hpp"
#include "oru/errors/label_errors.hpp"
#include "oru/questionnaire/questionnaire.hpp"

namespace oru::questionnaire::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

/// The LabelError that `f` throws; fails the test when it throws none.
inline std::optional<LabelError> label_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const LabelError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected a LabelError, got: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "expected a LabelError, nothing was thrown";
  return std::nullopt;
}

/// The message of the exception of type E that `f` throws ("" when none).
template <class E>
std::string message_of(const std::function<void()>& f) {
  return oru_test::message_of<E>(f);
}

/// A fresh folder, removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("oru-questionnaire-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace oru::questionnaire::test
