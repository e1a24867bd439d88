/*
 * Converts a column to another data type, either turning values that don't fit into nulls or
 * raising an error for them. The public entry points bundle the arguments into a Ctx, and
 * cast_impl picks a route from the source and target types. Numbers are widened to int64 or double
 * and then narrowed with range checks, texts are parsed, dictionary columns are recoded or pass
 * through their texts, and temporal counts are rescaled. Numeric, text and temporal kernels fill a
 * buffer, note whether some row may have failed, and leave the verdict to finish. A pair of types
 * with no route raises TypeError whatever the strict flag says.
 */
#include "oru/frame/cast.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "frame/detail/column_impl.hpp"
#include "frame/detail/convert.hpp"
#include "frame/detail/keys.hpp"
#include "frame/detail/temporal.hpp"
#include "oru/exceptions.hpp"

namespace oru::frame {

namespace {

using detail::make_column;

// The arguments of one cast, passed down to the kernels. It owns nothing: the column, the type and
// the characters behind `name` must outlive it. `name` serves error messages only, and an empty
// one drops the column part.
struct Ctx {
  const Column& src;
  const DataType& to;
  bool strict;
  std::string_view name;
};

// Caps the sample of failing values kept for the error message; the failure count itself is not
// capped.
constexpr std::size_t kShownFailures = 5;

// `count` is the full number of failures and `shown` only the first few. With 7 failures in 10
// rows and 5 samples, the text reads "for 7 out of 10 values: [a, b, c, d, e, …]".
[[noreturn]] void throw_failed(const Ctx& ctx, std::size_t count, const std::vector<std::string>& shown) {
  std::string msg = "conversion from `" + ctx.src.dtype().to_string() + "` to `" + ctx.to.to_string() + "` failed";
  if (!ctx.name.empty()) {
    msg += " in column '";
    msg += ctx.name;
    msg += "'";
  }
  msg += " for " + std::to_string(count) + " out of " + std::to_string(ctx.src.size()) + " values: [";
  for (std::size_t k = 0; k < shown.size(); ++k) {
    if (k) msg += ", ";
    msg += shown[k];
  }
  if (count > shown.size()) msg += ", …";
  msg += "]";
  throw ValueError(msg);
}

// For type pairs that have no conversion at all. It depends on the types alone, so it is raised
// even when strict is off.
[[noreturn]] void unsupported(const DataType& from, const DataType& to) {
  throw TypeError("cannot cast `" + from.to_string() + "` to `" + to.to_string() + "`");
}

// The short representation of entry i (exact for UInt64 values beyond Int64).
std::string repr_at(const Column& c, std::size_t i) {
  if (c.dtype().id() == TypeId::UInt64) return std::to_string(c.values<std::uint64_t>()[i]);
  return c.value(i).repr();
}

// The source's validity as an owned vector (all ones when the source has no nulls).
Validity validity_copy(const Column& c) {
  const auto v = c.validity();
  if (v.empty()) return Validity(c.size(), 1);
  return Validity(v.begin(), v.end());
}

/// Completes a kernel's output: when `any_bad` is set, the valid rows for which
/// `bad(i)` holds are failures (strict: ValueError; else null).
template <class Bad>
Column finish(const Ctx& ctx, Column::Buffer out, bool any_bad, Bad bad) {
  // The common case costs no second pass. `bad` is not called here, so a kernel may pass a
  // predicate that reads data it allocates only once a row has failed.
  if (!any_bad) {
    const auto v = ctx.src.validity();
    return make_column(ctx.to, std::move(out), Validity(v.begin(), v.end()));
  }
  // `any_bad` is only a hint, since kernels may also set it for whatever value lies under a null.
  // This pass tests again with validity in view, and may end with a count of zero and no error.
  Validity valid = validity_copy(ctx.src);
  std::size_t count = 0;
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // Validity has to be tested first: some predicates index a table by the row's code, which is
    // meaningless for a null row.
    if (valid[i] && bad(i)) {
      valid[i] = 0;
      ++count;
      if (shown.size() < kShownFailures) shown.push_back(repr_at(ctx.src, i));
    }
  }
  // Thrown only after the whole column was scanned, so the message carries the complete count.
  if (count && ctx.strict) throw_failed(ctx, count, shown);
  return make_column(ctx.to, std::move(out), std::move(valid));
}

// ------------------------------------------------------------------ numbers

// A numeric source widened to one of two compute forms.
struct Widened {
  // Selects the form in use: `reals` when true, `ints` when false. The other span stays empty.
  bool real = false;
  // Both spans point either into the source column or into the stores below. Moving a Widened
  // keeps them valid because a moved vector keeps its storage, but a copy's spans would still
  // point at the original's stores. The source column must outlive it too.
  std::span<const std::int64_t> ints;
  std::span<const double> reals;
  std::vector<std::int64_t> int_store;
  std::vector<double> real_store;
  // UInt64 values above INT64_MAX (kept as INT64_MAX in `ints`).
  std::vector<std::uint8_t> too_big;
  std::span<const std::uint64_t> u64;  // the original UInt64 values, when the source is UInt64
};

// Reduces the numeric buffer types to two, so each kernel needs one integer loop and one real loop
// instead of one per source type. Int64 and double are viewed in place; narrower types are copied,
// which loses nothing. UInt64 is the one type that int64 can't hold in full, hence its separate
// handling.
Widened widen(const Column& c) {
  Widened w;
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (detail::is_numeric_buffer<B>) {
          using T = typename B::value_type;
          if constexpr (std::is_floating_point_v<T>) {
            w.real = true;
            if constexpr (std::is_same_v<T, double>) {
              w.reals = std::span<const double>(b);
            } else {
              w.real_store.assign(b.begin(), b.end());
              w.reals = w.real_store;
            }
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            w.ints = std::span<const std::int64_t>(b);
          } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            w.u64 = std::span<const std::uint64_t>(b);
            w.int_store.resize(b.size());
            bool any = false;
            for (std::size_t i = 0; i < b.size(); ++i) {
              const bool big = b[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
              any |= big;
              // Clamping keeps the value positive and defined, but the clamped number is not the
              // real one. A kernel that needs the exact value must read `u64`, and one that checks
              // ranges must consult `too_big`.
              w.int_store[i] = big ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(b[i]);
            }
            // The flags are allocated only if some value is too large, so an empty `too_big` means
            // that `ints` is exact throughout.
            if (any) {
              w.too_big.resize(b.size());
              for (std::size_t i = 0; i < b.size(); ++i) {
                w.too_big[i] = b[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
              }
            }
            w.ints = w.int_store;
          } else {
            w.int_store.assign(b.begin(), b.end());
            w.ints = w.int_store;
          }
        }
      },
      c.buffer());
  return w;
}

