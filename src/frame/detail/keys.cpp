/*
 * Turns columns of keys into dense 32-bit codes, numbered in order of first appearance, and folds
 * columns into per-row hashes. Factorising runs in two phases: the columns are first checked and
 * summarised in a plan, then a coding loop chosen from the plan walks them as one concatenated
 * sequence, sending codes to a sink and new keys' positions to the shared result. Integers of a
 * narrow range go through a direct table, wider ones and mixed numbers through hash maps. Codes of
 * several key columns can then be merged pairwise, or counted per group, with the same choice
 * between table and map.
 */
#include "frame/detail/keys.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>
#include <unordered_map>
#include <variant>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "detail/number_compare.hpp"
#include "oru/exceptions.hpp"
#include "oru/value.hpp"

// The lookups of the maps below, and the writing of a compact code, run once
// per entry: inlined into every coding loop, whatever the number of loops
// the templates make.
#if defined(__GNUC__) || defined(__clang__)
#define ORU_KEYS_INLINE __attribute__((always_inline)) inline
#else
#define ORU_KEYS_INLINE inline
#endif

namespace oru::frame::detail {

// Raised when a column's type and the buffer behind it disagree, so that a kernel stops instead of
// reading the entries as another type.
void throw_physical_mismatch(const Column& c) {
  throw RuntimeError("column of type " + c.dtype().to_string() + " does not hold the expected buffer");
}

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The huge page size assumed here is 2^21 bytes, 2 MiB. It must stay a power of two, because the
  // rounding below masks with kHuge - 1.
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  // From 4 MiB up, a range holds at least one whole aligned 2 MiB page wherever it starts; smaller
  // buffers are not worth a system call.
  if (data == nullptr || bytes < 2 * kHuge) return;
  // The start is rounded up and the end down, so that the advice covers whole pages inside the
  // buffer and nothing beside it. Data at 0x300000 with 0x500000 bytes gives 0x400000 to 0x800000,
  // two huge pages.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // The result is ignored because this is a hint: if the kernel refuses it, the memory works as
  // before with ordinary pages.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::uint64_t hash_bytes(std::string_view s, std::uint64_t seed) noexcept {
  constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint64_t k2 = 0xC2B2AE3D27D4EB4FULL;
  const char* p = s.data();
  const std::size_t n = s.size();
  // Mixing in the length separates texts that would load the same bytes below, such as "a" and
  // "aa", whose three sampled bytes are equal.
  std::uint64_t h = seed ^ (static_cast<std::uint64_t>(n) * k1);
  auto load8 = [](const char* q) {
    std::uint64_t w = 0;
    // memcpy allows a load from any alignment. The word takes the machine's byte order, so hashes
    // differ between little-endian and big-endian hosts.
    std::memcpy(&w, q, 8);
    return w;
  };
  auto step = [&](std::uint64_t w) {
    // The xor folds the word in, then the rotation by 31 and the multiplication spread it, so that
    // the order of the words matters.
    h ^= w * k2;
    h = ((h << 31) | (h >> 33)) * k1;
  };
  if (n >= 8) {
    std::size_t i = 0;
    // For 11 bytes this steps once over bytes 0 to 7 and leaves i at 8; the tail load then takes
    // bytes 3 to 10. For 16 bytes it steps twice and there is no tail.
    for (; i + 8 <= n; i += 8) step(load8(p + i));
    if (i < n) step(load8(p + n - 8));  // the last 8 bytes, overlapping; the length is mixed in already
  } else if (n >= 4) {
    // Lengths 4 to 7 are covered by two 4-byte loads that may overlap: for 5 bytes, bytes 0 to 3
    // and 1 to 4.
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    step((static_cast<std::uint64_t>(a) << 32) | b);
  } else if (n > 0) {
    // First, middle and last byte cover every length from 1 to 3: indices 0, 0, 0 for one byte, 0,
    // 1, 1 for two and 0, 1, 2 for three.
    const auto c0 = static_cast<std::uint8_t>(p[0]);
    const auto c1 = static_cast<std::uint8_t>(p[n / 2]);
    const auto c2 = static_cast<std::uint8_t>(p[n - 1]);
    step((static_cast<std::uint64_t>(c0) << 16) | (static_cast<std::uint64_t>(c1) << 8) | c2);
  }
  // An empty text skips all the branches and hashes to mix64(seed), so its data pointer is never
  // read.
  return mix64(h);
}

namespace {

// ---------------------------------------------------------------------------
// Open-addressing maps (linear probing, load factor at most 1/2).

class U64Map {
 public:
  explicit U64Map(std::size_t hint = 0) {
    // The capacity is a power of two, at least 64 and at least twice the hint, so `hint` keys fit
    // without growing. A hint of 1024 gives 2048 slots, a mask of 2047 and a shift of 53.
    std::size_t cap = 64;
    while (cap < hint * 2) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(cap));
  }

