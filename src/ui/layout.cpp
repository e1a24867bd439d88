// Lines of styled segments, and the layout of text at a width: word
// wrapping, folding, cutting, justification.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/render_internal.hpp"

namespace oru::console::detail {

namespace {

// Several bytes in UTF-8 but one cell wide, which is why cut passes an explicit width of 1.
constexpr std::string_view kEllipsis = "…";

// A range of the text's bytes with the style that applies there.
struct Run {
  // The range is half-open. Runs are kept in order and without gaps, which the binary searches in
  // style_at and append_glyphs rely on.
  std::size_t start;
  std::size_t end;
  Style style;
};

// Turns possibly overlapping spans into consecutive runs that cover the text; the result is never
// empty. One span [2, 5) over 10 bytes gives the cuts 0, 2, 5, 10 and the runs [0, 2), [2, 5), [5,
// 10).
std::vector<Run> style_runs(const Text& text, const Style& fill) {
  const std::size_t n = text.str().size();
  Style base = fill + text.style();
  std::vector<Run> runs;
  if (text.spans().empty()) {
    runs.push_back(Run{0, n, std::move(base)});
    return runs;
  }
  // Sweep over the span boundaries, keeping the spans that cover the current
  // stretch in their original order (later spans override earlier ones).
  const auto& spans = text.spans();
  // Indices are sorted instead of the spans, because an index also records the original order that
  // decides which style wins.
  std::vector<std::size_t> by_start(spans.size());
  for (std::size_t k = 0; k < spans.size(); ++k) by_start[k] = k;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t x, std::size_t y) { return spans[x].start < spans[y].start; });
  std::vector<std::size_t> cuts{0, n};
  for (const auto& sp : spans) {
    // Clamping keeps a span that reaches past the text from producing a run beyond its end.
    cuts.push_back(std::min(sp.start, n));
    cuts.push_back(std::min(sp.end, n));
  }
  std::sort(cuts.begin(), cuts.end());
  // Without duplicates, each pair of neighbouring cuts bounds a stretch of at least one byte.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<std::size_t> active;
  std::size_t next = 0;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const std::size_t a = cuts[k];
    const std::size_t b = cuts[k + 1];
    std::erase_if(active, [&](std::size_t idx) { return spans[idx].end <= a; });
    while (next < by_start.size() && spans[by_start[next]].start <= a) {
      const std::size_t idx = by_start[next++];
      // Spans arrive by start position but are inserted by index, so styles are added in original
      // order. Empty spans and spans that have already ended are left out.
      if (spans[idx].end > a) active.insert(std::lower_bound(active.begin(), active.end(), idx), idx);
    }
    Style st = base;
    for (const std::size_t idx : active) st += spans[idx].style;
    // Neighbouring stretches with equal style are merged, which saves needless segments later.
    if (!runs.empty() && runs.back().style == st) {
      runs.back().end = b;
    } else {
      runs.push_back(Run{a, b, std::move(st)});
    }
  }
  // Empty text that has spans leaves the single cut 0 and no stretch. Callers need at least one
  // run, so the base style fills in.
  if (runs.empty()) runs.push_back(Run{0, n, std::move(base)});
  return runs;
}

// Lays out the glyphs of one text; holds what every line needs.
class Layouter {
 public:
  // Text and layout are held by reference and must outlive this object. The glyphs are decoded
  // once and addressed by index from here on.
  Layouter(const Text& text, const TextLayout& layout)
      : text_(text.str()), layout_(layout), runs_(style_runs(text, layout.fill)) {
    decode(text_, glyphs_);
  }

  // Lays out the text between newlines, one paragraph at a time. Empty text gives one empty line,
  // and "a\n" gives "a" and an empty line. The lines are moved out, so call this once per object.
  Lines run() {
    const int width = std::max(layout_.width, 0);
    std::size_t p = 0;
    const std::size_t n = glyphs_.size();
    while (true) {
      std::size_t q = p;
      while (q < n && glyphs_[q].kind != GlyphKind::newline) ++q;
      paragraph(p, q, width);
      if (q >= n) break;
      p = q + 1;
    }
    return std::move(lines_);
  }

 private:
  int width_of(std::size_t a, std::size_t b) const {
    int w = 0;
    for (std::size_t i = a; i < b; ++i) w += glyphs_[i].width;
    return w;
  }