// Narrows to T and fails values that T can't represent exactly. Nothing is rounded or saturated:
// 3.0 becomes 3, while 3.5, NaN and 300 for an 8-bit target are failures.
template <class T>
Column to_integer(const Ctx& ctx, const Widened& w) {
  const std::size_t n = ctx.src.size();
  auto out = detail::large_vector<T>(n);
  bool any = false;
  if (!w.real) {
    const std::int64_t* s = w.ints.data();
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      if (!w.u64.empty()) {
        // UInt64 to UInt64 never gets here (same type); kept for completeness.
        for (std::size_t i = 0; i < n; ++i) out[i] = w.u64[i];
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          out[i] = static_cast<T>(s[i]);
          // A widened signed source can't exceed the top of UInt64, so the sign is the only thing
          // to check.
          any |= s[i] < 0;
        }
      }
      return finish(ctx, Column::Buffer(std::move(out)), any, [&](std::size_t i) { return s[i] < 0; });
    } else {
      constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<T>::min());
      constexpr auto hi = static_cast<std::int64_t>(std::numeric_limits<T>::max());
      for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = s[i];
        out[i] = static_cast<T>(x);
        // The narrowing cast above may already have wrapped, for example 300 to 44 in UInt8. That
        // is harmless because the row is flagged here and finish turns it into a null or an error.
        any |= (x < lo) | (x > hi);
      }
      // A UInt64 above the Int64 maximum was clamped to exactly that maximum, which would pass the
      // range test for an Int64 target. The flag is what makes such a row fail.
      const bool big = !w.too_big.empty();
      return finish(ctx, Column::Buffer(std::move(out)), any || big, [&](std::size_t i) {
        return s[i] < lo || s[i] > hi || (big && w.too_big[i]);
      });
    }
  }
  // Reals: integral and inside [lo, hi + 1).
  constexpr double lo = std::is_signed_v<T> ? static_cast<double>(std::numeric_limits<T>::min()) : 0.0;
  // The upper bound is exclusive because the largest 64-bit integers have no exact double:
  // INT64_MAX would round up to 2^63 and let 2^63 itself through. For UInt8 the bound is 256.0, so
  // 255.0 fits and 256.0 does not.
  constexpr double hi_excl = std::is_same_v<T, std::uint64_t>  ? 18446744073709551616.0
                             : std::is_same_v<T, std::int64_t> ? 9223372036854775808.0
                                                               : static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  const double* s = w.reals.data();
  // NaN fails the first comparison and the infinities fail one of the two bounds, so neither needs
  // a test of its own.
  auto fits = [&](double d) { return d >= lo && d < hi_excl && std::trunc(d) == d; };
  for (std::size_t i = 0; i < n; ++i) {
    const double d = s[i];
    const bool ok = fits(d);
    // Converting an out-of-range or NaN double to an integer is undefined behaviour in C++, so the
    // cast runs only on values that passed.
    out[i] = ok ? static_cast<T>(d) : T{};
    any |= !ok;
  }
  return finish(ctx, Column::Buffer(std::move(out)), any, [&](std::size_t i) { return !fits(s[i]); });
}

