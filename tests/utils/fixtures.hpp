#pragma once
// Helpers shared by the utility tests.
#include <exception>
#include <string>

namespace oru_utils_test {

/// The message of the exception `f` throws, or "" when it throws none.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace oru_utils_test
