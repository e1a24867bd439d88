// Text: construction from data and from markup.
#include "oru/ui/text.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/render_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::console {

namespace {

// Decides whether a bracket can start a tag by the character after it. Text such as "[1]" or "[X]"
// therefore stays literal without escaping.
bool opens_tag(char c) noexcept { return (c >= 'a' && c <= 'z') || c == '#' || c == '/'; }

// The tag text with runs of blanks collapsed and the ends trimmed, so that
// "[/bold  cyan]" closes "[bold cyan]".
std::string normalise_tag(std::string_view tag) {
  std::string out;
  bool blank = false;
  for (const char c : tag) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written before the next character, so trailing blanks
      // vanish; at the start nothing is remembered, so leading ones vanish too.
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::string_view first_word(std::string_view s) {
  const auto pos = s.find(' ');
  return pos == std::string_view::npos ? s : s.substr(0, pos);
}

// Holds an index rather than a pointer because spans_ may reallocate as tags are added while this
// one is open.
struct OpenTag {
  std::string name;  // normalised tag text
  std::size_t span;  // index of its span
};

}  // namespace

// Makes text come through from_markup literally: "a[b]" becomes "a\[b]". The closing bracket needs
// no escape, as it means nothing without an opening one.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '[' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Line breaks are removed, not turned into blanks, so the result is a single line; plain_block
// keeps them as LF.
Text Text::plain(std::string_view text, Style style) {
  Text t;
  t.text_ = detail::sanitize(text, false);
  t.style_ = std::move(style);
  return t;
}

Text Text::plain_block(std::string_view text, Style style) {
  Text t;
  t.text_ = detail::sanitize(text, true);
  t.style_ = std::move(style);
  return t;
}

// Copies literal runs into text_ and records each tag as a span of byte offsets into that
// sanitised text, not into the markup. "a[bold]b[/]" gives the text "ab" with bold on [1, 2).
// Throws ValueError for a bad tag or an unmatched closing tag.
Text Text::from_markup(std::string_view markup, Style style) {
  Text t;
  t.style_ = std::move(style);
  t.text_.reserve(markup.size());
  std::vector<OpenTag> open;
  const std::size_t n = markup.size();
  std::size_t plain_start = 0;  // start of literal text not yet copied
  std::size_t i = 0;

  auto flush = [&](std::size_t end) {
    if (end > plain_start) detail::sanitize_append(markup.substr(plain_start, end - plain_start), true, t.text_);
  };

  while (i < n) {
    const char c = markup[i];
    if (c == '\\') {
      // A backslash makes the next bracket or backslash literal.
      if (i + 1 < n && (markup[i + 1] == '[' || markup[i + 1] == '\\')) {
        // The pending run goes out first to keep the order, and leaves out the backslash itself.
        flush(i);
        t.text_.push_back(markup[i + 1]);
        i += 2;
        plain_start = i;
        continue;
      }
      ++i;
      continue;
    }
    if (c != '[') {
      ++i;
      continue;
    }
    // A tag runs to the next ']' with no '[' before it.
    std::size_t close = i + 1;
    while (close < n && markup[close] != ']' && markup[close] != '[') ++close;
    // Covers an unfinished tag, "[]" and a bracket that opens_tag refuses. The tests run in this
    // order so that no index passes the end.
    if (close >= n || markup[close] != ']' || close == i + 1 || !opens_tag(markup[i + 1])) {
      ++i;  // a literal bracket
      continue;
    }
    // Must come before text_.size() is read below, or the offset would miss the literal text in
    // front of the tag.
    flush(i);
    const std::string_view tag = markup.substr(i + 1, close - i - 1);
    const std::size_t here = t.text_.size();
    if (tag[0] == '/') {
      const std::string name = normalise_tag(tag.substr(1));
      auto match = open.end();
      if (name.empty()) {
        if (!open.empty()) match = std::prev(open.end());
      } else {
        // Searches from the innermost tag outwards, by full text or first word, so "[/bold]"
        // closes "[bold cyan]". Tags need not nest: in "[bold][red]x[/bold]y[/red]" bold covers
        // [0, 1) and red [0, 2).
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
          if (it->name == name || first_word(it->name) == name) {
            match = std::prev(it.base());
            break;
          }
        }
      }
      if (match == open.end()) {
        throw ValueError("closing tag '[" + detail::sanitize(tag, false) + "]' does not match any open tag");
      }
      t.spans_[match->span].end = here;
      open.erase(match);
    } else {
      Style tag_style;
      try {
        tag_style = Style::parse(tag);
      } catch (const ValueError& e) {
        throw ValueError("invalid markup tag '[" + detail::sanitize(tag, false) + "]': " + e.what());
      }
      open.push_back(OpenTag{normalise_tag(tag), t.spans_.size()});
      t.spans_.push_back(Span{here, here, std::move(tag_style)});
    }
    i = close + 1;
    plain_start = i;
  }
  flush(n);
  // Tags left open run to the end of the text. Empty and null-style spans can be erased only after
  // this, since `open` refers to spans by index.
  for (const auto& o : open) t.spans_[o.span].end = t.text_.size();
  std::erase_if(t.spans_, [](const Span& s) { return s.start >= s.end || s.style.is_null(); });
  return t;
}

Text& Text::append(std::string_view text, Style style) {
  const std::size_t start = text_.size();
  detail::sanitize_append(text, false, text_);
  // Compares sizes after sanitising, because text made only of control characters adds nothing and
  // must not leave an empty span.
  if (!style.is_null() && text_.size() > start) spans_.push_back(Span{start, text_.size(), std::move(style)});
  return *this;
}

Text& Text::append(const Text& other) {
  const std::size_t offset = text_.size();
  text_ += other.text_;
  // The other text's base style becomes a span over its whole range, placed ahead of its own
  // spans, which are shifted by the old length.
  if (!other.style_.is_null() && !other.text_.empty()) {
    spans_.push_back(Span{offset, text_.size(), other.style_});
  }
  for (const auto& s : other.spans_) spans_.push_back(Span{s.start + offset, s.end + offset, s.style});
  return *this;
}

int Text::cell_width() const noexcept {
  int widest = 0;
  std::size_t start = 0;
  // The test is <= so that empty text, or the empty line after a final newline, still gets a pass.
  // The result is the widest line, not the sum: "ab\nabcd" gives 4.
  while (start <= text_.size()) {
    const auto nl = text_.find('\n', start);
    const auto end = nl == std::string::npos ? text_.size() : nl;
    widest = std::max(widest, console::cell_width(std::string_view(text_).substr(start, end - start)));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return widest;
}

}  // namespace oru::console
