#pragma once
// Helpers shared by the selection tests.
#include <functional>
#include <string>

#include "support/messages.hpp"

namespace oru_selection_test {

/// The message of the E that `f` throws, or "<no error>".
template <class E>
std::string error_of(const std::function<void()>& f) {
  return oru_test::message_of<E>(f, "<no error>");
}

}  // namespace oru_selection_test
