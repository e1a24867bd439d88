#pragma once
// BLAKE2b (sequential mode, no key, zero salt) with a personalisation field.
// The digest length is set in the parameter block, so a 16-byte digest is a
// different hash from the first 16 bytes of a 64-byte one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace oru::rng {

/// The bytes of a text, without a copy.
[[nodiscard]] inline std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// The digest of `data`, `digest_size` bytes long (1 to 64, else ValueError
/// "digest_size must be between 1 and 64"). `personal` fills the 16-byte
/// personalisation field: a shorter one is zero-padded on the right, only the
/// first 16 bytes of a longer one count.
[[nodiscard]] std::vector<std::uint8_t> blake2b(std::span<const std::uint8_t> data, std::size_t digest_size = 64,
                                                std::span<const std::uint8_t> personal = {});

/// Incremental BLAKE2b: the digest of everything fed so far, in order, with no
/// separator. final() may be called at any time and any number of times; it
/// does not end the hasher, later update() calls continue the same input.
class Blake2b {
 public:
  /// The same parameters and errors as blake2b().
  explicit Blake2b(std::size_t digest_size = 64, std::span<const std::uint8_t> personal = {});
  Blake2b(const Blake2b& other);
  Blake2b& operator=(const Blake2b& other);
  ~Blake2b();

  Blake2b& update(std::span<const std::uint8_t> data);
  Blake2b& update(std::string_view text) { return update(bytes_of(text)); }

  [[nodiscard]] std::vector<std::uint8_t> final() const;
  [[nodiscard]] std::size_t digest_size() const noexcept { return digest_size_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::size_t digest_size_;
};

}  // namespace oru::rng