  /// The value stored under `key`; when absent, stores `value_if_new` and returns kNoCode.
  ORU_KEYS_INLINE std::uint32_t find_or_insert(std::uint64_t key, std::uint32_t value_if_new) {
    std::size_t i = slot_of(key);
    for (;;) {
      Slot& s = slots_[i];
      // An empty slot ends the probe: keys are never removed, so the key would have been met
      // before it. At least half the slots are empty, which guarantees that the loop ends.
      if (s.val == kNoCode) {
        s.key = key;
        s.val = value_if_new;
        // Growing replaces the slots and leaves `s` dangling, so nothing may touch it afterwards.
        // With 64 slots the 33rd key triggers it, since 66 > 64.
        if (++size_ * 2 > slots_.size()) grow();
        return kNoCode;
      }
      if (s.key == key) return s.val;
      i = (i + 1) & mask_;
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    // The value marks a free slot, not the key, so every 64-bit key including 0 can be stored. In
    // exchange kNoCode must never be stored as a value.
    std::uint32_t val = kNoCode;
  };
  void grow() {
    // After the swap `old` holds the previous slots and slots_ the empty, doubled table. Mask and
    // shift must be updated before the reinsertion, because slot_of and the probing use them.
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
    for (const Slot& s : old) {
      if (s.val == kNoCode) continue;
      // The old keys are known to be distinct, so looking for a free slot is enough and no keys
      // are compared.
      std::size_t i = slot_of(s.key);
      while (slots_[i].val != kNoCode) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  // Fibonacci hashing: the top bits of key · 2^64/φ. One multiplication, and
  // every key bit reaches the top bits, so strided keys spread too.
  [[nodiscard]] std::size_t slot_of(std::uint64_t key) const noexcept {
    // The shift keeps as many top bits as the capacity needs: with 64 slots it is 58, which leaves
    // 6 bits, an index from 0 to 63. The capacity and shift_ must therefore change together.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  std::size_t mask_ = 0;
  unsigned shift_ = 58;
  std::size_t size_ = 0;
};

/// Texts → ids in insertion order. The views must outlive the map.
class TextIds {
 public:
  TextIds() : slots_(64, Slot{}), mask_(63) {}

  ORU_KEYS_INLINE std::uint32_t id(std::string_view s) {
    const std::uint64_t h = hash_bytes(s);
    std::size_t i = h & mask_;
    for (;;) {
      Slot& slot = slots_[i];
      if (slot.id == kNoCode) {
        slot.hash = h;
        slot.id = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back(s);
        // The id is copied out before grow(), which replaces the slots that `slot` refers to.
        const std::uint32_t id = slot.id;
        if (texts_.size() * 2 > slots_.size()) grow();
        return id;
      }
      // Comparing the full hash first avoids nearly all text comparisons between different texts
      // that share a probe sequence; the text itself still decides.
      if (slot.hash == h && texts_[slot.id] == s) return slot.id;
      i = (i + 1) & mask_;
    }
  }
  [[nodiscard]] std::size_t size() const noexcept { return texts_.size(); }

 private:
  struct Slot {
    // Keeping the whole hash lets grow() place the slots again without reading the texts.
    std::uint64_t hash = 0;
    std::uint32_t id = kNoCode;
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.id == kNoCode) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].id != kNoCode) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_;
  std::vector<std::string_view> texts_;
};

// ---------------------------------------------------------------------------
// Shared code assignment.

struct Coder {
  // Holds a reference and no state of its own, so the loops may create a Coder wherever they need
  // one and all of them continue the same numbering.
  Codes& out;
  std::uint32_t fresh(std::size_t pos) {
    // The code is the index of the entry just pushed, so first[code] is the position where that
    // code first appeared and the codes have no gaps.
    out.first.push_back(pos);
    return static_cast<std::uint32_t>(out.first.size() - 1);
  }
  std::uint32_t null(std::size_t pos) {
    // All nulls share one code, taken from the same sequence as the values when the first null is
    // met. Entries null, 7, 7, null get 0, 1, 1, 0, with `first` = 0, 1 and null_code = 0.
    if (out.null_code == kNoCode) out.null_code = fresh(pos);
    return out.null_code;
  }
};

/// Where the codes go (passed by value, so that the loops keep it in
/// registers): 4 bytes each, into a buffer sized beforehand.
struct WideSink {
  // Points into storage owned by the caller, which must not be resized while the sink is in use.
  std::uint32_t* data;
  void put(std::size_t pos, std::uint32_t code) noexcept { data[pos] = code; }
};

/// Codes in the fewest bytes each (1, 2 or 4) that hold every code put so
/// far: the codes of a column of few levels take a quarter of the memory of
/// 4-byte codes, or less. Starts at one byte and widens, copying what it
/// holds, when a code no longer fits.
class CompactBuffer {
 public:
  explicit CompactBuffer(std::size_t n) : n_(n) {
    std::vector<std::uint8_t> bytes;
    resize_large(bytes, n);
    // Moving a vector hands over its heap buffer, so the pointer taken here stays valid once the
    // vector is inside codes_.
    p8_ = bytes.data();
    codes_ = std::move(bytes);
  }
  ORU_KEYS_INLINE void put(std::size_t pos, std::uint32_t code) {
    // New codes grow by one at a time, so a column widens at most twice: at code 256, the first
    // above 0xFF, and at code 65536, the first above 0xFFFF.
    if (code > max_) [[unlikely]]
      widen(code);
    if (width_ == 1) {
      p8_[pos] = static_cast<std::uint8_t>(code);
    } else if (width_ == 2) {
      p16_[pos] = static_cast<std::uint16_t>(code);
    } else {
      p32_[pos] = code;
    }
  }
  // Gives the codes away while the raw pointers keep their old values, so put() must not be called
  // after it.
  CompactCodeVector take() { return std::move(codes_); }

 private:
  template <class To>
  To* widen_to() {
    std::vector<To> wide;
    resize_large(wide, n_);
    // Copies all n_ entries, not just those written so far, since the buffer does not track how
    // far the coding has come. The visit reads the old width from codes_, so codes_ may be
    // replaced only afterwards.
    std::visit([&](const auto& v) { std::copy(v.begin(), v.end(), wide.begin()); }, codes_);
    To* data = wide.data();
    codes_ = std::move(wide);
    return data;
  }
  void widen(std::uint32_t code) {
    // Goes straight to the width that `code` needs. The caller stores the code after this returns,
    // through the new pointer and width.
    if (code <= 0xFFFFu) {
      p16_ = widen_to<std::uint16_t>();
      width_ = 2;
      max_ = 0xFFFFu;
    } else {
      p32_ = widen_to<std::uint32_t>();
      width_ = 4;
      max_ = 0xFFFFFFFFu;
    }
  }
  std::size_t n_;
  CompactCodeVector codes_;
  std::uint8_t* p8_ = nullptr;
  std::uint16_t* p16_ = nullptr;
  std::uint32_t* p32_ = nullptr;
  unsigned width_ = 1;
  std::uint32_t max_ = 0xFFu;
};

/// Where the codes go: into a CompactBuffer.
struct CompactSink {
  // A pointer, because sinks are passed by value: all copies must write to the same buffer and see
  // its current width.
  CompactBuffer* buffer;
  ORU_KEYS_INLINE void put(std::size_t pos, std::uint32_t code) { buffer->put(pos, code); }
};

// Groups the types whose values may meet as keys. None is the class of Null columns, which carry
// no values and go with any other class.
enum class KeyClass : std::uint8_t { None, Number, Boolean, Text, Temporal, Object };

KeyClass key_class(const DataType& t) {
  if (t.is_integer() || t.is_real()) return KeyClass::Number;
  switch (t.id()) {
    case TypeId::Null:
      return KeyClass::None;
    case TypeId::Boolean:
      return KeyClass::Boolean;
    case TypeId::String:
    case TypeId::Categorical:
    case TypeId::Enum:
      return KeyClass::Text;
    case TypeId::Date:
    case TypeId::Datetime:
    case TypeId::Time:
    case TypeId::Duration:
      return KeyClass::Temporal;
    case TypeId::Object:
      return KeyClass::Object;
    default:
      throw TypeError("a column of type " + t.to_string() + " cannot serve as a key");
  }
}

/// Calls f(span<const T>) with the column's integer (or temporal) values.
template <class F>
void visit_ints(const Column& c, F&& f) {
  // Dispatches on the logical type to the stored one: a Date is held as 32-bit counts, Datetime,
  // Time and Duration as 64-bit ones. A type missing here ends in the mismatch error.
  switch (c.dtype().id()) {
    case TypeId::Int8:
      return f(physical<std::int8_t>(c));
    case TypeId::Int16:
      return f(physical<std::int16_t>(c));
    case TypeId::Int32:
    case TypeId::Date:
      return f(physical<std::int32_t>(c));
    case TypeId::Int64:
    case TypeId::Datetime:
    case TypeId::Time:
    case TypeId::Duration:
      return f(physical<std::int64_t>(c));
    case TypeId::UInt8:
      return f(physical<std::uint8_t>(c));
    case TypeId::UInt16:
      return f(physical<std::uint16_t>(c));
    case TypeId::UInt32:
      return f(physical<std::uint32_t>(c));
    case TypeId::UInt64:
      return f(physical<std::uint64_t>(c));
    default:
      throw_physical_mismatch(c);
  }
}

template <class F>
void visit_numbers(const Column& c, F&& f) {
  // Adds the two real types to visit_ints, so `f` must accept spans of floating-point and integer
  // entries alike.
  switch (c.dtype().id()) {
    case TypeId::Float32:
      return f(physical<float>(c));
    case TypeId::Float64:
      return f(physical<double>(c));
    default:
      return visit_ints(c, std::forward<F>(f));
  }
}

/// Runs code(value) on every valid entry and coder.null on every null one,
/// writing the codes from position `base`.
template <class T, class Sink, class CodeOf>
void code_entries(std::span<const T> v, std::span<const std::uint8_t> valid, std::size_t base, Codes& out,
                  Sink sink, CodeOf&& code) {
  // `base` is the number of entries in the columns before this one. Positions passed to `code` and
  // to the sink count over all columns together, which is how one numbering spans several columns.
  Coder coder{out};
  const std::size_t n = v.size();
  // An empty validity means that there are no nulls, so this loop runs without a test per entry.
  if (valid.empty()) {
    for (std::size_t i = 0; i < n; ++i) sink.put(base + i, code(v[i], base + i));
  } else {
    for (std::size_t i = 0; i < n; ++i) sink.put(base + i, valid[i] ? code(v[i], base + i) : coder.null(base + i));
  }
}

template <class Sink>
void code_all_null(std::size_t n, std::size_t base, Codes& out, Sink sink) {
  Coder coder{out};
  for (std::size_t i = 0; i < n; ++i) sink.put(base + i, coder.null(base + i));
}

// ---- integers (and temporal counts) compared as int64 ----------------------

struct IntRange {
  // The range starts inverted, so the first valid value replaces both ends. The ends mean
  // something only once `any` is set.
  std::int64_t lo = std::numeric_limits<std::int64_t>::max();
  std::int64_t hi = std::numeric_limits<std::int64_t>::min();
  bool any = false;
};

template <class T>
void extend_range(std::span<const T> v, std::span<const std::uint8_t> valid, IntRange& r) {
  // The scan works in the column's own type and widens to int64 once at the end, so the loop stays
  // narrow.
  T lo = std::numeric_limits<T>::max();
  T hi = std::numeric_limits<T>::lowest();
  bool any = false;
  const std::size_t n = v.size();
  if (valid.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      lo = std::min(lo, v[i]);
      hi = std::max(hi, v[i]);
    }
    any = n > 0;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // Whatever is stored under a null must not stretch the range, or it could push the column
      // off the direct table.
      if (!valid[i]) continue;
      lo = std::min(lo, v[i]);
      hi = std::max(hi, v[i]);
      any = true;
    }
  }
  // With no valid entry lo and hi still hold their inverted start values, which must not reach
  // `r`.
  if (!any) return;
  // The cast keeps the value because columns with valid unsigned entries above the int64 maximum
  // are sent to factorize_numbers by code_keys.
  r.lo = std::min(r.lo, static_cast<std::int64_t>(lo));
  r.hi = std::max(r.hi, static_cast<std::int64_t>(hi));
  r.any = true;
}

