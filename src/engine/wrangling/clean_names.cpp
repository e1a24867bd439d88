// Column-name cleaning: one identifier form for every name (ASCII words
// joined in a case style), unique and never empty.
#include <optional>
#include <string>
#include <unordered_set>

#include "oru/core/constants.hpp"
#include "engine/wrangling/cleaning.hpp"
#include "oru/exceptions.hpp"
#include "oru/regex.hpp"

namespace oru::engine::wrangling {

namespace {

// The pattern is compiled on the first call and the same object is returned afterwards, as in the
// four accessors below, so a table with many columns pays for each compilation once.
const Regex& word_char() {
  static const Regex re("\\w");
  return re;
}
const Regex& punctuation() {
  static const Regex re("[^\\w\\s]");
  return re;
}
const Regex& blanks_and_hyphens() {
  static const Regex re("[\\s\\-]+");
  return re;
}
const Regex& ascii_word() {
  static const Regex re("[A-Za-z0-9]+");
  return re;
}
const Regex& ascii_identifier() {
  static const Regex re("[A-Za-z0-9_]+");
  return re;
}

// Plain ASCII ranges keep the three helpers independent of the locale, and bytes of multi-byte
// UTF-8 characters fall outside both ranges and pass through unchanged.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The text in lower case with its first letter in upper case; leading digits
// and symbols are passed over (2nd becomes 2Nd).
std::string capitalised(std::string_view s) {
  std::string out = lower(s);
  for (char& c : out) {
    if (is_ascii_alpha(c)) {
      c = ascii_upper(c);
      break;
    }
  }
  return out;
}

// Length in bytes of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(unsigned char lead) {
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so two bytes. A stray
  // continuation byte counts as one, which keeps a scan over malformed text moving forward.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

const std::vector<std::string>& _reserved_clean_names() {
  static const std::vector<std::string> names{std::string(ORU_ROW_INDEX), std::string(ORU_WEIGHT),
                                              std::string(ORU_PROB), std::string(ORU_HIT)};
  return names;
}

// SNAKE and KEBAB only join the words and leave their letters alone, while CAMEL and PASCAL
// rewrite the case as well. The words "Age" and "YEARS" give "Age_YEARS", "Age-YEARS", "ageYears"
// and "AgeYears". Empty words are dropped first so that no doubled separator appears.
std::string _to_case(const std::vector<std::string>& words, CaseStyle style) {
  std::vector<std::string> ws;
  for (const std::string& w : words)
    if (!w.empty()) ws.push_back(w);
  if (ws.empty()) return {};
  std::string out;
  switch (style) {
    case CaseStyle::SNAKE:
    case CaseStyle::KEBAB: {
      const char sep = style == CaseStyle::SNAKE ? '_' : '-';
      for (std::size_t i = 0; i < ws.size(); ++i) {
        if (i) out.push_back(sep);
        out += ws[i];
      }
      return out;
    }
    case CaseStyle::CAMEL:
      out = lower(ws.front());
      for (std::size_t i = 1; i < ws.size(); ++i) out += capitalised(ws[i]);
      return out;
    case CaseStyle::PASCAL:
      for (const std::string& w : ws) out += capitalised(w);
      return out;
  }
  throw ValueError("Unsupported case style: " + std::to_string(static_cast<int>(style)));
}

std::string _apply_letter_case(std::string_view name, LetterCase casing) {
  switch (casing) {
    case LetterCase::LOWER: return lower(name);
    case LetterCase::UPPER: {
      std::string out(name);
      for (char& c : out) c = ascii_upper(c);
      return out;
    }
    case LetterCase::TITLE: {
      std::string out;
      std::size_t start = 0;
      // The index runs one past the end so that the last word is flushed like the others, and the
      // size test comes first because name[i] must not be read there. "first_NAME" becomes
      // "First", "_", "Name".
      for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '_' || name[i] == '-') {
          out += capitalised(name.substr(start, i - start));
          if (i < name.size()) out.push_back(name[i]);
          start = i + 1;
        }
      }
      return out;
    }
    case LetterCase::ORIGINAL: return std::string(name);
  }
  throw ValueError("Unsupported letter case: " + std::to_string(static_cast<int>(casing)));
}

