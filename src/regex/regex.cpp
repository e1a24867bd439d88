// Compiles patterns with PCRE2 and runs them over UTF-8 text to test, find, replace and split. The
// Regex constructor fills a shared Impl, and each attempt goes through its run method, which turns
// PCRE2's return codes into true, false or an exception. The walk method repeats attempts along a
// subject and feeds find_all, replace_all and split; make_match copies texts and byte offsets, so
// a Match does not depend on the subject's lifetime. Match data is created per call and not shared
// between threads. The width macro has to be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "oru/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "oru/exceptions.hpp"

namespace oru {

// ---- Match ------------------------------------------------------------------

struct Match::Names {
  // (name, group number) in the compiler's name-table order: sorted by name,
  // duplicates (allowed with (?J)) in group order.
  std::vector<std::pair<std::string, std::size_t>> entries;
};

// Index 0 is the whole match, so a pattern with two groups accepts 0 to 2. A group that took no
// part still passes.
void Match::check_index(std::size_t i) const {
  if (i >= texts_.size()) {
    throw IndexError("no such group: " + std::to_string(i) + " (the pattern has " +
                     std::to_string(group_count()) + " groups)");
  }
}

bool Match::matched(std::size_t i) const {
  check_index(i);
  // The start offset tells an unused group from one that matched the empty string; their texts are
  // both empty.
  return starts_[i] != npos;
}

// The reference points into this Match and is valid only as long as it lives.
const std::string& Match::str(std::size_t i) const {
  check_index(i);
  return texts_[i];
}

// A byte offset into the subject, not a count of characters; npos when the group took no part.
std::size_t Match::start(std::size_t i) const {
  check_index(i);
  return starts_[i];
}

std::size_t Match::end(std::size_t i) const {
  check_index(i);
  return ends_[i];
}

// Resolves a name to a group number. With (?J) and groups 1 and 2 both called n, a match through
// group 2 gives 2; if neither took part, the first entry, 1, is returned. Only an unknown name
// throws.
std::size_t Match::group_index(std::string_view name) const {
  std::size_t found = npos;
  if (names_) {
    for (const auto& [n, number] : names_->entries) {
      if (n != name) continue;
      // With duplicate names the first group that took part wins.
      if (found == npos) found = number;
      if (number < starts_.size() && starts_[number] != npos) return number;
    }
  }
  if (found == npos) throw KeyError("no such group: '" + std::string(name) + "'");
  return found;
}

// No index check is needed: the numbers come from the pattern's own name table, and texts_ has an
// entry for every group.
const std::string& Match::str(std::string_view name) const { return texts_[group_index(name)]; }

// ---- Regex ------------------------------------------------------------------

namespace {

// Bounds on one match attempt. The match limit caps backtracking steps (a
// catastrophic pattern hits it within a fraction of a second); the depth and
// heap limits cap the interpreter's backtracking memory.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
// PCRE2 counts this limit in KiB, so the value allows 256 MiB.
constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;

// UCP makes \w, \d and \b follow Unicode properties. \C is refused because it matches a single
// byte and could leave an offset in the middle of a character.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;

std::string error_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // PCRE2 returns a negative number for a code it does not know or a buffer that is too small; the
  // bare number then serves as the message.
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct CodeDeleter {
  void operator()(pcre2_code* c) const noexcept { pcre2_code_free(c); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* c) const noexcept { pcre2_match_context_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const noexcept { pcre2_match_data_free(m); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Compiles with the common options plus the given ones, and throws ValueError with PCRE2's message
// and offset on a bad pattern. The length is passed along, so a zero byte does not end the
// pattern.
CodePtr compile(const std::string& pattern, std::uint32_t extra_options) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 kCompileOptions | extra_options, &code, &offset, nullptr);
  if (re == nullptr) {
    throw ValueError("invalid regular expression '" + pattern + "': " + error_message(code) + " at offset " +
                     std::to_string(offset));
  }
  // Where the platform has no JIT compiler (or it refuses the pattern), the
  // interpreter serves.
  (void)pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  return CodePtr(re);
}

// Each thread gets its own JIT stack, larger than the default 32 KiB machine
// stack, so that long subjects stay on the fast path; the match context that
// hands it out is shared by every thread.
struct JitStack {
  // Starts at 32 KiB and may grow to 4 MiB.
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
  JitStack() = default;
  // A copy would free the same stack twice.
  JitStack(const JitStack&) = delete;
  JitStack& operator=(const JitStack&) = delete;
  ~JitStack() {
    if (stack != nullptr) pcre2_jit_stack_free(stack);
  }
};

// PCRE2 calls this on the matching thread. The stack is created at that thread's first request and
// freed when the thread ends, so the match context can be shared without sharing a stack.
pcre2_jit_stack* thread_jit_stack(void*) {
  thread_local JitStack js;
  return js.stack;  // null (allocation failed) means the default stack
}

bool is_utf_error(int rc) {
  // The codes are negative and count downwards, from -3 for ERR1 to -23 for ERR21, so ERR1 is the
  // upper bound.
  return (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) || rc == PCRE2_ERROR_BADUTFOFFSET;
}

}  // namespace

// Filled by the Regex constructor. After that only full_code changes, guarded by full_once, so
// matching from several threads needs no lock.
struct Regex::Impl {
  std::string pattern;
  CodePtr code;
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> context;
  // Capture groups only; arrays that include the whole match need one more entry.
  std::size_t groups = 0;
  // Null when the pattern has no named groups. Each Match shares it, so names can still be looked
  // up after the Regex is gone.
  std::shared_ptr<const Match::Names> names;