/// Largest value range coded through a direct table rather than a hash map.
std::uint64_t dense_limit(std::size_t n) {
  // Allows two slots per row, at least 4096 and at most 2^24. 1,000 rows give 4,096 slots, a
  // million rows 2,000,000; the cap holds a table of 4-byte codes to 64 MiB.
  const std::uint64_t by_rows = std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(n), 4096);
  return std::min<std::uint64_t>(by_rows, 1u << 24);
}

template <class Sink>
void factorize_ints(std::span<const Column* const> cols, Codes& out, Sink sink) {
  // The first pass over the columns finds the common range, the second assigns codes. Both must
  // see all columns, since one table or map serves them together.
  IntRange r;
  std::size_t total = 0;
  for (const Column* c : cols) {
    total += c->size();
    if (c->dtype().id() == TypeId::Null) continue;
    visit_ints(*c, [&](auto v) { extend_range(v, c->validity(), r); });
  }
  // Subtracting as unsigned avoids signed overflow when the range is wider than int64 can express.
  // The count is kept one short because the full range of 2^64 values would wrap to 0; 1 is added
  // only once the range is known to be small.
  const std::uint64_t span_minus_one = static_cast<std::uint64_t>(r.hi) - static_cast<std::uint64_t>(r.lo);
  const bool dense = r.any && span_minus_one < dense_limit(total);
  std::vector<std::uint32_t> table;
  U64Map map(dense ? 0 : std::min<std::size_t>(total, 1024));
  if (dense) table.assign(span_minus_one + 1, kNoCode);
  const std::uint64_t lo = static_cast<std::uint64_t>(r.lo);

  std::size_t base = 0;
  for (const Column* c : cols) {
    if (c->dtype().id() == TypeId::Null) {
      code_all_null(c->size(), base, out, sink);
    } else if (dense) {
      visit_ints(*c, [&](auto v) {
        code_entries(v, c->validity(), base, out, sink, [&](auto x, std::size_t pos) {
          // Offsets are taken modulo 2^64, so negative values work: with lo = -3 and hi = 4 the
          // table has 8 slots and -1 lands in slot 2.
          std::uint32_t& t = table[static_cast<std::uint64_t>(static_cast<std::int64_t>(x)) - lo];
          if (t == kNoCode) t = Coder{out}.fresh(pos);
          return t;
        });
      });
    } else {
      visit_ints(*c, [&](auto v) {
        code_entries(v, c->validity(), base, out, sink, [&](auto x, std::size_t pos) {
          // `next` is the code that fresh() will return if the key turns out to be new, so it must
          // be read before fresh() pushes. The map then already holds the right code.
          const auto next = static_cast<std::uint32_t>(out.first.size());
          const std::uint32_t found = map.find_or_insert(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)), next);
          return found != kNoCode ? found : Coder{out}.fresh(pos);
        });
      });
    }
    base += c->size();
  }
}

