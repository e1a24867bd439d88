/*
 * Gives the model terms and the Feature that wraps them their text form, equality and hash. A
 * Feature holds either plain text or a term, and a Cross holds two Features, so repr, comparison
 * and hashing recurse through nested crosses until they reach names. Each hash mixes in the same
 * members that the matching equality compares, which hashed containers depend on: a member added
 * to one must be added to the other.
 */
#include "oru/core/terms.hpp"

#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

#include "detail/number_compare.hpp"
#include "oru/value.hpp"

namespace oru {
namespace {

// Distinct seeds per kind, so that Cat("a"), RE("a") and "a" hash apart.
constexpr std::size_t kCatSeed = 0x436174ULL;
constexpr std::size_t kCrossSeed = 0x43726f7373ULL;
constexpr std::size_t kRESeed = 0x5245ULL;
constexpr std::size_t kNameSeed = 0x4e616d65ULL;
// Mixed in where a Cat has no reference, so the absence of one takes part in the hash as a value
// of its own.
constexpr std::size_t kNoRef = 0x9e3779b97f4a7c15ULL;

std::size_t text_hash(const std::string& s) noexcept { return std::hash<std::string_view>{}(s); }

}  // namespace

// ---- Cat -------------------------------------------------------------------

std::string Cat::repr() const {
  std::string out = "Cat('";
  out += name_;
  out += '\'';
  if (ref_) {
    out += ", ref=";
    out += ref_->repr();
  }
  out += ')';
  return out;
}

// Two absent references are equal, but an absent one never equals a present one.
bool operator==(const Cat& a, const Cat& b) noexcept { return a.name_ == b.name_ && a.ref_ == b.ref_; }

std::size_t Cat::hash() const noexcept {
  std::size_t h = detail::hash_mix(kCatSeed, text_hash(name_));
  return detail::hash_mix(h, ref_ ? ref_->hash() : kNoRef);
}

// ---- Cross -----------------------------------------------------------------

Cross::Cross(Feature left, Feature right)
    : left_(std::make_shared<const Feature>(std::move(left))),
      right_(std::make_shared<const Feature>(std::move(right))) {}

std::string Cross::repr() const {
  std::string out = "Cross(";
  out += left_->repr();
  out += ", ";
  out += right_->repr();
  out += ')';
  return out;
}

// Order counts: swapping two different sides gives an unequal Cross. The pointer test comes first
// because copies can share their sides, which spares walking a deep tree.
bool operator==(const Cross& a, const Cross& b) noexcept {
  return (a.left_ == b.left_ || *a.left_ == *b.left_) && (a.right_ == b.right_ || *a.right_ == *b.right_);
}

std::size_t Cross::hash() const noexcept {
  std::size_t h = detail::hash_mix(kCrossSeed, left_->hash());
  return detail::hash_mix(h, right_->hash());
}

// ---- RE --------------------------------------------------------------------

std::string RE::repr() const {
  std::string out = "RE('";
  out += name_;
  out += "')";
  return out;
}

bool operator==(const RE& a, const RE& b) noexcept { return a.name_ == b.name_; }

std::size_t RE::hash() const noexcept { return detail::hash_mix(kRESeed, text_hash(name_)); }

// ---- Feature ---------------------------------------------------------------

std::string Feature::repr() const {
  return std::visit(
      [](const auto& alt) -> std::string {
        // The branch must be chosen at compile time: std::string has no repr(), so an ordinary if
        // would not compile.
        if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, std::string>) {
          return repr_text(alt);
        } else {
          return alt.repr();
        }
      },
      v_);
}

// Plain text comes back bare here, while repr() passes it through repr_text. Cross::repr() uses
// the latter for its sides, so a name inside a cross looks different from the same name printed
// alone.
std::string Feature::to_string() const {
  if (const auto* name = std::get_if<std::string>(&v_)) return *name;
  return repr();
}

// The variants compare the kind held before the content, so the text "a" is never equal to
// RE("a").
bool operator==(const Feature& a, const Feature& b) noexcept { return a.v_ == b.v_; }

std::size_t Feature::hash() const noexcept {
  return std::visit(
      [](const auto& alt) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, std::string>) {
          return detail::hash_mix(kNameSeed, text_hash(alt));
        } else {
          return alt.hash();
        }
      },
      v_);
}

std::ostream& operator<<(std::ostream& os, const Cat& t) { return os << t.repr(); }
std::ostream& operator<<(std::ostream& os, const Cross& t) { return os << t.repr(); }
std::ostream& operator<<(std::ostream& os, const RE& t) { return os << t.repr(); }
std::ostream& operator<<(std::ostream& os, const Feature& f) { return os << f.to_string(); }

}  // namespace oru