  // The same pattern compiled anchored at both ends, for full_match: the JIT
  // compiler does not take those options at match time. Built on first use.
  mutable std::once_flag full_once;
  mutable CodePtr full_code;

  // Anchoring at compile time makes the matcher backtrack until the whole subject fits. With a|ab
  // on "ab", a plain search stops at "a", while this form goes on to "ab". If compile throws, the
  // flag stays unset and the next call tries again.
  const pcre2_code* full() const {
    std::call_once(full_once, [this] { full_code = compile(pattern, PCRE2_ANCHORED | PCRE2_ENDANCHORED); });
    return full_code.get();
  }

  // Sized from the pattern, so there is an offset pair for the whole match and for every group;
  // the callers index the pairs without further checks.
  MatchDataPtr match_data() const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code.get(), nullptr);
    if (md == nullptr) throw std::bad_alloc();
    return MatchDataPtr(md);
  }

  /// One match attempt. True on a match, false on none; every failure throws.
  bool run(const pcre2_code* re, std::string_view subject, std::size_t start, std::uint32_t options,
           pcre2_match_data* md) const {
    static constexpr char kEmpty[] = "";
    // An empty string_view may carry a null pointer, so a real empty string stands in for it.
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data() != nullptr ? subject.data() : kEmpty);
    int rc = pcre2_match(re, data, subject.size(), start, options, md, context.get());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      // The JIT stack is bounded; the interpreter keeps its backtracking
      // frames on the heap, under the limits of the match context.
      rc = pcre2_match(re, data, subject.size(), start, options | PCRE2_NO_JIT, md, context.get());
    }
    if (rc >= 0) return true;
    // No match is an ordinary result; any other negative code ends in fail, which does not return.
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    fail(rc, md);
  }

  [[noreturn]] void fail(int rc, pcre2_match_data* md) const {
    if (is_utf_error(rc)) {
      // After a UTF error, pcre2_get_startchar gives the offset of the invalid character, which is
      // why fail needs the match data.
      throw ValueError("invalid UTF-8 in regular expression subject at offset " +
                       std::to_string(pcre2_get_startchar(md)) + ": " + error_message(rc));
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT) {
      throw RuntimeError("regular expression match limit exceeded for pattern '" + pattern + "'");
    }
    if (rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
      throw RuntimeError("regular expression backtracking memory limit exceeded for pattern '" + pattern + "'");
    }
    throw RuntimeError("regular expression match failed for pattern '" + pattern + "': " + error_message(rc));
  }

  // Copies the offsets and texts out of the match data. For (a)|(b) on "xb", entry 0 is 1 to 2,
  // group 1 stays at npos with an empty text, and group 2 is 1 to 2 with "b".
  Match make_match(std::string_view subject, pcre2_match_data* md) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::size_t pairs = std::min<std::size_t>(groups + 1, pcre2_get_ovector_count(md));
    Match m;
    m.texts_.resize(groups + 1);
    // Every group starts as unused; the loop overwrites those that took part.
    m.starts_.assign(groups + 1, Match::npos);
    m.ends_.assign(groups + 1, Match::npos);
    for (std::size_t i = 0; i < pairs; ++i) {
      const PCRE2_SIZE s = ov[2 * i];
      const PCRE2_SIZE e = ov[2 * i + 1];
      if (s == PCRE2_UNSET) continue;
      m.starts_[i] = s;
      m.ends_[i] = e;
      if (e > s) m.texts_[i].assign(subject.substr(s, e - s));
    }
    m.names_ = names;
    return m;
  }

  /// Calls `on_match(md, start, end)` for every match of find_all's walk, in order.
  template <class F>
  void walk(std::string_view subject, F&& on_match) const {
    // One block serves all attempts and the next one overwrites it, so on_match must take what it
    // needs before it returns.
    auto md = match_data();
    // For a* on "baa" the walk reports 0 to 0, finds nothing longer there, steps to 1, reports 1
    // to 3, and last the empty match at 3.
    std::size_t pos = 0;
    std::uint32_t check = 0;  // the first attempt checks the subject's UTF-8; later ones need not
    bool after_empty = false;
    for (;;) {
      // After an empty match, first try a non-empty match at the same place;
      // when there is none, move on by one character.
      const std::uint32_t options = after_empty ? check | PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : check;
      const bool found = run(code.get(), subject, pos, options, md.get());
      // The first run starts at offset 0 and checks the whole subject, so this may be set only
      // after it.
      check = PCRE2_NO_UTF_CHECK;
      if (!found) {
        // A failed ordinary search means no match is left. A failed retry after an empty match
        // ends the walk only at the end of the subject.
        if (!after_empty || pos >= subject.size()) break;
        pos = next_char(subject, pos);
        after_empty = false;
        continue;
      }
      // \K is refused inside lookarounds, so a match never ends before it
      // starts nor starts before the search position.
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      const std::size_t s = ov[0];
      const std::size_t e = ov[1];
      on_match(md.get(), s, e);
      // Without this flag an empty match would be found again at the same position for ever.
      after_empty = (s == e);
      pos = e;
    }
  }

  // Skips the continuation bytes, whose top bits are 10, so a two-byte "é" moves the position by
  // 2. Stopping inside a character would break the later attempts, which skip the UTF-8 check.
  static std::size_t next_char(std::string_view s, std::size_t pos) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0U) == 0x80U) ++pos;
    return pos;
  }
};

