/*
 * Gives the three result records ChiSquare, FDist and TDist their text form, JSON form, equality,
 * hash and stream output. Each fields_of overload turns a record into a fixed array of names and
 * pointers, and the shared templates walk that array to build the text, the JSON object or the
 * hash. Equality instead compares the members directly, so a field added to a record has to be
 * added in both places. Equality and hashing must also agree, since equal records need equal
 * hashes.
 */
#include "oru/core/containers.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "detail/number_compare.hpp"
#include "detail/json_values.hpp"

namespace oru {
namespace {

// Numbers compare by value across kinds (1 == 1.0); NaN equals nothing.
bool same_number(const Number& a, const Number& b) noexcept {
  const auto* ai = std::get_if<std::int64_t>(&a);
  const auto* bi = std::get_if<std::int64_t>(&b);
  // Past this test at most one side is an integer, so each std::get<double> below reads the other
  // kind. A third kind in Number would make it throw, which ends the program because the function
  // is noexcept.
  if (ai && bi) return *ai == *bi;
  // A plain cast to double would round large integers: 9007199254740993 becomes 9007199254740992
  // and would then equal that real.
  if (ai) return detail::int_equals_real(*ai, std::get<double>(b));
  if (bi) return detail::int_equals_real(*bi, std::get<double>(a));
  return std::get<double>(a) == std::get<double>(b);
}

// Since 1 equals 1.0 in same_number, hash_int and hash_real must give the same result for such a
// pair.
std::size_t number_hash(const Number& n) noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return detail::hash_int(*i);
  return detail::hash_real(std::get<double>(n));
}

using detail::number_json;

// Borrows a value from its record, so a Field must not outlive the record it was made from.
struct Field {
  const char* name;
  const Number* value;
};

// The fields of each record, in their declared order.
std::array<Field, 3> fields_of(const ChiSquare& r) noexcept {
  return {{{"df", &r.df()}, {"value", &r.value()}, {"p_value", &r.p_value()}}};
}
std::array<Field, 4> fields_of(const FDist& r) noexcept {
  return {{{"df_num", &r.df_num()}, {"df_den", &r.df_den()}, {"value", &r.value()}, {"p_value", &r.p_value()}}};
}
std::array<Field, 3> fields_of(const TDist& r) noexcept {
  return {{{"df", &r.df()}, {"value", &r.value()}, {"p_value", &r.p_value()}}};
}

// "Name(f1=v1, f2=v2, ...)" with each value in its short representation.

template <std::size_t N>
std::string record_repr(const char* type, const std::array<Field, N>& fields) {
  std::string out(type);
  out += '(';
  for (std::size_t k = 0; k < N; ++k) {
    if (k) out += ", ";
    out += fields[k].name;
    out += '=';
    out += number_repr(*fields[k].value);
  }
  out += ')';
  return out;
}

template <std::size_t N>
nlohmann::ordered_json record_dict(const std::array<Field, N>& fields) {
  // ordered_json keeps insertion order; plain json would sort the keys and put p_value before
  // value.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& f : fields) out[f.name] = number_json(*f.value);
  return out;
}

template <std::size_t N>
std::size_t record_hash(std::size_t seed, const std::array<Field, N>& fields) noexcept {
  // Each result seeds the next step, so the order in fields_of feeds into the hash.
  for (const auto& f : fields) seed = detail::hash_mix(seed, number_hash(*f.value));
  return seed;
}

// Distinct seeds, so that records of different types with equal fields rarely collide.
constexpr std::size_t kChiSquareSeed = 0x43686953ULL;
constexpr std::size_t kFDistSeed = 0x46446973ULL;
constexpr std::size_t kTDistSeed = 0x54446973ULL;

}  // namespace

// ---- ChiSquare -------------------------------------------------------------

std::string ChiSquare::repr() const {
  return record_repr("ChiSquare", fields_of(*this));
}

nlohmann::ordered_json ChiSquare::to_dict() const {
  return record_dict(fields_of(*this));
}

// A record holding NaN does not equal even itself.
bool operator==(const ChiSquare& a, const ChiSquare& b) noexcept {
  return same_number(a.df_, b.df_) && same_number(a.value_, b.value_) && same_number(a.p_value_, b.p_value_);
}

std::size_t ChiSquare::hash() const noexcept {
  return record_hash(kChiSquareSeed, fields_of(*this));
}

// ---- FDist -----------------------------------------------------------------

std::string FDist::repr() const {
  return record_repr("FDist", fields_of(*this));
}

nlohmann::ordered_json FDist::to_dict() const {
  return record_dict(fields_of(*this));
}

bool operator==(const FDist& a, const FDist& b) noexcept {
  return same_number(a.df_num_, b.df_num_) && same_number(a.df_den_, b.df_den_) &&
         same_number(a.value_, b.value_) && same_number(a.p_value_, b.p_value_);
}

std::size_t FDist::hash() const noexcept {
  return record_hash(kFDistSeed, fields_of(*this));
}

// ---- TDist -----------------------------------------------------------------

std::string TDist::repr() const {
  return record_repr("TDist", fields_of(*this));
}

nlohmann::ordered_json TDist::to_dict() const {
  return record_dict(fields_of(*this));
}

bool operator==(const TDist& a, const TDist& b) noexcept {
  return same_number(a.df_, b.df_) && same_number(a.value_, b.value_) && same_number(a.p_value_, b.p_value_);
}

// TDist lists the same three fields as ChiSquare, so with equal numbers only the seed tells their
// hashes apart.
std::size_t TDist::hash() const noexcept {
  return record_hash(kTDistSeed, fields_of(*this));
}

std::ostream& operator<<(std::ostream& os, const ChiSquare& r) { return os << r.repr(); }
std::ostream& operator<<(std::ostream& os, const FDist& r) { return os << r.repr(); }
std::ostream& operator<<(std::ostream& os, const TDist& r) { return os << r.repr(); }

}  // namespace oru
