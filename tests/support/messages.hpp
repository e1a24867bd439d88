#pragma once
// The message of the exception a call throws: what most failure tests compare.
#include <exception>
#include <string>
#include <utility>

namespace oru_test {

/// The message of the E that `f` throws, or `none` when it throws nothing;
/// an exception of another type passes through.
template <class E = std::exception, class F>
std::string message_of(F&& f, std::string none = "") {
  try {
    std::forward<F>(f)();
  } catch (const E& e) {
    return e.what();
  }
  return none;
}

}  // namespace oru_test