// Integers never fail here, even where the real type rounds them: 9007199254740993 becomes
// 9007199254740992 as a double with no error. Only a double too large for a float counts as a
// failure.
template <class F>
Column to_real(const Ctx& ctx, const Widened& w) {
  const std::size_t n = ctx.src.size();
  auto out = detail::large_vector<F>(n);
  // The original UInt64 values have to be used, since `ints` holds clamped numbers for the large
  // ones.
  if (!w.u64.empty()) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<F>(w.u64[i]);
    return finish(ctx, Column::Buffer(std::move(out)), false, [](std::size_t) { return false; });
  }
  if (!w.real) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<F>(w.ints[i]);
    return finish(ctx, Column::Buffer(std::move(out)), false, [](std::size_t) { return false; });
  }
  if constexpr (std::is_same_v<F, double>) {
    out.assign(w.reals.begin(), w.reals.end());
    return finish(ctx, Column::Buffer(std::move(out)), false, [](std::size_t) { return false; });
  } else {
    const double* s = w.reals.data();
    // Infinities and NaN carry over to float unchanged and are accepted. A finite value such as
    // 1e39 has no finite float and fails.
    auto fits = [](double d) { return !std::isfinite(d) || std::fabs(d) <= static_cast<double>(FLT_MAX); };
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = static_cast<F>(s[i]);
      any |= !fits(s[i]);
    }
    return finish(ctx, Column::Buffer(std::move(out)), any, [&](std::size_t i) { return !fits(s[i]); });
  }
}

// Zero is false and everything else is true, including fractions such as 0.5 and the infinities.
// NaN has no truth value here and is a failure.
Column to_boolean(const Ctx& ctx, const Widened& w) {
  const std::size_t n = ctx.src.size();
  std::vector<std::uint8_t> out(n);
  if (!w.real) {
    for (std::size_t i = 0; i < n; ++i) out[i] = w.ints[i] != 0 || (!w.too_big.empty() && w.too_big[i]);
    return finish(ctx, Column::Buffer(std::move(out)), false, [](std::size_t) { return false; });
  }
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = w.reals[i] != 0.0;
    any |= std::isnan(w.reals[i]);
  }
  return finish(ctx, Column::Buffer(std::move(out)), any, [&](std::size_t i) { return std::isnan(w.reals[i]); });
}

// Picks the kernel by the target's storage type. Temporal targets take the number as a raw count,
// with no scaling to their unit: Date is stored in 32 bits and the others in 64. The kernels label
// their result with `ctx.to`, which is how one int64 kernel can serve Int64 and Datetime alike.
Column numeric_to(const Ctx& ctx, const Widened& w) {
  switch (ctx.to.id()) {
    case TypeId::Boolean:
      return to_boolean(ctx, w);
    case TypeId::Int8:
      return to_integer<std::int8_t>(ctx, w);
    case TypeId::Int16:
      return to_integer<std::int16_t>(ctx, w);
    case TypeId::Int32:
    case TypeId::Date:
      return to_integer<std::int32_t>(ctx, w);
    case TypeId::Int64:
    case TypeId::Datetime:
    case TypeId::Duration:
    case TypeId::Time:
      return to_integer<std::int64_t>(ctx, w);
    case TypeId::UInt8:
      return to_integer<std::uint8_t>(ctx, w);
    case TypeId::UInt16:
      return to_integer<std::uint16_t>(ctx, w);
    case TypeId::UInt32:
      return to_integer<std::uint32_t>(ctx, w);
    case TypeId::UInt64:
      return to_integer<std::uint64_t>(ctx, w);
    case TypeId::Float32:
      return to_real<float>(ctx, w);
    case TypeId::Float64:
      return to_real<double>(ctx, w);
    default:
      unsupported(ctx.src.dtype(), ctx.to);
  }
}

// ------------------------------------------------------------------ text forms

template <class T>
void append_integer(std::string& bytes, T v) {
  // The longest 64-bit integer text takes 20 characters, either 20 digits or a sign and 19, so
  // to_chars can't run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  bytes.append(buf, res.ptr);
}

// Widening a float directly would expose its binary tail: 0.1f would print as 0.10000000149011612.
// Going through its shortest digits gives the double 0.1, and so the text expected of the float.
// Infinities and NaN skip that detour.
void append_float32(std::string& bytes, float f) {
  // The shortest digits that identify the float, written in the real text form.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  bytes += format_real(std::isfinite(f) ? d : static_cast<double>(f));
}

// Counts four digits per division and settles the rest by comparison. For 1234567 one step leaves
// 123 with d at 5, then the tests for 10 and 100 add 2, giving 7. Zero counts as one digit.
inline std::size_t decimal_digits(std::uint64_t x) noexcept {
  std::size_t d = 1;
  while (x >= 10000) {
    x /= 10000;
    d += 4;
  }
  return d + (x >= 10) + (x >= 100) + (x >= 1000);
}

// Must agree to the character with what std::to_chars writes, sign included, because
// integers_to_text sizes each slot from it. For -128 the magnitude is 128, so the result is 3 + 1
// = 4.
template <class T>
std::size_t text_length(T v) noexcept {
  if constexpr (std::is_signed_v<T>) {
    const auto x = static_cast<std::int64_t>(v);
    // Magnitude without overflow at the most negative value.
    const std::uint64_t mag = x < 0 ? ~static_cast<std::uint64_t>(x) + 1 : static_cast<std::uint64_t>(x);
    return decimal_digits(mag) + (x < 0);
  } else {
    return decimal_digits(static_cast<std::uint64_t>(v));
  }
}