Regex::Regex(std::string_view pattern) {
  auto impl = std::make_shared<Impl>();
  impl->pattern.assign(pattern);
  impl->code = compile(impl->pattern, 0);
  impl->context.reset(pcre2_match_context_create(nullptr));
  if (!impl->context) throw std::bad_alloc();
  // The limits sit in the context that run passes to each attempt, including the retry without
  // JIT.
  pcre2_set_match_limit(impl->context.get(), kMatchLimit);
  pcre2_set_depth_limit(impl->context.get(), kDepthLimit);
  pcre2_set_heap_limit(impl->context.get(), kHeapLimitKiB);
  // A callback is registered in place of a stack, because this context serves every thread and a
  // JIT stack can serve only one match at a time.
  pcre2_jit_stack_assign(impl->context.get(), thread_jit_stack, nullptr);

  std::uint32_t capture_count = 0;
  pcre2_pattern_info(impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);
  impl->groups = capture_count;

  std::uint32_t name_count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(impl->code.get(), PCRE2_INFO_NAMECOUNT, &name_count);
  if (name_count > 0) {
    pcre2_pattern_info(impl->code.get(), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(impl->code.get(), PCRE2_INFO_NAMETABLE, &table);
    auto names = std::make_shared<Match::Names>();
    for (std::uint32_t i = 0; i < name_count; ++i) {
      const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
      // Each table entry starts with the group number in two bytes, high byte first, followed by
      // the zero-terminated name: bytes 0 and 3 before "year" mean group 3.
      const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8U) | entry[1];
      names->entries.emplace_back(std::string(reinterpret_cast<const char*>(entry + 2)), number);
    }
    impl->names = std::move(names);
  }
  // Set last, so a constructor that throws leaves no half-filled state behind.
  impl_ = std::move(impl);
}

