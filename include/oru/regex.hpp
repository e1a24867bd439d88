#pragma once
// oru::Regex: a compiled regular expression over UTF-8 text.
//
// Syntax: Perl-compatible. Patterns and subjects are UTF-8, and the character
// classes are Unicode-aware: \w matches letters and digits of every script and
// "_", \d any decimal digit, \s any white space. Inline flags switch options
// inside a pattern: (?i) ignore case, (?x) verbose (layout white space and
// #-comments ignored), (?m) multi-line ^ and $, (?s) dot matches newline.
// $ matches at the end of the subject or before a final newline.
//
// Offsets are byte offsets into the UTF-8 subject.
//
// A Regex is compiled once (with the JIT compiler where the platform has one)
// and is immutable afterwards: copies share the compiled pattern, and one Regex
// may be used from many threads at once.
//
// Every match runs under a match limit and a memory limit, so that a pattern
// with catastrophic backtracking fails with RuntimeError instead of running
// for hours. A subject that is not valid UTF-8 is rejected with ValueError.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oru {

class Regex;

/// One match of a Regex: the span and text of the whole match (group 0) and
/// of each capturing group. A Match owns copies of its texts, so it stays
/// valid after the subject is gone.
class Match {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  /// The number of capturing groups of the pattern (group 0 not counted).
  [[nodiscard]] std::size_t group_count() const noexcept { return texts_.empty() ? 0 : texts_.size() - 1; }
  /// Whether group `i` took part in the match (group 0 always does).
  /// IndexError when `i` is above group_count().
  [[nodiscard]] bool matched(std::size_t i) const;
  /// The text of group `i`; the empty text for a group that did not take part.
  /// IndexError when `i` is above group_count().
  [[nodiscard]] const std::string& str(std::size_t i = 0) const;
  /// The text of the named group; KeyError when the pattern has no group of that name.
  [[nodiscard]] const std::string& str(std::string_view name) const;
  /// Byte offsets of group `i` in the subject; npos for a group that did not take part.
  [[nodiscard]] std::size_t start(std::size_t i = 0) const;
  [[nodiscard]] std::size_t end(std::size_t i = 0) const;
  /// The number of the named group; KeyError when there is none of that name.
  [[nodiscard]] std::size_t group_index(std::string_view name) const;

 private:
  friend class Regex;
  struct Names;
  void check_index(std::size_t i) const;

  std::vector<std::string> texts_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> ends_;
  std::shared_ptr<const Names> names_;
};

class Regex {
 public:
  /// Compiles `pattern`. A bad pattern fails with ValueError naming the
  /// pattern, the compiler's reason and the offset of the fault.
  explicit Regex(std::string_view pattern);
  // Copies share the compiled pattern. No move operations: a moved-from
  // Regex would have no pattern, so moving copies.
  Regex(const Regex&) = default;
  Regex& operator=(const Regex&) = default;
  ~Regex() = default;

  [[nodiscard]] const std::string& pattern() const noexcept;
  /// The number of capturing groups.
  [[nodiscard]] std::size_t group_count() const noexcept;

  /// Whether the pattern matches anywhere in `subject`.
  [[nodiscard]] bool search(std::string_view subject) const;
  /// The match when the pattern matches the whole of `subject` (alternatives
  /// are retried until one covers the whole text), else nothing.
  [[nodiscard]] std::optional<Match> full_match(std::string_view subject) const;
  /// The first match starting at or after byte offset `start`. Lookbehinds
  /// and \b still see the text before `start`. IndexError when `start` is
  /// beyond the subject; ValueError when it falls inside a UTF-8 character.
  [[nodiscard]] std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
  /// Every non-overlapping match, left to right. An empty match is allowed
  /// right after a non-empty one ("x*" on "axb" matches at 0, 1 ("x"), 2 and 3).
  [[nodiscard]] std::vector<Match> find_all(std::string_view subject) const;
  /// `subject` with every match (as find_all finds them) replaced.
  /// Replacement syntax:
  ///   $n or ${n}   the text of group n (0 = the whole match); $12 is group 12
  ///   ${name}      the text of the named group
  ///   $$           a literal "$"
  /// A group that did not take part inserts nothing. Every other character,
  /// backslashes included, is literal. A reference to a group the pattern
  /// does not have, or a "$" not followed by one of the forms above, fails
  /// with ValueError before any matching.
  [[nodiscard]] std::string replace_all(std::string_view subject, std::string_view replacement) const;
  /// `subject` cut at every match. The texts of the capturing groups of each
  /// match are kept between the pieces (the empty text for a group that did
  /// not take part), so "(\d+)" splits "a1b22" into a, 1, b, 22 and "".
  /// Empty matches split too; without any match the result is the subject alone.
  [[nodiscard]] std::vector<std::string> split(std::string_view subject) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace oru