/// Integers to texts in two passes: exact offsets first, then the digits
/// written in place, so the byte buffer is allocated once.
template <class T>
void integers_to_text(const std::vector<T>& v, std::span<const std::uint8_t> valid, StringData& out) {
  const std::size_t n = v.size();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    total += (valid.empty() || valid[i]) ? text_length(v[i]) : 0;
    // Entry i spans offsets[i] to offsets[i + 1], and a null takes no bytes. The values 7, null,
    // -12 give offsets 0, 1, 1, 4. Offset 0 is not written here, so the caller must supply it as
    // zero, along with n + 1 entries.
    out.offsets[i + 1] = total;
  }
  // The order matters: reserving fixes the address, the paging advice is given for that address,
  // and only then does resize touch the bytes. Resizing within the reserved size does not move the
  // buffer.
  out.bytes.reserve(total);
  detail::advise_huge_pages(out.bytes.data(), total);
  out.bytes.resize(total);
  char* base = out.bytes.data();
  for (std::size_t i = 0; i < n; ++i) {
    // to_chars writes no terminator, so filling one slot exactly leaves the neighbouring text
    // intact.
    if (valid.empty() || valid[i]) std::to_chars(base + out.offsets[i], base + out.offsets[i + 1], v[i]);
  }
}

// Renders each valid row as text and carries the nulls over. It cannot report a failed row, so it
// takes the column alone and no Ctx. The result is a String column, which cast_impl also uses as
// an intermediate step towards dictionary types and for reading dictionary sources.
Column to_text(const Column& src) {
  const std::size_t n = src.size();
  const DataType& t = src.dtype();
  const auto valid = src.validity();
  StringData out;
  out.offsets = detail::large_vector<std::uint64_t>(n + 1);
  std::string& bytes = out.bytes;
  // Records the end offset even for a null row, which therefore becomes an empty span. Skipping
  // that write would break the bounds of the rows on both sides.
  auto each = [&](auto&& append_row) {
    for (std::size_t i = 0; i < n; ++i) {
      if (valid.empty() || valid[i]) append_row(i);
      out.offsets[i + 1] = bytes.size();
    }
  };
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, std::monostate>) {
          each([](std::size_t) {});
        } else if constexpr (std::is_same_v<B, StringData>) {
          each([&](std::size_t i) { bytes.append(b.at(i)); });
        } else if constexpr (std::is_same_v<B, DictData>) {
          each([&](std::size_t i) { bytes.append(src.str(i)); });
        } else if constexpr (std::is_same_v<B, std::vector<Value>>) {
          each([&](std::size_t i) { bytes.append(b[i].str()); });
        } else {
          using T = typename B::value_type;
          if constexpr (std::is_same_v<T, double>) {
            each([&](std::size_t i) { bytes.append(format_real(b[i])); });
          } else if constexpr (std::is_same_v<T, float>) {
            each([&](std::size_t i) { append_float32(bytes, b[i]); });
          } else {
            switch (t.id()) {
              case TypeId::Boolean:
                each([&](std::size_t i) { bytes.append(b[i] ? "true" : "false"); });
                break;
              case TypeId::Date:
                each([&](std::size_t i) { detail::append_date(bytes, static_cast<std::int64_t>(b[i])); });
                break;
              case TypeId::Datetime:
                each([&](std::size_t i) {
                  detail::append_datetime(bytes, static_cast<std::int64_t>(b[i]), t.time_unit());
                });
                break;
              case TypeId::Time:
                each([&](std::size_t i) { detail::append_time(bytes, static_cast<std::int64_t>(b[i])); });
                break;
              case TypeId::Duration:
                each([&](std::size_t i) {
                  // The text is the stored count followed directly by the unit's name, with no
                  // space.
                  append_integer(bytes, b[i]);
                  bytes.append(time_unit_name(t.time_unit()));
                });
                break;
              default:
                // Plain integers fill the offsets and bytes themselves in two passes instead of
                // going through `each`.
                integers_to_text(b, valid, out);
                break;
            }
          }
        }
      },
      src.buffer());
  return make_column(DataType::String(), Column::Buffer(std::move(out)), Validity(valid.begin(), valid.end()));
}

// ------------------------------------------------------------------ dictionaries

/// Open-addressing table giving each distinct key a code in first-occurrence
/// order. A slot holds the key's hash beside its code, so a probe touches one
/// cache line; keys are compared only when the hashes agree (never when the
/// hash is a bijection of the key, as for integers).
template <class Key, class Hash, bool kHashIsKey>
class FirstOccurrence {
 public:
  explicit FirstOccurrence(Hash hash) : hash_(hash) { rehash(64); }