const std::string& Regex::pattern() const noexcept { return impl_->pattern; }

std::size_t Regex::group_count() const noexcept { return impl_->groups; }

// Runs one attempt and builds no Match, so it costs less than find when only yes or no is needed.
bool Regex::search(std::string_view subject) const {
  auto md = impl_->match_data();
  return impl_->run(impl_->code.get(), subject, 0, 0, md.get());
}

std::optional<Match> Regex::full_match(std::string_view subject) const {
  const pcre2_code* full = impl_->full();
  // Made from the anchored code, since that is the code being run.
  pcre2_match_data* raw = pcre2_match_data_create_from_pattern(full, nullptr);
  if (raw == nullptr) throw std::bad_alloc();
  MatchDataPtr md(raw);
  if (!impl_->run(full, subject, 0, 0, md.get())) return std::nullopt;
  return impl_->make_match(subject, md.get());
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
  // A start equal to the length is allowed, as an empty match can still be found there.
  if (start > subject.size()) {
    throw IndexError("start offset " + std::to_string(start) + " is beyond the subject of length " +
                     std::to_string(subject.size()));
  }
  if (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0U) == 0x80U) {
    throw ValueError("start offset " + std::to_string(start) + " is inside a UTF-8 character");
  }
  auto md = impl_->match_data();
  // The whole subject is passed with an offset, not a cut-off tail, so lookbehinds and \b see the
  // text before start: (?<=a)b matches "ab" from 1.
  if (!impl_->run(impl_->code.get(), subject, start, 0, md.get())) return std::nullopt;
  return impl_->make_match(subject, md.get());
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  impl_->walk(subject, [&](pcre2_match_data* md, std::size_t, std::size_t) {
    // Each match is copied out at once, because walk reuses md.
    out.push_back(impl_->make_match(subject, md));
  });
  return out;
}

namespace {

// A parsed replacement: literal pieces and group references, alternating.
struct ReplacementPiece {
  std::string literal;
  // Any value other than npos marks a reference; when name is set, the name decides and this
  // number is not used.
  std::size_t group = Match::npos;  // npos: a literal piece
  std::string name;                 // set for ${name}
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A bad replacement throws even when the subject has no match. "a$1b" is parsed into the literal
// "a", group 1 and the literal "b"; the pieces are then filled in for each match.
std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  // Parse and check the replacement once, before any matching.
  std::vector<ReplacementPiece> pieces;
  auto bad = [&](std::size_t at, const std::string& why) {
    return ValueError("invalid replacement '" + std::string(replacement) + "' at offset " + std::to_string(at) +
                      ": " + why);
  };
  auto group_ref = [&](std::size_t at, std::string_view digits) {
    // The cap on digits keeps the sum below from overflowing. It counts leading zeros, so
    // "0000001" is refused as well.
    if (digits.size() > 6) throw bad(at, "no such group: " + std::string(digits));
    std::size_t n = 0;
    for (char c : digits) n = n * 10 + static_cast<std::size_t>(c - '0');
    // Group 0, the whole match, is allowed.
    if (n > impl_->groups) throw bad(at, "no such group: " + std::to_string(n));
    ReplacementPiece p;
    p.group = n;
    return p;
  };
  std::string literal;
  for (std::size_t i = 0; i < replacement.size();) {
    const char c = replacement[i];
    if (c != '$') {
      literal += c;
      ++i;
      continue;
    }
    const std::size_t at = i;
    // Tested before the digits, so "$$1" gives the plain text "$1".
    if (i + 1 < replacement.size() && replacement[i + 1] == '$') {
      literal += '$';
      i += 2;
      continue;
    }
    ReplacementPiece ref;
    if (i + 1 < replacement.size() && is_digit(replacement[i + 1])) {
      // Takes as many digits as follow: "$12" means group 12. Write "${1}2" for group 1 followed
      // by a 2.
      std::size_t j = i + 1;
      while (j < replacement.size() && is_digit(replacement[j])) ++j;
      ref = group_ref(at, replacement.substr(i + 1, j - i - 1));
      i = j;
    } else if (i + 1 < replacement.size() && replacement[i + 1] == '{') {
      const std::size_t close = replacement.find('}', i + 2);
      if (close == std::string_view::npos) throw bad(at, "missing '}'");
      const std::string_view inner = replacement.substr(i + 2, close - i - 2);
      if (inner.empty()) throw bad(at, "empty group reference");
      if (std::all_of(inner.begin(), inner.end(), is_digit)) {
        ref = group_ref(at, inner);
      } else {
        const bool known = impl_->names && std::any_of(impl_->names->entries.begin(), impl_->names->entries.end(),
                                                       [&](const auto& e) { return e.first == inner; });
        if (!known) throw bad(at, "no such group: '" + std::string(inner) + "'");
        // The name is kept and resolved for each match, because with duplicate names the group
        // that took part can change from match to match.
        ref.name.assign(inner);
        ref.group = 0;
      }
      i = close + 1;
    } else {
      throw bad(at, "'$' must be followed by a group number, {group}, or '$'");
    }
    // Text gathered so far goes in before the reference, which keeps the pieces in written order.
    if (!literal.empty()) {
      ReplacementPiece lit;
      lit.literal = std::move(literal);
      pieces.push_back(std::move(lit));
      // A moved-from string has an unspecified value, so it is cleared before it collects more
      // text.
      literal.clear();
    }
    pieces.push_back(std::move(ref));
  }
  if (!literal.empty()) {
    ReplacementPiece lit;
    lit.literal = std::move(literal);
    pieces.push_back(std::move(lit));
  }