// ---- numbers of mixed kinds, compared by value ------------------------------

enum NumDomain : std::uint8_t { kIntDomain, kBigDomain, kRealDomain };

// Two numbers are equal as keys when both domain and bits agree. The bits alone are ambiguous: -1
// as int64 and 2^64 - 1 as uint64 have the same pattern.
struct NumKey {
  NumDomain domain;
  std::uint64_t bits;
};

template <class T>
NumKey num_key(T x) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    const double d = static_cast<double>(x);
    std::int64_t k = 0;
    // A real that equals an int64 takes the integer's key, so 3.0 in a real column and 3 in an
    // integer column get the same code.
    if (oru::detail::real_as_exact_int(d, k)) return {kIntDomain, static_cast<std::uint64_t>(k)};
    // Whole reals from 2^63 up to but excluding 2^64 share keys with large uint64 values: 2^63 has
    // the same key from either type. The upper bound also keeps the cast to uint64 defined.
    if (d >= oru::detail::kTwo63 && d < 2.0 * oru::detail::kTwo63 && std::trunc(d) == d) {
      return {kBigDomain, static_cast<std::uint64_t>(d)};
    }
    return {kRealDomain, canonical_real_bits(d)};
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {kBigDomain, x};
    return {kIntDomain, x};
  } else {
    return {kIntDomain, static_cast<std::uint64_t>(static_cast<std::int64_t>(x))};
  }
}