namespace {

// The name without the characters that `pat` matches on their own, letters,
// digits and "_" excepted; `removed` tells whether any went.
std::string remove_matching(std::string_view name, const Regex& pat, bool& removed) {
  std::string out;
  removed = false;
  for (std::size_t i = 0; i < name.size();) {
    // The minimum stops a multi-byte character that is cut off at the end of the name from
    // reaching past it.
    const std::size_t len = std::min(utf8_length(static_cast<unsigned char>(name[i])), name.size() - i);
    const std::string_view ch = name.substr(i, len);
    // The pattern has to match one whole character, so a pattern that needs two characters in a
    // row removes nothing.
    if (pat.full_match(ch) && !word_char().full_match(ch)) {
      removed = true;
    } else {
      out.append(ch);
    }
    i += len;
  }
  return out;
}

class NameCleaner {
 public:
  explicit NameCleaner(const CleanNamesOptions& options) : options_(options) {}

  std::string operator()(std::string_view name) {
    // Reserved names leave before any option is applied, so no case style or pattern can alter
    // them.
    for (const std::string& r : _reserved_clean_names())
      if (name == r) return std::string(name);
    std::string s(name);
    if (options_.remove && !options_.remove->empty()) {
      // The pattern is compiled at the first name that needs it and then reused for the rest of
      // the table.
      if (!remove_) remove_.emplace(*options_.remove);
      bool removed = false;
      s = remove_matching(name, *remove_, removed);
      // When the pattern took nothing out and the name is already an ASCII identifier, it is
      // returned as it stands, without case style or letter case.
      if (!removed && ascii_identifier().full_match(name)) return std::string(name);
    } else if (!options_.minimal) {
      // Hyphens count as punctuation here and vanish before the next step can turn them into "_":
      // "a-b" ends as "ab", but as "a_b" under the minimal option.
      s = punctuation().replace_all(s, "");
    }
    s = blanks_and_hyphens().replace_all(s, "_");
    std::vector<std::string> words;
    // Everything outside ASCII letters and digits ends a word, "_" included, so leading, trailing
    // and repeated separators disappear.
    for (const Match& m : ascii_word().find_all(s)) words.push_back(m.str());
    std::string joined = _to_case(words, options_.case_style);
    if (words.empty()) return joined;
    // Letter case applies only to the separated styles; in CAMEL and PASCAL the capitals mark the
    // word boundaries and would be lost.
    if (options_.case_style == CaseStyle::SNAKE || options_.case_style == CaseStyle::KEBAB)
      joined = _apply_letter_case(joined, options_.letter_case);
    return joined;
  }

 private:
  // Held by reference, so the options must outlive the cleaner.
  const CleanNamesOptions& options_;
  std::optional<Regex> remove_;
};

}  // namespace

std::string _clean_name(std::string_view name, const CleanNamesOptions& options) {
  NameCleaner clean(options);
  return clean(name);
}

CleanNamesResult _clean_names(const frame::DataFrame& data, const CleanNamesOptions& options) {
  const std::vector<std::string> names = data.columns();
  const std::unordered_set<std::string> keep(options.keep.begin(), options.keep.end());
  std::unordered_set<std::string> taken;
  // Kept names are claimed before any cleaning, so a cleaned name yields to a kept one even when
  // the kept column stands further right.
  for (const std::string& n : names)
    if (keep.count(n)) taken.insert(n);

  NameCleaner clean(options);
  Renames renames;
  std::size_t blanks = 0;
  for (const std::string& old : names) {
    if (keep.count(old)) continue;
    std::string name = clean(old);
    // The counter advances only for names that clean to nothing, which gives col_0, col_1 and so
    // on in column order.
    if (name.empty()) name = "col_" + std::to_string(blanks++);
    if (taken.count(name)) {
      // The first free suffix wins: three columns that all clean to "age" become "age", "age_1"
      // and "age_2", the leftmost keeping the plain form.
      for (std::size_t k = 1;; ++k) {
        std::string candidate = name + "_" + std::to_string(k);
        if (!taken.count(candidate)) {
          name = std::move(candidate);
          break;
        }
      }
    }
    // Claimed even when the name did not change, because later columns must avoid it too.
    taken.insert(name);
    if (name != old) renames.emplace_back(old, name);
  }
  if (renames.empty()) return {data, {}};
  frame::DataFrame renamed = data.rename(renames);
  return {std::move(renamed), std::move(renames)};
}

}  // namespace oru::engine::wrangling