  std::string out;
  out.reserve(subject.size());
  // The end of the last match handled; everything before it is already in out.
  std::size_t copied = 0;
  impl_->walk(subject, [&](pcre2_match_data* md, std::size_t s, std::size_t e) {
    out.append(subject.substr(copied, s - copied));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    auto append_group = [&](std::size_t g) {
      const PCRE2_SIZE gs = ov[2 * g];
      const PCRE2_SIZE ge = ov[2 * g + 1];
      // A group that took no part adds nothing.
      if (gs != PCRE2_UNSET && ge > gs) out.append(subject.substr(gs, ge - gs));
    };
    for (const auto& p : pieces) {
      if (p.group == Match::npos) {
        out += p.literal;
      } else if (!p.name.empty()) {
        // Follows the rule of Match::group_index on the raw offsets: the first group of that name
        // that took part, else the first listed, which then adds nothing.
        std::size_t chosen = Match::npos;
        for (const auto& [n, number] : impl_->names->entries) {
          if (n != p.name) continue;
          if (chosen == Match::npos) chosen = number;
          if (ov[2 * number] != PCRE2_UNSET) {
            chosen = number;
            break;
          }
        }
        append_group(chosen);
      } else {
        append_group(p.group);
      }
    }
    copied = e;
  });
  // Copies the rest after the last match, or the whole subject when nothing matched.
  out.append(subject.substr(copied));
  return out;
}

// Captured groups are returned between the pieces: (,) on "a,b" gives "a", "," and "b". Empty
// matches cut too, so an empty pattern on "ab" gives "", "a", "b" and "".
std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t copied = 0;
  impl_->walk(subject, [&](pcre2_match_data* md, std::size_t s, std::size_t e) {
    out.emplace_back(subject.substr(copied, s - copied));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    for (std::size_t g = 1; g <= impl_->groups; ++g) {
      const PCRE2_SIZE gs = ov[2 * g];
      const PCRE2_SIZE ge = ov[2 * g + 1];
      // An unused group still adds an empty string, so every match contributes the same number of
      // entries.
      out.emplace_back(gs != PCRE2_UNSET && ge > gs ? subject.substr(gs, ge - gs) : std::string_view());
    }
    copied = e;
  });
  // Added even when empty, so the result always has at least one entry.
  out.emplace_back(subject.substr(copied));
  return out;
}

}  // namespace oru