  // A glyph ends where the next one begins; the last ends with the text. Glyph ranges thus map to
  // byte ranges without gaps.
  std::size_t byte_end(std::size_t glyph_end) const {
    return glyph_end < glyphs_.size() ? glyphs_[glyph_end].offset : text_.size();
  }

  const Style& style_at(std::size_t byte) const {
    // Finds the first run that ends after the byte. A position past the end falls back to the last
    // run.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), byte,
                               [](std::size_t b, const Run& r) { return b < r.end; });
    if (it == runs_.end()) return runs_.back().style;
    return it->style;
  }

  // Appends the glyphs [a, b) to the line, split where the style changes.
  void append_glyphs(Line& line, std::size_t a, std::size_t b) const {
    if (a >= b) return;
    auto run = std::upper_bound(runs_.begin(), runs_.end(), static_cast<std::size_t>(glyphs_[a].offset),
                                [](std::size_t byte, const Run& r) { return byte < r.end; });
    if (run == runs_.end()) --run;
    std::size_t seg_start = glyphs_[a].offset;
    int seg_width = 0;
    for (std::size_t i = a; i < b; ++i) {
      // A run boundary inside a multi-byte glyph takes effect at the next glyph, so no character
      // is split. The loop may step over several runs at once; the empty pieces this yields are
      // ignored by Line::append.
      while (glyphs_[i].offset >= run->end && run + 1 != runs_.end()) {
        line.append(std::string_view(text_).substr(seg_start, glyphs_[i].offset - seg_start), seg_width,
                    run->style);
        ++run;
        seg_start = glyphs_[i].offset;
        seg_width = 0;
      }
      seg_width += glyphs_[i].width;
    }
    const std::size_t end = byte_end(b);
    line.append(std::string_view(text_).substr(seg_start, end - seg_start), seg_width, run->style);
  }

  // Emits the glyphs [a, b) as one line: cut when too wide, then justified.
  void emit(std::size_t a, std::size_t b, int width) {
    Line line;
    if (!layout_.unbounded && width_of(a, b) > width) {
      cut(line, a, b, width, layout_.overflow == Overflow::ellipsis);
    } else {
      append_glyphs(line, a, b);
    }
    finish(line, width);
  }

  // Appends the longest prefix of [a, b) that fits, with an ellipsis when asked.
  void cut(Line& line, std::size_t a, std::size_t b, int width, bool ellipsis) const {
    // One cell is reserved for the ellipsis: at width 5, "abcdefgh" becomes "abcd…". At width 0
    // nothing is kept and no ellipsis is added.
    const int room = ellipsis ? width - 1 : width;
    std::size_t e = a;
    int w = 0;
    while (e < b && w + glyphs_[e].width <= room) {
      w += glyphs_[e].width;
      ++e;
    }
    append_glyphs(line, a, e);
    // The ellipsis takes the style of the last glyph kept, or of the first one cut when none fits.
    if (ellipsis && width >= 1) line.append(kEllipsis, 1, style_at(glyphs_[e > a ? e - 1 : a].offset));
  }

  void finish(Line& line, int width) {
    // Justification acts just when padding is asked for and the width is bounded; otherwise the
    // line keeps its natural width.
    if (layout_.pad && !layout_.unbounded && line.width < width) {
      const int gap = width - line.width;
      int left = 0;
      if (layout_.justify == Justify::right) left = gap;
      // Integer division puts an odd spare cell on the right: 7 cells centred in 10 get 1 blank
      // before and 2 after.
      if (layout_.justify == Justify::center) left = gap / 2;
      if (left > 0) {
        // Segments can only be appended, so blanks on the left require building a new line.
        Line padded;
        padded.append_spaces(left, layout_.fill);
        padded.append_line(line);
        line = std::move(padded);
      }
      line.append_spaces(width - line.width, layout_.fill);
    }
    lines_.push_back(std::move(line));
  }

  // Folds the word [a, b) into lines of at most `width` cells; every line but
  // the last is emitted, the last becomes the current line [s, e).
  void fold_word(std::size_t a, std::size_t b, int width, std::size_t& s, std::size_t& e, int& w) {
    // Ten one-cell glyphs at width 4 are emitted as 4 and 4, and the remaining 2 are handed back
    // through s, e and w.
    std::size_t start = a;
    while (true) {
      std::size_t i = start;
      int cw = 0;
      // At least one glyph per line, so that a wide glyph in a narrow
      // column still moves forward; zero-width marks stay with their base.
      while (i < b && (i == start || cw + glyphs_[i].width <= width)) {
        cw += glyphs_[i].width;
        ++i;
      }
      while (i < b && glyphs_[i].width == 0) ++i;
      // The last piece stays open, so that following words can still join it on the same line.
      if (i >= b) {
        s = start;
        e = b;
        w = cw;
        return;
      }
      emit(start, i, width);
      start = i;
    }
  }

  // Greedy wrapping over alternating stretches of blanks and words. At width 7, "ab cd efg"
  // reaches 5 cells with "cd"; adding a blank and "efg" would make 9, so "ab cd" is emitted and
  // "efg" starts the next line.
  void paragraph(std::size_t p, std::size_t q, int width) {
    if (layout_.unbounded || layout_.no_wrap) {
      // With no_wrap and fold together the whole paragraph, blanks included, is folded like one
      // long word. Other overflow modes go to emit, which cuts the line unless it is unbounded.
      if (!layout_.unbounded && layout_.no_wrap && layout_.overflow == Overflow::fold && width_of(p, q) > width) {
        std::size_t s = p;
        std::size_t e = p;
        int w = 0;
        fold_word(p, q, std::max(width, 1), s, e, w);
        emit(s, e, width);
        return;
      }
      emit(p, q, width);
      return;
    }
    // At least one cell, so that wrapping makes progress even at width 0.
    const int room = std::max(width, 1);
    std::size_t s = p;  // the current line is [s, e), w cells wide
    std::size_t e = p;
    int w = 0;
    bool only_indent = false;  // the line holds nothing but the paragraph's leading blanks
    int gap = 0;               // width of the blanks since the last word
    std::size_t i = p;
    while (i < q) {
      const bool blank = glyphs_[i].kind == GlyphKind::space;
      std::size_t j = i;
      while (j < q && (glyphs_[j].kind == GlyphKind::space) == blank) ++j;
      const int tw = width_of(i, j);
      if (blank) {
        if (i == p && tw < room) {
          // Leading blanks are kept as indentation while they leave room.
          e = j;
          w = tw;
          only_indent = true;
        } else if (i == p) {
          // Indentation that would fill the whole line is dropped, and the first word starts at
          // the left edge.
          s = e = j;
        } else {
          // The blanks are only remembered here. They count towards the line if another word joins
          // it and vanish if the line breaks.
          gap = tw;
          if (j == q && e != s && w + gap <= room) e = q;  // trailing blanks that fit stay
        }
      } else {
        // An empty range means that no line is open, so the word starts one.
        if (e == s) {
          place(i, j, tw, room, s, e, w);
        } else if (w + gap + tw <= room) {
          // Moving the end past the word also takes in the blanks before it, since the line is one
          // contiguous glyph range.
          e = j;
          w += gap + tw;
        } else {
          // Indentation with no word after it is not emitted as a line of its own. With room for
          // 6, two blanks before a 5-cell word are discarded.
          if (!only_indent) emit(s, e, width);
          s = e = i;
          w = 0;
          place(i, j, tw, room, s, e, w);
        }
        only_indent = false;
        gap = 0;
      }
      i = j;
    }
    // Emits the line still open. It also runs for an empty paragraph, which is how blank lines in
    // the text survive.
    emit(s, e, width);
  }

  // Starts a line with one word. An oversized word is folded at once in fold mode; otherwise it is
  // kept whole and cut later by emit.
  void place(std::size_t a, std::size_t b, int tw, int room, std::size_t& s, std::size_t& e, int& w) {
    if (tw <= room || layout_.overflow != Overflow::fold) {
      s = a;
      e = b;
      w = tw;
      return;
    }
    fold_word(a, b, room, s, e, w);
  }

  const std::string& text_;
  const TextLayout& layout_;
  std::vector<Run> runs_;
  std::vector<Glyph> glyphs_;
  Lines lines_;
};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_word(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         (static_cast<unsigned char>(c) >= 0x80);
}

}  // namespace