template <class Sink>
void factorize_numbers(std::span<const Column* const> cols, Codes& out, Sink sink) {
  std::size_t total = 0;
  for (const Column* c : cols) total += c->size();
  const std::size_t hint = std::min<std::size_t>(total, 1024);
  // One map per domain, indexed by NumDomain, keeps equal bits of different domains apart. The
  // middle one, for integers above the int64 maximum, starts at the smallest size.
  U64Map maps[3] = {U64Map(hint), U64Map(), U64Map(hint)};
  std::size_t base = 0;
  for (const Column* c : cols) {
    if (c->dtype().id() == TypeId::Null) {
      code_all_null(c->size(), base, out, sink);
    } else {
      visit_numbers(*c, [&](auto v) {
        code_entries(v, c->validity(), base, out, sink, [&](auto x, std::size_t pos) {
          const NumKey k = num_key(x);
          const auto next = static_cast<std::uint32_t>(out.first.size());
          const std::uint32_t found = maps[k.domain].find_or_insert(k.bits, next);
          return found != kNoCode ? found : Coder{out}.fresh(pos);
        });
      });
    }
    base += c->size();
  }
}

bool has_big_unsigned(const Column& c) {
  if (c.dtype().id() != TypeId::UInt64) return false;
  const auto v = physical<std::uint64_t>(c);
  const auto valid = c.validity();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A large pattern stored under a null does not count, so such a column can still take the
    // integer path.
    if (v[i] > kMax && (valid.empty() || valid[i])) return true;
  }
  return false;
}

// ---- flags -----------------------------------------------------------------

template <class Sink>
void factorize_bools(std::span<const Column* const> cols, Codes& out, Sink sink) {
  std::uint32_t table[2] = {kNoCode, kNoCode};
  std::size_t base = 0;
  for (const Column* c : cols) {
    if (c->dtype().id() == TypeId::Null) {
      code_all_null(c->size(), base, out, sink);
    } else {
      code_entries(physical<std::uint8_t>(*c), c->validity(), base, out, sink, [&](std::uint8_t x, std::size_t pos) {
        // Any nonzero byte counts as true, so two different encodings of true cannot receive
        // different codes.
        std::uint32_t& t = table[x != 0];
        if (t == kNoCode) t = Coder{out}.fresh(pos);
        return t;
      });
    }
    base += c->size();
  }
}

// ---- texts -----------------------------------------------------------------

template <class Sink>
void factorize_texts(std::span<const Column* const> cols, Codes& out, Sink sink) {
  // Ids and codes are two numberings: a text gets an id when it is looked up, but a code only when
  // an entry uses it. A dictionary a, b, c with entries c, a, c gives ids 0, 1, 2 and codes 0, 1,
  // 0, and b gets no code.
  TextIds ids;
  std::vector<std::uint32_t> remap;  // text id → code
  auto code_of_text = [&](std::uint32_t tid, std::size_t pos) {
    // The resize may move the storage, so the reference to the slot is taken after it.
    if (tid >= remap.size()) remap.resize(tid + 1, kNoCode);
    std::uint32_t& t = remap[tid];
    if (t == kNoCode) t = Coder{out}.fresh(pos);
    return t;
  };
  std::size_t base = 0;
  for (const Column* c : cols) {
    const std::size_t n = c->size();
    const auto valid = c->validity();
    Coder coder{out};
    switch (c->dtype().id()) {
      case TypeId::Null:
        code_all_null(n, base, out, sink);
        break;
      case TypeId::String: {
        const StringData& s = c->strings();
        if (s.size() != n) throw_physical_mismatch(*c);
        for (std::size_t i = 0; i < n; ++i) {
          sink.put(base + i,
                   (valid.empty() || valid[i]) ? code_of_text(ids.id(s.at(i)), base + i) : coder.null(base + i));
        }
        break;
      }
      default: {  // Categorical, Enum
        const DictData& d = c->dict();
        if (d.codes.size() != n) throw_physical_mismatch(*c);
        const std::size_t dn = d.dictionary ? d.dictionary->size() : 0;
        std::vector<std::uint32_t> dict_tid(dn);
        // Each dictionary text is hashed once here, and the entries below need just an index.
        // Since ids are shared by all columns, equal texts meet whether they come from a String
        // column or a dictionary, even with different dictionary codes.
        for (std::size_t k = 0; k < dn; ++k) dict_tid[k] = ids.id((*d.dictionary)[k]);
        for (std::size_t i = 0; i < n; ++i) {
          if (!valid.empty() && !valid[i]) {
            sink.put(base + i, coder.null(base + i));
            continue;
          }
          const std::uint32_t k = d.codes[i];
          // A missing dictionary counts as empty, so any valid entry then ends here. Codes under
          // nulls are skipped above and never checked.
          if (k >= dn) throw RuntimeError("categorical code out of range of its dictionary");
          sink.put(base + i, code_of_text(dict_tid[k], base + i));
        }
        break;
      }
    }
    base += n;
  }
}

