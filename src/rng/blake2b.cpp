/*
 * Computes BLAKE2b digests of 1 to 64 bytes with the BLAKE2 C library, in one call or through a
 * hasher fed piece by piece. The one-shot function builds a hasher, updates it once and finalises
 * it. Each hasher owns its library state through a pointer, and library failures surface as
 * RuntimeError.
 */
#include "oru/rng/blake2b.hpp"

#include <blake2.h>

#include <algorithm>
#include <cstring>

#include "oru/exceptions.hpp"

namespace oru::rng {

struct Blake2b::State {
  blake2b_state s;
};

namespace {

void init_state(blake2b_state& state, std::size_t digest_size, std::span<const std::uint8_t> personal) {
  if (digest_size < 1 || digest_size > BLAKE2B_OUTBYTES) {
    throw ValueError("digest_size must be between 1 and 64");
  }
  blake2b_param param;
  std::memset(&param, 0, sizeof(param));  // no key, zero salt, zero node fields
  param.digest_length = static_cast<std::uint8_t>(digest_size);
  param.fanout = 1;
  param.depth = 1;
  // At most 16 personal bytes are used: a longer span is cut, a shorter one keeps the zeros of the
  // memset behind it.
  std::copy_n(personal.begin(), std::min<std::size_t>(personal.size(), BLAKE2B_PERSONALBYTES), param.personal);
  if (blake2b_init_param(&state, &param) != 0) throw RuntimeError("BLAKE2b initialisation failed");
}

}  // namespace

std::vector<std::uint8_t> blake2b(std::span<const std::uint8_t> data, std::size_t digest_size,
                                  std::span<const std::uint8_t> personal) {
  Blake2b hasher(digest_size, personal);
  hasher.update(data);
  return hasher.final();
}

Blake2b::Blake2b(std::size_t digest_size, std::span<const std::uint8_t> personal)
    : state_(std::make_unique<State>()), digest_size_(digest_size) {
  init_state(state_->s, digest_size, personal);
}

// Copies the whole library state into a new allocation, so both hashers continue independently
// from the input absorbed so far.
Blake2b::Blake2b(const Blake2b& other)
    : state_(std::make_unique<State>(*other.state_)), digest_size_(other.digest_size_) {}

Blake2b& Blake2b::operator=(const Blake2b& other) {
  if (this != &other) {
    *state_ = *other.state_;
    digest_size_ = other.digest_size_;
  }
  return *this;
}

Blake2b::~Blake2b() = default;

Blake2b& Blake2b::update(std::span<const std::uint8_t> data) {
  // An empty span may carry a null pointer, so it is kept from the library and leaves the state
  // unchanged.
  if (!data.empty() && blake2b_update(&state_->s, data.data(), data.size()) != 0) {
    throw RuntimeError("BLAKE2b update failed");
  }
  return *this;
}

std::vector<std::uint8_t> Blake2b::final() const {
  // Finalise a copy, so the hasher itself can take more input.
  State copy = *state_;
  std::vector<std::uint8_t> out(digest_size_);
  if (blake2b_final(&copy.s, out.data(), out.size()) != 0) throw RuntimeError("BLAKE2b finalisation failed");
  return out;
}

}  // namespace oru::rng