  // Returns the code of `k`, adding it if it is new, so even a lookup grows the table. Keys 30,
  // 10, 30 give 0, 1, 0. When Key is a string_view, only the view is stored, and the text behind
  // it must outlive the table.
  std::uint32_t code(const Key& k) {
    const std::uint64_t h = hash_(k);
    std::size_t pos = h & mask_;
    while (true) {
      const Slot& s = slots_[pos];
      // Keys are never removed, so an empty slot proves that the key is absent. The load limit
      // below keeps empty slots available, and without them this loop might not end.
      if (s.code_plus1 == 0) break;
      if (s.hash == h && (kHashIsKey || keys_[s.code_plus1 - 1] == k)) return s.code_plus1 - 1;
      pos = (pos + 1) & mask_;
    }
    const auto c = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(k);
    slots_[pos] = Slot{h, c + 1};
    // Grows beyond three quarters full. With 64 slots that happens at the 49th key, since 49 * 4 =
    // 196 exceeds 64 * 3 = 192.
    if (keys_.size() * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
    return c;
  }
  [[nodiscard]] const std::vector<Key>& keys() const noexcept { return keys_; }

  /// Room for `count` keys without growing.
  void reserve(std::size_t count) {
    // Doubling from the current size keeps it a power of two. For 100 keys, 64 and 128 slots are
    // too few (400 > 384), so it settles on 256. It never shrinks the table.
    std::size_t size = slots_.size();
    while (count * 4 > size * 3) size *= 2;
    if (size != slots_.size()) rehash(size);
    keys_.reserve(count);
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t code_plus1 = 0;  // 0: empty
  };

  // `size` must be a power of two, because the mask stands in for a modulo. Entries are placed
  // again by their stored hash, so keys are neither read nor hashed again, and codes stay as they
  // were.
  void rehash(std::size_t size) {
    std::vector<Slot> old = detail::large_vector<Slot>(size);
    old.swap(slots_);
    mask_ = size - 1;
    for (const Slot& s : old) {
      if (s.code_plus1 == 0) continue;
      std::size_t pos = s.hash & mask_;
      while (slots_[pos].code_plus1 != 0) pos = (pos + 1) & mask_;
      slots_[pos] = s;
    }
  }

  Hash hash_;
  std::vector<Slot> slots_;
  std::vector<Key> keys_;
  std::size_t mask_ = 0;
};

// Used with kHashIsKey set, so key comparison is skipped entirely. The mix must stay one-to-one:
// if two integers shared a hash, they would silently get the same code.
struct IntHash {
  std::uint64_t operator()(std::int64_t k) const noexcept { return detail::mix64(static_cast<std::uint64_t>(k)); }
};
struct TextHash {
  std::uint64_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

/// After the first rows, a column that looks mostly distinct gets a table for
/// all its rows at once rather than growing it step by step.
constexpr std::size_t kProbeRows = 1 << 16;
template <class Coder>
void reserve_for_mostly_distinct(Coder& coder, std::size_t n) {
  // True when more than half of the first 65536 rows were distinct, that is, over 32768 keys. The
  // callers run this once, on reaching row 65536, so shorter columns never do.
  if (coder.keys().size() * 2 > kProbeRows) coder.reserve(n);
}

/// Integers to Categorical without writing a text per row: codes from the
/// integer values, texts only for the distinct ones.
Column integers_to_categorical(const Ctx& ctx) {
  const Widened w = widen(ctx.src);
  const std::size_t n = ctx.src.size();
  const auto valid = ctx.src.validity();
  FirstOccurrence<std::int64_t, IntHash, true> coder{IntHash{}};
  auto codes = detail::large_vector<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == kProbeRows) reserve_for_mostly_distinct(coder, n);
    if (valid.empty() || valid[i]) codes[i] = coder.code(w.ints[i]);
  }
  auto dict = std::make_shared<std::vector<std::string>>();
  dict->reserve(coder.keys().size());
  char buf[24];
  for (const std::int64_t k : coder.keys()) {
    const auto res = std::to_chars(buf, buf + sizeof buf, k);
    dict->emplace_back(buf, static_cast<std::size_t>(res.ptr - buf));
  }
  return make_column(DataType::Categorical(), Column::Buffer(DictData{std::move(codes), std::move(dict)}),
                     Validity(valid.begin(), valid.end()));
}

// The table holds views into `text`, and the dictionary copies the distinct strings out at the
// end, so the result doesn't depend on `text` staying alive. Any text is a valid category, so
// there is nothing to fail.
Column text_to_categorical(const Column& text) {
  const std::size_t n = text.size();
  const auto valid = text.validity();
  const StringData& s = text.strings();
  FirstOccurrence<std::string_view, TextHash, false> coder{TextHash{}};
  auto codes = detail::large_vector<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == kProbeRows) reserve_for_mostly_distinct(coder, n);
    if (valid.empty() || valid[i]) codes[i] = coder.code(s.at(i));
  }
  auto dict = std::make_shared<std::vector<std::string>>(coder.keys().begin(), coder.keys().end());
  return make_column(DataType::Categorical(), Column::Buffer(DictData{std::move(codes), std::move(dict)}),
                     Validity(valid.begin(), valid.end()));
}