// ---- Lines ----

void Line::append(std::string_view text, int cells, const Style& style) {
  // Appending to a segment of equal style keeps escapes few. The caller supplies the cell count,
  // and the line width must stay the sum of the segment widths.
  if (text.empty()) return;
  if (!segments.empty() && segments.back().style == style) {
    segments.back().text += text;
    segments.back().width += cells;
  } else {
    segments.push_back(Segment{std::string(text), style, cells});
  }
  width += cells;
}

void Line::append_spaces(int count, const Style& style) {
  // A count of zero or less does nothing, so callers can pass a difference of widths unchecked.
  if (count <= 0) return;
  if (!segments.empty() && segments.back().style == style) {
    segments.back().text.append(static_cast<std::size_t>(count), ' ');
    segments.back().width += count;
  } else {
    segments.push_back(Segment{std::string(static_cast<std::size_t>(count), ' '), style, count});
  }
  width += count;
}

void Line::append_repeated(std::string_view glyph, int count, const Style& style) {
  if (count <= 0) return;
  std::string s;
  s.reserve(glyph.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) s += glyph;
  append(s, count * cell_width(glyph), style);
}

void Line::append_line(const Line& other) {
  for (const auto& seg : other.segments) append(seg.text, seg.width, seg.style);
}

// Shortens the line to exactly the given width. With segments "abc" and "defg" at width 5, the
// first is kept and the second becomes "de".
void crop(Line& line, int width) {
  if (line.width <= width) return;
  width = std::max(width, 0);
  int used = 0;
  std::size_t k = 0;
  for (; k < line.segments.size(); ++k) {
    Segment& seg = line.segments[k];
    // Segments that end exactly at the limit are kept, and so are zero-width ones that follow
    // them.
    if (used + seg.width <= width) {
      used += seg.width;
      continue;
    }
    // Cut inside this segment.
    std::vector<Glyph> glyphs;
    decode(seg.text, glyphs);
    int w = used;
    std::size_t end = 0;
    for (const auto& g : glyphs) {
      if (w + g.width > width) break;
      w += g.width;
      end = g.offset + g.length;
    }
    seg.text.resize(end);
    seg.width = w - used;
    // With one cell left and a two-cell glyph next, a blank replaces the glyph so that the line
    // still fills the width.
    const int blanks = width - w;  // a wide glyph that did not fit
    if (blanks > 0) {
      seg.text.append(static_cast<std::size_t>(blanks), ' ');
      seg.width += blanks;
    }
    used = width;
    ++k;
    break;
  }
  // Drops what follows the cut. The loop below also removes a cut segment of which nothing was
  // left.
  line.segments.resize(k);
  while (!line.segments.empty() && line.segments.back().text.empty()) line.segments.pop_back();
  line.width = used;
}

