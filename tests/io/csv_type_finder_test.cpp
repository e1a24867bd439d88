// The type of a column of CSV texts found without keeping them: on one
// thread or on parts of the column joined in any order, it is the type the
// reader gives the column it converts in memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/io/csv_texts.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dtype.hpp"

namespace oru::csv_type_finder_test {
namespace {

using engine::io::detail::text_typing;
using engine::io::detail::TextTyping;
using engine::io::detail::TypeFinder;
using engine::io::detail::TypingOutcome;
using frame::Column;
using frame::DataType;
using Texts = std::vector<std::optional<std::string>>;

/// What a finder tells of a column, in one comparable line.
std::string told(const TypeFinder& f) {
  TypingOutcome outcome;
  // The returned type goes into the line only when the outcome is not Engine; for Engine the line
  // is built from the outcome's flags alone, so `dtype` is left unread there.
  const DataType dtype = f.found(std::nullopt, outcome);
  if (outcome.kind == TypingOutcome::Kind::Engine) {
    // The flags come in a fixed order, zoned, refused, nanos, because lines are compared as whole
    // strings: an offset of +25:00 must read "engine zoned refused", word for word.
    return std::string("engine") + (outcome.zoned ? " zoned" : "") + (outcome.refused ? " refused" : "") +
           (outcome.nanos ? " nanos" : "");
  }
  // Only a departure is spelled out, so a column of plain, unpadded texts reads as its bare type,
  // while {"1", " 2"} reads "Int64 padded".
  return dtype.to_string() + (outcome.plain_reals ? "" : " not plain") + (outcome.unpadded ? "" : " padded");
}

/// What the in-memory ladder gives the whole column, in the same words.
std::string told_in_memory(const Texts& texts) {
  // The ladder takes the whole column at once, nulls included, and so serves as a reference that
  // involves no joining.
  const TextTyping t = text_typing(Column::from_optional_strings(texts));
  if (t.kind == TextTyping::Kind::Engine) {
    return std::string("engine") + (t.zoned ? " zoned" : "") + (t.refused ? " refused" : "") +
           (t.nanos ? " nanos" : "");
  }
  return t.dtype.to_string();
}

/// The finder of texts [begin, end) of `texts`, seen in order.
TypeFinder seen(const Texts& texts, std::size_t begin, std::size_t end) {
  TypeFinder f;
  // Nulls are skipped, not shown to the finder, so a range that is empty or all nulls yields a
  // finder in its initial state; the case of nulls alone expects "String" from it.
  for (std::size_t i = begin; i < end; ++i)
    if (texts[i]) f.see(*texts[i]);
  return f;
}

/// `line` without what only the finder tells (the flags of DuckDB's reading).
std::string type_only(std::string line) {
  // Engine flags stay in the line, since both sides tell them; only the two words the in-memory
  // line lacks are cut, so "Float64 not plain" becomes "Float64".
  for (const std::string flag : {" not plain", " padded"}) {
    if (const auto at = line.find(flag); at != std::string::npos) line.erase(at, flag.size());
  }
  return line;
}

// Each column is typed in one pass, checked against the expected line and the in-memory ladder,
// then split at every position and joined both ways.
TEST(CsvTypeFinder, FindsTheTypeOfTheWholeColumnHoweverItsPartsAreJoined) {
  struct Case {
    std::string what;
    Texts texts;
    // Written exactly as `told` words it, flags included.
    std::string expected;
  };
  // Several cases need a finder to remember more than its type so far. With {"1.5", "2",
  // "9007199254740993"} cut at 2, the right part holds one whole number, 2^53 + 1, which no double
  // represents; joined to a part with a real, the column must become String, not Float64.
  const std::vector<Case> cases = {
      {"whole numbers", {"1", "-2", std::nullopt, "30"}, "Int64"},
      {"whole numbers and a real", {"1", "2", "2.5", "-0"}, "Float64"},
      {"a whole number no double holds, and a real", {"9007199254740993", "1", "1.5"}, "String"},
      {"a real, then a whole number no double holds", {"1.5", "2", "9007199254740993"}, "String"},
      {"a code with a leading zero", {"1", "007"}, "String"},
      {"flags", {"true", "False", std::nullopt}, "Boolean"},
      {"flags and a whole number", {"true", "1"}, "String"},
      {"not a number among reals", {"1.5", "nan"}, "Float64 not plain"},
      {"reals in several forms", {"1.5", "-0.25", "1e5", "-0", "1234567890123456"}, "Float64"},
      {"a real without a digit before its point", {"1.5", ".5"}, "Float64 not plain"},
      {"a real with a leading zero", {"1.5", "007.5"}, "String"},
      {"a real, then a whole number of 17 digits no double holds", {"1.5", "12345678901234567"}, "String"},
      {"blanks around a number", {"1", " 2"}, "Int64 padded"},
      {"dates", {"2020-01-02", "1999-12-31"}, "Date"},
      {"dates and a datetime", {"2020-01-02", "2020-01-02 10:00:00"}, "String"},
      {"datetimes in microseconds",
       {"2020-01-02 10:00:00", "2020-01-02 10:00:00.123456"},
       "Datetime(time_unit='us', time_zone=None)"},
      {"datetimes in nanoseconds",
       {"2020-01-02 10:00:00", "2020-01-02 10:00:00.1234567"},
       "Datetime(time_unit='ns', time_zone=None)"},
      {"a datetime past the years of nanoseconds, in microseconds", {"2020-01-02 10:00:00", "3000-01-01 00:00:00"},
       "Datetime(time_unit='us', time_zone=None)"},
      {"a datetime past the years of nanoseconds, in nanoseconds",
       {"2020-01-02 10:00:00.1234567", "3000-01-01 00:00:00"}, "String"},
      {"offsets", {"2020-01-02 10:00:00+01:00", "2020-01-02 10:00:00"}, "Datetime(time_unit='us', time_zone='UTC')"},
      {"times of day", {"10:00:00", "23:59:59.5"}, "Time"},
      {"a zone name", {"2020-01-02 10:00:00", "2020-01-02 10:00:00 Europe/Paris"}, "engine zoned"},
      {"an offset no zone has", {"2020-01-02 10:00:00+25:00", "2020-01-02 10:00:00"}, "engine zoned refused"},
      {"the day first", {"02/01/2020", "2020-01-03"}, "engine"},
      {"a zone name and a text", {"2020-01-02 10:00:00 Europe/Paris", "x"}, "String"},
      {"nulls alone", {std::nullopt, std::nullopt}, "String"},
      {"texts", {"a", "1"}, "String"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t n = c.texts.size();
    const std::string whole = told(seen(c.texts, 0, n));
    EXPECT_EQ(whole, c.expected);
    EXPECT_EQ(told_in_memory(c.texts), type_only(c.expected));
    // The cut runs from 0 to n inclusive, so at both ends one part is empty, and joining an empty
    // finder must change nothing; four texts give five cuts.
    for (std::size_t cut = 0; cut <= n; ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      TypeFinder left = seen(c.texts, 0, cut);
      TypeFinder right = seen(c.texts, cut, n);
      // A copy is joined because `left` must stay as seen for the reverse join and the bits below.
      TypeFinder joined = left;
      joined.join(right);
      EXPECT_EQ(told(joined), whole);
      // The later part takes in the earlier one, so the result may not depend on row order. This
      // changes `right`, which is why the carried join sees those texts afresh.
      right.join(left);
      EXPECT_EQ(told(right), whole);
      // As DuckDB hands the state over, as 64 bits.
      TypeFinder carried = TypeFinder::from_bits(left.bits());
      // Both sides pass through their 64 bits before joining, so a piece of state that `bits` left
      // out and the line depends on would show up as a different line.
      carried.join(TypeFinder::from_bits(seen(c.texts, cut, n).bits()));
      EXPECT_EQ(told(carried), whole);
    }
  }
}

}  // namespace
}  // namespace oru::csv_type_finder_test