/// Texts (String) to an Enum: a text outside the categories fails.
Column text_to_enum(const Ctx& ctx, const Column& text) {
  const std::size_t n = text.size();
  const auto& cats = ctx.to.enum_categories();
  FirstOccurrence<std::string_view, TextHash, false> index{TextHash{}};
  // Entering the categories first makes each one's code equal to its position, provided they are
  // distinct. Any text met later that is not a category then gets a code of cats.size() or more.
  // With categories lo and hi, "hi" gives 1 while "mid" gives 2 and fails, however often it
  // recurs.
  for (const auto& c : cats) index.code(c);
  const auto valid = text.validity();
  std::vector<std::uint32_t> codes(n, 0);
  std::vector<std::uint8_t> bad;
  const StringData& s = text.strings();
  for (std::size_t i = 0; i < n; ++i) {
    if (!(valid.empty() || valid[i])) continue;
    const std::uint32_t c = index.code(s.at(i));
    if (c >= cats.size()) {
      if (bad.empty()) bad.assign(n, 0);
      bad[i] = 1;
    } else {
      codes[i] = c;
    }
  }
  // Failures are printed from `ctx.src`, which may be a number or dictionary column rather than
  // `text`. That works because the two match row for row.
  return finish(ctx, Column::Buffer(DictData{std::move(codes), ctx.to.enum_categories_ptr()}), !bad.empty(),
                [&](std::size_t i) { return bad[i] != 0; });
}

/// Categorical or Enum to Categorical or Enum, mapping dictionary entries once.
Column recode_dictionary(const Ctx& ctx) {
  const DictData& d = ctx.src.dict();
  const std::size_t n = ctx.src.size();
  const auto valid = ctx.src.validity();
  const std::size_t m = d.dictionary->size();
  // The two highest codes serve as markers: one for an entry not mapped yet, the other for an
  // entry absent from the target categories. A real code must stay below both.
  constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint32_t kMissing = kUnset - 1;
  std::vector<std::uint32_t> remap(m, kUnset);
  std::vector<std::uint32_t> codes(n, 0);
  if (ctx.to.id() == TypeId::Enum) {
    const auto& cats = ctx.to.enum_categories();
    FirstOccurrence<std::string_view, TextHash, false> index{TextHash{}};
    for (const auto& c : cats) index.code(c);
    for (std::size_t k = 0; k < m; ++k) {
      const std::uint32_t c = index.code((*d.dictionary)[k]);
      // An absent entry is only marked here. It becomes a failure when a valid row uses it, so
      // unused dictionary entries can't make the cast fail.
      remap[k] = c < cats.size() ? c : kMissing;
    }
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(valid.empty() || valid[i])) continue;  // a null's code may be anything
      const std::uint32_t c = remap[d.codes[i]];
      any |= c == kMissing;
      codes[i] = c == kMissing ? 0 : c;
    }
    return finish(ctx, Column::Buffer(DictData{std::move(codes), ctx.to.enum_categories_ptr()}), any,
                  [&](std::size_t i) { return remap[d.codes[i]] == kMissing; });
  }
  // To Categorical: dictionary in first-occurrence order of the rows.
  auto dict = std::make_shared<std::vector<std::string>>();
  for (std::size_t i = 0; i < n; ++i) {
    if (!(valid.empty() || valid[i])) continue;
    std::uint32_t& r = remap[d.codes[i]];
    // Entries are copied on first use, which drops the unused ones. Dictionary a, b, c with codes
    // 2, 0, 2 becomes dictionary c, a with codes 0, 1, 0.
    if (r == kUnset) {
      r = static_cast<std::uint32_t>(dict->size());
      dict->push_back((*d.dictionary)[d.codes[i]]);
    }
    codes[i] = r;
  }
  return make_column(ctx.to, Column::Buffer(DictData{std::move(codes), std::move(dict)}),
                     Validity(valid.begin(), valid.end()));
}

// ------------------------------------------------------------------ parsing texts

bool parse_bool(std::string_view s, std::uint8_t& out) {
  // Only the first argument is folded to lower case, so the second must already be lower case.
  auto iequals = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
           });
  };
  if (iequals(s, "true")) {
    out = 1;
    return true;
  }
  if (iequals(s, "false")) {
    out = 0;
    return true;
  }
  return false;
}

// The whole text must be one number in range for T. "12abc", "12 " and "300" for Int8 all fail, as
// does "1.5" for an integer type.
template <class T>
bool parse_number(std::string_view s, T& out) {
  // from_chars doesn't accept a leading plus, so one is removed here. It is kept before a minus so
  // that "+-5" is still rejected instead of being read as -5.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Runs `parse` on each valid row and gathers the rejects for finish. Nulls are skipped and never
// count as failures. `parse` must return false on bad input and may leave anything in its output,
// which is reset below.
template <class T, class Parse>
Column parse_texts(const Ctx& ctx, const Column& text, Parse parse) {
  const std::size_t n = text.size();
  const StringData& s = text.strings();
  const auto valid = text.validity();
  std::vector<T> out(n);
  std::vector<std::uint8_t> bad;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(valid.empty() || valid[i])) continue;
    if (!parse(s.at(i), out[i])) {
      // The flags are allocated at the first failure, so a non-empty `bad` doubles as the signal
      // that something failed.
      if (bad.empty()) bad.assign(n, 0);
      bad[i] = 1;
      out[i] = T{};
    }
  }
  return finish(ctx, Column::Buffer(std::move(out)), !bad.empty(), [&](std::size_t i) { return bad[i] != 0; });
}