// ---- objects ---------------------------------------------------------------

bool is_nan_value(const Value& v) { return v.is_real() && std::isnan(v.as_real()); }

// All NaNs count as one key. They need one hash here and equality in ObjEq: a NaN is unequal to
// itself, so under plain comparison each would become a key of its own.
struct ObjHash {
  std::size_t operator()(const Value* v) const noexcept {
    return is_nan_value(*v) ? static_cast<std::size_t>(0x7ff8000000000000ULL) : v->hash();
  }
};
struct ObjEq {
  bool operator()(const Value* a, const Value* b) const {
    if (is_nan_value(*a) || is_nan_value(*b)) return is_nan_value(*a) && is_nan_value(*b);
    return *a == *b;
  }
};

template <class Sink>
void factorize_objects(std::span<const Column* const> cols, Codes& out, Sink sink) {
  // The keys point at the values inside the columns, so no value is copied, and the columns must
  // stay alive while the map is in use.
  std::unordered_map<const Value*, std::uint32_t, ObjHash, ObjEq> map;
  std::size_t base = 0;
  for (const Column* c : cols) {
    if (c->dtype().id() == TypeId::Null) {
      code_all_null(c->size(), base, out, sink);
    } else {
      const auto v = physical<Value>(*c);
      code_entries(v, c->validity(), base, out, sink, [&](const Value& x, std::size_t pos) {
        // The 0 is a placeholder: one lookup finds or creates the entry, and a code is drawn only
        // if it was created.
        auto [it, inserted] = map.try_emplace(&x, 0u);
        if (inserted) it->second = Coder{out}.fresh(pos);
        return it->second;
      });
    }
    base += c->size();
  }
}

std::string key_types_text(const DataType& a, const DataType& b) {
  return a.to_string() + " and " + b.to_string();
}

}  // namespace

void check_key_types(const DataType& a, const DataType& b) {
  // Both classes are computed before the test for None, so a type that cannot be a key is rejected
  // even next to a Null column.
  const KeyClass ka = key_class(a);
  const KeyClass kb = key_class(b);
  if (ka == KeyClass::None || kb == KeyClass::None) return;
  // Numbers of different types may meet, as may texts and dictionaries, but temporal types must be
  // identical, since their raw counts are compared directly.
  if (ka != kb || (ka == KeyClass::Temporal && !(a == b))) {
    throw TypeError("key columns of types " + key_types_text(a, b) + " cannot be compared");
  }
}

Codes factorize(const Column& column) {
  const Column* cols[1] = {&column};
  return factorize(std::span<const Column* const>(cols, 1));
}

namespace {

/// What factorising a set of columns involves: how many entries, and how
/// their values compare.
struct KeyPlan {
  std::size_t total = 0;
  KeyClass cls = KeyClass::None;
  bool any_real = false;
  bool any_big = false;
};

KeyPlan plan_keys(std::span<const Column* const> columns) {
  KeyPlan plan;
  const DataType* first_type = nullptr;
  for (const Column* c : columns) {
    plan.total += c->size();
    const KeyClass k = key_class(c->dtype());
    if (k == KeyClass::None) continue;
    // Comparing neighbours is enough: a passed check means the same class, and for temporal
    // columns the same type, so agreement carries along the whole chain. Null columns are skipped
    // and do not break it.
    if (first_type != nullptr) check_key_types(*first_type, c->dtype());
    first_type = &c->dtype();
    plan.cls = k;
    plan.any_real = plan.any_real || c->dtype().is_real();
    plan.any_big = plan.any_big || has_big_unsigned(*c);
  }
  // kNoCode marks "no code" in the tables and maps, so no real code may reach it. There can be as
  // many codes as entries, hence the limit on entries.
  if (plan.total >= kNoCode) throw ValueError("too many entries to factorise (at most 4294967294)");
  return plan;
}

template <class Sink>
void code_keys(std::span<const Column* const> columns, const KeyPlan& plan, Codes& out, Sink sink) {
  switch (plan.cls) {
    case KeyClass::None: {
      // With nothing but Null columns, all entries share the single null code; with no entries at
      // all, no code is created.
      std::size_t base = 0;
      for (const Column* c : columns) {
        code_all_null(c->size(), base, out, sink);
        base += c->size();
      }
      break;
    }
    case KeyClass::Number:
      // The integer path compares values as int64, so it is taken only when no column is real and
      // no valid unsigned value exceeds that range.
      if (plan.any_real || plan.any_big) {
        factorize_numbers(columns, out, sink);
      } else {
        factorize_ints(columns, out, sink);
      }
      break;
    case KeyClass::Temporal:
      factorize_ints(columns, out, sink);
      break;
    case KeyClass::Boolean:
      factorize_bools(columns, out, sink);
      break;
    case KeyClass::Text:
      factorize_texts(columns, out, sink);
      break;
    case KeyClass::Object:
      factorize_objects(columns, out, sink);
      break;
  }
}

}  // namespace

