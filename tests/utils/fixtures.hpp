#pragma once
// Helpers shared by the utility tests.
#include <string>
#include <utility>

#include "support/messages.hpp"

namespace oru_utils_test {

/// The message of the exception `f` throws, or "" when it throws none.
template <class F>
std::string error_of(F&& f) {
  return oru_test::message_of(std::forward<F>(f));
}

}  // namespace oru_utils_test