template <class T>
Column parse_numbers(const Ctx& ctx, const Column& text) {
  return parse_texts<T>(ctx, text, [](std::string_view s, T& out) { return parse_number(s, out); });
}

// `text` holds the strings to read, while `ctx.src` is the column the user passed, which may be a
// dictionary. Errors therefore name the source type and not String. Targets without a case, such
// as Duration, are rejected.
Column text_to(const Ctx& ctx, const Column& text) {
  switch (ctx.to.id()) {
    case TypeId::Boolean:
      return parse_texts<std::uint8_t>(ctx, text, parse_bool);
    case TypeId::Int8:
      return parse_numbers<std::int8_t>(ctx, text);
    case TypeId::Int16:
      return parse_numbers<std::int16_t>(ctx, text);
    case TypeId::Int32:
      return parse_numbers<std::int32_t>(ctx, text);
    case TypeId::Int64:
      return parse_numbers<std::int64_t>(ctx, text);
    case TypeId::UInt8:
      return parse_numbers<std::uint8_t>(ctx, text);
    case TypeId::UInt16:
      return parse_numbers<std::uint16_t>(ctx, text);
    case TypeId::UInt32:
      return parse_numbers<std::uint32_t>(ctx, text);
    case TypeId::UInt64:
      return parse_numbers<std::uint64_t>(ctx, text);
    case TypeId::Float32:
      return parse_numbers<float>(ctx, text);
    case TypeId::Float64:
      return parse_numbers<double>(ctx, text);
    case TypeId::Date:
      return parse_texts<std::int32_t>(ctx, text, detail::parse_date);
    case TypeId::Datetime:
      return parse_texts<std::int64_t>(ctx, text, [unit = ctx.to.time_unit()](std::string_view s, std::int64_t& out) {
        return detail::parse_datetime(s, unit, out);
      });
    case TypeId::Time:
      return parse_texts<std::int64_t>(ctx, text, detail::parse_time);
    case TypeId::Categorical:
      return text_to_categorical(text);
    case TypeId::Enum:
      return text_to_enum(ctx, text);
    default:
      unsupported(ctx.src.dtype(), ctx.to);
  }
}

// ------------------------------------------------------------------ temporal

/// Rescales counts by `mul` (≥ 1) or divides them (floored) by `div` (≥ 1).
Column rescale(const Ctx& ctx, std::int64_t mul, std::int64_t div) {
  const auto s = ctx.src.values<std::int64_t>();
  const std::size_t n = s.size();
  std::vector<std::int64_t> out(n);
  bool any = false;
  // At most one of the two factors is above 1. Division can't overflow, so `any` stays false and
  // the predicate below, which only knows about `mul`, isn't called. Flooring takes -1500 divided
  // by 1000 to -2, not -1.
  if (div > 1) {
    for (std::size_t i = 0; i < n; ++i) out[i] = detail::floor_div(s[i], div);
  } else {
    for (std::size_t i = 0; i < n; ++i) any |= __builtin_mul_overflow(s[i], mul, &out[i]);
  }
  return finish(ctx, Column::Buffer(std::move(out)), any, [&](std::size_t i) {
    std::int64_t r = 0;
    return __builtin_mul_overflow(s[i], mul, &r);
  });
}

// Handles Date to and from Datetime, and changes of unit within Datetime or within Duration. Other
// temporal pairs, such as Duration to Datetime, are unsupported.
Column temporal_to(const Ctx& ctx) {
  const DataType& from = ctx.src.dtype();
  const DataType& to = ctx.to;
  const std::size_t n = ctx.src.size();
  if (from.id() == TypeId::Date && to.id() == TypeId::Datetime) {
    const auto s = ctx.src.values<std::int32_t>();
    const std::int64_t per_day = 86400 * detail::units_per_second(to.time_unit());
    std::vector<std::int64_t> out(n);
    bool any = false;
    // A day count can exceed what the target unit holds in 64 bits. The overflow is flagged here
    // and the same multiplication is repeated in the predicate to find the rows.
    for (std::size_t i = 0; i < n; ++i) any |= __builtin_mul_overflow(static_cast<std::int64_t>(s[i]), per_day, &out[i]);
    return finish(ctx, Column::Buffer(std::move(out)), any, [&](std::size_t i) {
      std::int64_t r = 0;
      return __builtin_mul_overflow(static_cast<std::int64_t>(s[i]), per_day, &r);
    });
  }
  if (from.id() == TypeId::Datetime && to.id() == TypeId::Date) {
    const auto s = ctx.src.values<std::int64_t>();
    const std::int64_t per_day = 86400 * detail::units_per_second(from.time_unit());
    std::vector<std::int32_t> out(n);
    // Flooring matters before the epoch: a count of -1 belongs to day -1, whereas plain division
    // would put it on day 0.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(detail::floor_div(s[i], per_day));
    return finish(ctx, Column::Buffer(std::move(out)), false, [](std::size_t) { return false; });
  }
  if ((from.id() == TypeId::Datetime && to.id() == TypeId::Datetime) ||
      (from.id() == TypeId::Duration && to.id() == TypeId::Duration)) {
    const std::int64_t a = detail::units_per_second(from.time_unit());
    const std::int64_t b = detail::units_per_second(to.time_unit());
    // Moving to a finer unit multiplies and to a coarser one divides. From 1000 to 1000000 units
    // per second the factor is 1000. The integer ratio is exact only while one rate is a multiple
    // of the other.
    return b >= a ? rescale(ctx, b / a, 1) : rescale(ctx, 1, a / b);
  }
  unsupported(from, to);
}