Codes factorize(std::span<const Column* const> columns) {
  const KeyPlan plan = plan_keys(columns);
  Codes out;
  // The codes must have their full size before the sink takes their address. As an example of the
  // result, columns 5, 7 and 7, null give codes 0, 1, 1, 2, `first` = 0, 1, 3 and null_code = 2.
  resize_large(out.codes, plan.total);
  code_keys(columns, plan, out, WideSink{out.codes.data()});
  return out;
}

CompactCodes factorize_compact(const Column& column) {
  const Column* cols[1] = {&column};
  const std::span<const Column* const> columns(cols, 1);
  const KeyPlan plan = plan_keys(columns);
  Codes out;  // `first` and `null_code`; the codes go to the buffer
  CompactBuffer buffer(plan.total);
  code_keys(columns, plan, out, CompactSink{&buffer});
  return {.codes = buffer.take(), .first = std::move(out.first), .null_code = out.null_code};
}

void combine_codes(Codes& acc, const Codes& next) {
  if (acc.codes.size() != next.codes.size()) throw ValueError("key columns differ in length");
  const std::uint64_t a_card = acc.cardinality();
  const std::uint64_t b_card = next.cardinality();
  // A combined code stands for a pair, and several pairs may contain a null, so no single null
  // code is left. This holds for the early returns too.
  acc.null_code = kNoCode;
  // A column with at most one code separates no rows, so the codes accumulated so far already
  // describe the pairs; the next case is its mirror image.
  if (b_card <= 1) return;
  if (a_card <= 1) {
    acc.codes = next.codes;
    acc.first = next.first;
    return;
  }
  const std::size_t n = acc.codes.size();
  std::vector<std::size_t> first;
  Codes out;  // only `first` is used for code assignment
  Coder coder{out};
  std::uint32_t* a = acc.codes.data();
  const std::uint32_t* b = next.codes.data();
  // Both factors fit in 32 bits, so the product fits in 64, and so does each pair key a * b_card +
  // b, which is unique because b < b_card.
  const std::uint64_t product = a_card * b_card;
  if (product <= dense_limit(n)) {
    std::vector<std::uint32_t> table(product, kNoCode);
    for (std::size_t i = 0; i < n; ++i) {
      // The old code is read before a[i] is overwritten, which makes working in place possible.
      // Codes 0, 1, 0 and 0, 1, 2 with b_card = 3 give keys 0, 4, 2 and new codes 0, 1, 2.
      std::uint32_t& t = table[a[i] * b_card + b[i]];
      if (t == kNoCode) t = coder.fresh(i);
      a[i] = t;
    }
  } else {
    U64Map map(std::min<std::size_t>(n, 1u << 20));
    for (std::size_t i = 0; i < n; ++i) {
      const auto next_code = static_cast<std::uint32_t>(out.first.size());
      const std::uint32_t found = map.find_or_insert(a[i] * b_card + b[i], next_code);
      a[i] = found != kNoCode ? found : coder.fresh(i);
    }
  }
  acc.first = std::move(out.first);
}

std::vector<std::uint32_t> distinct_per_group(std::span<const std::uint32_t> ids, std::size_t n_groups,
                                              std::span<const std::uint32_t> codes, std::uint32_t cardinality) {
  if (ids.size() != codes.size()) throw ValueError("group ids and codes differ in length");
  std::vector<std::uint32_t> counts(n_groups, 0);
  const std::size_t n = ids.size();
  const std::uint64_t card = cardinality;
  // Ids must be below n_groups and codes below `cardinality`; otherwise a pair would index past
  // the table or run into another group's range.
  const std::uint64_t product = static_cast<std::uint64_t>(n_groups) * card;
  if (product <= dense_limit(n)) {
    std::vector<std::uint8_t> seen(product, 0);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t& s = seen[ids[i] * card + codes[i]];
      // Adds 1 the first time a pair is seen, without a branch. Ids 0, 0, 1 with codes 2, 2, 2 and
      // a cardinality of 3 touch cells 2, 2, 5 and give counts 1 and 1.
      counts[ids[i]] += s == 0;
      s = 1;
    }
  } else {
    U64Map map(std::min<std::size_t>(n, 1u << 20));
    for (std::size_t i = 0; i < n; ++i) {
      // The map serves as a set: the stored 0 is a dummy that differs from kNoCode, so kNoCode
      // comes back just for pairs not seen before.
      if (map.find_or_insert(ids[i] * card + codes[i], 0) == kNoCode) ++counts[ids[i]];
    }
  }
  return counts;
}

