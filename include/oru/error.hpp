#pragma once
// The one base of every exception the library throws.
//
//   try { ... } catch (const oru::Error& e) { std::cerr << e.type_name() << ": " << e.message(); }
//
// Error is not a standard exception itself: each concrete error derives from
// exactly one standard exception as well, so `catch (const std::exception&)`
// still catches it once, without an ambiguous double base, while
// `catch (const oru::Error&)` catches the library's errors and nothing else.
#include <string_view>

namespace oru {

class Error {
 public:
  virtual ~Error() = default;
  /// The error's kind, as its class is named: "ValueError", "KeyError",
  /// "IoError", "MethodError" ...
  [[nodiscard]] virtual std::string_view type_name() const noexcept = 0;
  /// The message; the same text as what().
  [[nodiscard]] virtual const char* message() const noexcept = 0;

 protected:
  Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
};

namespace detail {

/// A standard exception that is also one of the library's errors.
template <class StdException>
class StandardError : public StdException, public Error {
 public:
  using StdException::StdException;
  [[nodiscard]] const char* message() const noexcept override { return this->what(); }
};

}  // namespace detail
}  // namespace oru