// ------------------------------------------------------------------ dispatch

bool is_number_like(const DataType& t) { return t.is_integer() || t.is_real() || t.id() == TypeId::Boolean; }

// Objects may differ in type from row to row, so the conversion is done value by value and
// failures arrive through a callback. The error is held back until all are counted.
Column from_objects(const Ctx& ctx) {
  const auto values = ctx.src.values<Value>();
  if (ctx.to.id() == TypeId::String) return to_text(ctx.src);
  std::size_t count = 0;
  std::vector<std::string> shown;
  Column out = detail::values_to_column(values, ctx.to, [&](std::size_t i, detail::ConvertFailure) {
    ++count;
    if (shown.size() < kShownFailures) shown.push_back(values[i].repr());
  });
  if (count && ctx.strict) throw_failed(ctx, count, shown);
  return out;
}

// The order of these tests is part of the behaviour, as earlier routes take precedence over later
// ones. Identical types return the column as it is, with no check on its values.
Column cast_impl(const Ctx& ctx) {
  const Column& src = ctx.src;
  const DataType& from = src.dtype();
  const DataType& to = ctx.to;
  if (from == to) return src;
  if (detail::physical_index(to) < 0) unsupported(from, to);
  if (from.id() == TypeId::Null) return Column::nulls(src.size(), to);
  if (to.id() == TypeId::Object) {
    return make_column(to, Column::Buffer(src.to_values()), Validity(src.validity().begin(), src.validity().end()));
  }
  if (from.id() == TypeId::Object) return from_objects(ctx);
  if (to.id() == TypeId::String) return to_text(src);
  if (to.id() == TypeId::Null) {
    // Only a column made up entirely of nulls can become Null. Values are not dropped to get
    // there, even when strict is off.
    if (src.null_count() != src.size()) unsupported(from, to);
    return Column::nulls(src.size());
  }

  const bool from_dict = from.id() == TypeId::Categorical || from.id() == TypeId::Enum;
  const bool to_dict = to.id() == TypeId::Categorical || to.id() == TypeId::Enum;
  if (from_dict) {
    if (to_dict) return recode_dictionary(ctx);
    // UInt32 is special: it yields the stored codes, not the parsed texts. A category "42" with
    // code 0 gives 0 here, while a cast to Int64 reads the text and gives 42.
    if (to.id() == TypeId::UInt32) {
      return make_column(to, Column::Buffer(std::vector<std::uint32_t>(src.dict().codes)),
                         Validity(src.validity().begin(), src.validity().end()));
    }
    return text_to(ctx, to_text(src));
  }
  if (from.id() == TypeId::String) return text_to(ctx, src);

  if (to_dict) {
    // The shortcut is limited to integers that int64 holds exactly. UInt64 goes through text for
    // that reason, and Boolean does so to get the categories "true" and "false" instead of 1 and
    // 0.
    if (to.id() == TypeId::Categorical && (from.is_integer() || from.id() == TypeId::Boolean) &&
        from.id() != TypeId::UInt64 && from.id() != TypeId::Boolean) {
      return integers_to_categorical(ctx);
    }
    const Column text = to_text(src);
    return to.id() == TypeId::Categorical ? text_to_categorical(text) : text_to_enum(ctx, text);
  }

  if (is_number_like(from)) {
    // Booleans convert to numbers but not to temporal types, so that pair falls through to the
    // error.
    if (is_number_like(to) || (to.is_temporal() && from.id() != TypeId::Boolean)) return numeric_to(ctx, widen(src));
    unsupported(from, to);
  }
  if (from.is_temporal()) {
    if (to.is_temporal()) return temporal_to(ctx);
    if (to.is_integer() || to.is_real()) {
      // Through the stored count, relabelled as a plain integer first.
      const DataType physical = from.id() == TypeId::Date ? DataType::Int32() : DataType::Int64();
      // Relabels the same buffer with its plain integer type, so the recursive call takes the
      // numeric route with its range checks. A strict failure then names Int32 or Int64 as the
      // source type.
      const Column counts = detail::make_column(physical, detail::ColumnAccess::buffer_ptr(src),
                                                Validity(src.validity().begin(), src.validity().end()), src.size());
      // `inner` refers to the local `counts`, so the recursive cast has to finish before this
      // scope ends.
      const Ctx inner{counts, to, ctx.strict, ctx.name};
      Column out = cast_impl(inner);
      return out;
    }
  }
  unsupported(from, to);
}

}  // namespace

// The empty name makes error messages leave out the column part.
Column cast(const Column& column, const DataType& dtype, bool strict) {
  return cast(column, dtype, strict, {});
}

Column cast(const Column& column, const DataType& dtype, bool strict, std::string_view column_name) {
  return cast_impl(Ctx{column, dtype, strict, column_name});
}

}  // namespace oru::frame
