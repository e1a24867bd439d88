#pragma once
// The seed hash behind the random-state helpers: parts fed to BLAKE2b and the
// digest cut into 32-bit words.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "oru/utils/random_state.hpp"

namespace oru {

/// One piece of input to the seed hash: a text (its UTF-8 bytes), bytes (as
/// they are), an integer (decimal digits, a leading minus when negative) or a
/// real (its shortest round-trip text: 2.0, 1e-05, nan, inf).
class HashPart {
 public:
  struct Bytes {
    std::string_view data;
  };

  HashPart(const char* text) : v_(std::string_view(text)) {}          // NOLINT
  HashPart(std::string_view text) noexcept : v_(text) {}               // NOLINT
  HashPart(const std::string& text) noexcept : v_(std::string_view(text)) {}  // NOLINT
  /// Raw bytes, fed as they are.
  static HashPart bytes(std::string_view data) noexcept { return HashPart(Bytes{data}); }
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  HashPart(T value) noexcept  // NOLINT
      : v_(std::is_signed_v<T> ? Variant(static_cast<std::int64_t>(value))
                               : Variant(static_cast<std::uint64_t>(value))) {}
  HashPart(double value) noexcept : v_(value) {}  // NOLINT
  HashPart(float value) noexcept : v_(static_cast<double>(value)) {}  // NOLINT

  using Variant = std::variant<std::string_view, Bytes, std::int64_t, std::uint64_t, double>;
  [[nodiscard]] const Variant& value() const noexcept { return v_; }

 private:
  explicit HashPart(Bytes b) noexcept : v_(b) {}
  Variant v_;
};

struct HashToWordsOptions {
  /// Personalisation of the hash; only its first 16 bytes count.
  std::string salt = "kqz";
  /// Digest length in bytes: 1 to 64 and a multiple of 4 (ValueError otherwise).
  std::size_t digest_size = 16;
};

/// The BLAKE2b digest (sequential mode, no key, the salt as personalisation)
/// of the parts fed back to back with nothing between them, cut into
/// little-endian 32-bit words: digest_size / 4 words. Parts "ab", "c" hash as
/// "a", "bc"; the text "1" and the integer 1 hash alike.
[[nodiscard]] std::vector<std::uint32_t> _hash_to_words(const std::vector<HashPart>& parts,
                                                        const HashToWordsOptions& options = {});

}  // namespace oru