// ---------------------------------------------------------------------------
// Row hashing.

namespace {

constexpr std::uint64_t kNullHash = 0x8f3a5c71e2d94b06ULL;
// Indexed by NumDomain, so the order must follow that enum. The salts keep equal bits of different
// kinds apart: the integer 1 and the flag true both start from 1.
constexpr std::uint64_t kDomainSalt[3] = {0x1b873593cc9e2d51ULL, 0x5bd1e9955bd1e995ULL, 0x27d4eb2f165667c5ULL};
constexpr std::uint64_t kBoolSalt = 0xa0761d6478bd642fULL;
constexpr std::uint64_t kTextSalt = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t kObjectSalt = 0x8ebc6af09c88c6e3ULL;
constexpr std::uint64_t kNameSalt = 0x589965cc75374cc3ULL;

template <class T, class HashOf>
void add_hashes(std::span<const T> v, std::span<const std::uint8_t> valid, std::uint64_t name_hash,
                std::span<std::uint64_t> acc, HashOf&& hash_of) {
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t h = (valid.empty() || valid[i]) ? hash_of(v[i]) : kNullHash;
    // Sums do not depend on order, so columns may be added in any sequence. The name's hash inside
    // the mix ties a value to its column: swapping the values of two differently named columns
    // changes the row's hash.
    acc[i] += mix64(h ^ name_hash);
  }
}

}  // namespace

// Adds this column's share to `acc`, one slot per row, so the caller sets the starting values and
// calls it once per column. Values that factorize treats as equal are hashed through the same
// keys, so an integer column and a real one with the same numbers give the same hashes.
void add_column_hashes(std::string_view name, const Column& column, std::span<std::uint64_t> acc) {
  const std::size_t n = column.size();
  if (acc.size() != n) throw ValueError("hash buffer and column differ in length");
  const std::uint64_t name_hash = hash_bytes(name, kNameSalt);
  const auto valid = column.validity();
  const DataType& t = column.dtype();
  switch (key_class(t)) {
    case KeyClass::None:
      // Uses the same null hash as the typed columns, so a Null column and an all-null column of
      // the same name contribute equally.
      for (std::size_t i = 0; i < n; ++i) acc[i] += mix64(kNullHash ^ name_hash);
      return;
    case KeyClass::Number:
      visit_numbers(column, [&](auto v) {
        add_hashes(v, valid, name_hash, acc, [](auto x) {
          const NumKey k = num_key(x);
          return mix64(k.bits ^ kDomainSalt[k.domain]);
        });
      });
      return;
    case KeyClass::Temporal: {
      // Type and time unit enter the salt, so the same raw count in two different units does not
      // hash alike.
      const std::uint64_t salt =
          mix64((static_cast<std::uint64_t>(t.id()) << 8) | static_cast<std::uint64_t>(t.time_unit()));
      visit_ints(column, [&](auto v) {
        add_hashes(v, valid, name_hash, acc,
                   [&](auto x) { return mix64(static_cast<std::uint64_t>(static_cast<std::int64_t>(x)) ^ salt); });
      });
      return;
    }
    case KeyClass::Boolean:
      add_hashes(physical<std::uint8_t>(column), valid, name_hash, acc,
                 [](std::uint8_t x) { return mix64(static_cast<std::uint64_t>(x != 0) ^ kBoolSalt); });
      return;
    case KeyClass::Text: {
      if (t.id() == TypeId::String) {
        const StringData& s = column.strings();
        for (std::size_t i = 0; i < n; ++i) {
          // The salt is the one used for dictionary texts below, so a text hashes the same in a
          // String column as in a Categorical or Enum one.
          const std::uint64_t h = (valid.empty() || valid[i]) ? hash_bytes(s.at(i), kTextSalt) : kNullHash;
          acc[i] += mix64(h ^ name_hash);
        }
        return;
      }
      const DictData& d = column.dict();
      const std::size_t dn = d.dictionary ? d.dictionary->size() : 0;
      std::vector<std::uint64_t> dict_hash(dn);
      for (std::size_t k = 0; k < dn; ++k) dict_hash[k] = hash_bytes((*d.dictionary)[k], kTextSalt);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t h = kNullHash;
        if (valid.empty() || valid[i]) {
          // Checked for valid entries alone, as in factorize_texts, since a code under a null is
          // never used as an index.
          if (d.codes[i] >= dn) throw RuntimeError("categorical code out of range of its dictionary");
          h = dict_hash[d.codes[i]];
        }
        acc[i] += mix64(h ^ name_hash);
      }
      return;
    }
    case KeyClass::Object:
      add_hashes(physical<Value>(column), valid, name_hash, acc,
                 [](const Value& x) { return mix64(static_cast<std::uint64_t>(ObjHash{}(&x)) ^ kObjectSalt); });
      return;
  }
}

}  // namespace oru::frame::detail
