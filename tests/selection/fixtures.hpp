#pragma once
// Helpers shared by the selection tests.
#include <functional>
#include <string>

namespace oru_selection_test {

/// The message of the E that `f` throws, or "<no error>".
template <class E>
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace oru_selection_test