// For a width of zero or more the line comes out at exactly that width, as table cells and panel
// rows need in order to align.
void fit(Line& line, int width, const Style& style) {
  if (line.width > width) crop(line, width);
  line.append_spaces(width - line.width, style);
}

void restyle_under(Line& line, const Style& under) {
  if (under.is_null()) return;
  // The right operand of + wins, so a segment keeps its own settings and takes from the style
  // beneath only what it leaves open.
  for (auto& seg : line.segments) seg.style = under + seg.style;
}

// ---- Text ----

Lines layout_text(const Text& text, const TextLayout& layout) {
  Layouter layouter(text, layout);
  return layouter.run();
}

// The minimum is the widest word and the maximum the widest line: "ab cdef\nx" gives 4 and 7. With
// no_wrap both are the widest line, since no break is possible.
Measurement measure_text(const Text& text, bool no_wrap) {
  std::vector<Glyph> glyphs;
  decode(text.str(), glyphs);
  int widest_line = 0;
  int widest_word = 0;
  int line = 0;
  int word = 0;
  for (const auto& g : glyphs) {
    if (g.kind == GlyphKind::newline) {
      widest_line = std::max(widest_line, line);
      widest_word = std::max(widest_word, word);
      line = word = 0;
      continue;
    }
    line += g.width;
    if (g.kind == GlyphKind::space) {
      widest_word = std::max(widest_word, word);
      word = 0;
    } else {
      word += g.width;
    }
  }
  // The last line and word have no newline after them and are counted here.
  widest_line = std::max(widest_line, line);
  widest_word = std::max(widest_word, word);
  return Measurement{no_wrap ? widest_line : widest_word, widest_line};
}

Text highlight_numbers(const Text& text) {
  static const Style number_style = Style::parse("bold cyan");
  Text out = text;
  const std::string& s = text.str();
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::vector<std::pair<std::size_t, std::size_t>> found;
  while (i < n) {
    // A number may open with a digit, a sign or a point, so "-.5" qualifies.
    const bool starts = is_digit(s[i]) || ((s[i] == '-' || s[i] == '+' || s[i] == '.') && i + 1 < n &&
                                           (is_digit(s[i + 1]) || (s[i + 1] == '.' && i + 2 < n && is_digit(s[i + 2]))));
    // A number must not continue a word or another number: in "v12" the 1 follows a letter and the
    // 2 follows a digit, so neither starts one.
    if (!starts || (i > 0 && (is_word(s[i - 1]) || s[i - 1] == '.'))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (s[j] == '-' || s[j] == '+') ++j;
    bool digits = false;
    // A comma belongs to the number only between digits, so "1,234" is one match and the comma in
    // "1, 2" ends it.
    while (j < n && (is_digit(s[j]) || (s[j] == ',' && j + 1 < n && is_digit(s[j + 1]) && digits))) {
      digits = true;
      ++j;
    }
    // The point needs a digit after it; a full stop at the end of a sentence stays outside the
    // match.
    if (j < n && s[j] == '.' && j + 1 < n && is_digit(s[j + 1])) {
      ++j;
      while (j < n && is_digit(s[j])) ++j;
      digits = true;
    }
    if (digits && j < n && (s[j] == 'e' || s[j] == 'E')) {
      // The exponent is read ahead with k, and j moves only if digits follow. "2e-3" is taken
      // whole, while "5e" stops at the e and is then rejected by the word test.
      std::size_t k = j + 1;
      if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
      if (k < n && is_digit(s[k])) {
        while (k < n && is_digit(s[k])) ++k;
        j = k;
      }
    }
    if (digits && (j >= n || !is_word(s[j]))) found.emplace_back(i, j);
    // Progress is forced even when nothing was consumed, as with the first point of "..5".
    i = std::max(j, i + 1);
  }
  if (found.empty()) return out;
  Text rebuilt = Text::plain("", text.style());
  std::size_t at = 0;
  for (const auto& [a, b] : found) {
    rebuilt.append(std::string_view(s).substr(at, a - at));
    rebuilt.append(std::string_view(s).substr(a, b - a), number_style);
    at = b;
  }
  rebuilt.append(std::string_view(s).substr(at));
  return rebuilt;
}

// ---- Output ----

std::string emit(const Lines& lines, Styling styling) {
  const bool styled = styling != Styling::none;
  const bool colours = styling == Styling::full;
  std::size_t size = 0;
  for (const auto& line : lines) {
    // The 16 bytes per segment are just a rough allowance for escapes. A wrong estimate costs a
    // reallocation, not correctness.
    for (const auto& seg : line.segments) size += seg.text.size() + (styled ? 16 : 0);
    ++size;
  }
  std::string out;
  out.reserve(size);
  bool first = true;
  for (const auto& line : lines) {
    // Newlines go between lines, so the result has none after the last.
    if (!first) out.push_back('\n');
    first = false;
    for (const auto& seg : line.segments) {
      if (!styled || seg.style.is_null()) {
        out += seg.text;
        continue;
      }
      // Each styled segment opens and resets its own attributes, so no style leaks into the next
      // segment or across a newline.
      const std::string open = sgr_open(seg.style, colours);
      const bool link = !seg.style.link().empty();
      out += open;
      // OSC 8 marks a hyperlink, and the same sequence with an empty target closes it. Links are
      // written even when colours are off.
      if (link) out += "\x1b]8;;" + seg.style.link() + "\x1b\\";
      out += seg.text;
      if (link) out += "\x1b]8;;\x1b\\";
      if (!open.empty()) out += "\x1b[0m";
    }
  }
  return out;
}

}  // namespace oru::console::detail
