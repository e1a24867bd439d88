// Tables written by oru_io and read back: every storage type, labels, missing
// values, Unicode texts and empty tables in each format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "oru_io/oru_io.hpp"
#include "support.hpp"
#include "support/numbers.hpp"

namespace {

using namespace oru_io;
using oru_io_test::column;
using oru_io_test::kNone;
using oru_io_test::kSystem;
using oru_io_test::kUser;
using oru_io_test::missing_states;
using oru_io_test::numbers_or;
using oru_io_test::tagged;
using oru_io_test::TempDir;
using oru_io_test::variable;

using oru_test::kNaN;
using oru_io_test::kGap;

Column num(std::string name, std::vector<double> values, StorageType type = StorageType::Double,
           std::vector<Missing> missing = {}) {
  Column c = Column::numeric(std::move(name), std::move(values), type);
  c.missing = std::move(missing);
  return c;
}

Column txt(std::string name, std::vector<std::string> values, StorageType type = StorageType::String) {
  return Column::text(std::move(name), std::move(values), type);
}

using oru_io_test::i;
using oru_io_test::s;

void expect_same_numbers(const Column& got, const Column& want, bool as_float) {
  ASSERT_EQ(got.numbers.size(), want.numbers.size());
  for (std::size_t r = 0; r < want.numbers.size(); ++r) {
    const Missing m = want.missing_at(r);
    if (m.kind == MissingKind::System || m.kind == MissingKind::Tagged || std::isnan(want.numbers[r])) {
      EXPECT_TRUE(std::isnan(got.numbers[r])) << got.name << " row " << r;
      continue;
    }
    const double expected = as_float ? static_cast<double>(static_cast<float>(want.numbers[r])) : want.numbers[r];
    EXPECT_EQ(got.numbers[r], expected) << got.name << " row " << r;
  }
}

// The missing states a reader gives back: a NaN not marked missing is written as system-missing.
std::vector<Missing> written_states(const Column& c) {
  std::vector<Missing> out = missing_states(c);
  for (std::size_t r = 0; r < out.size(); ++r) {
    if (out[r].kind == MissingKind::None && std::isnan(c.numbers[r])) out[r] = kSystem;
  }
  return out;
}

// ---- Stata ----

Table stata_table(bool long_strings) {
  Table t;
  t.columns = {
      num("b8", {1, -127, 100, kNaN, kNaN}, StorageType::Int8, {kNone, kNone, kNone, kSystem, tagged('a')}),
      num("i16", {-32767, 32740, 0, 5, kNaN}, StorageType::Int16, {kNone, kNone, kNone, kNone, tagged('z')}),
      num("i32", {-2147483647, 2147483620, 7, kNaN, 0}, StorageType::Int32),
      num("f32", {0.5, -1.25, 1e38, 0.001, kNaN}, StorageType::Float),
      num("f64", {0.1, -1e300, 8.98e307, 1.0 / 3.0, kNaN}, StorageType::Double,
          {kNone, kNone, kNone, kNone, tagged('m')}),
      txt("town", {"Zürich", "", "a", "São Paulo", "x"}),
  };
  if (long_strings) {
    t.columns.push_back(
        txt("memo", {"short", std::string(3000, 'L') + "é", "", "Zürich", "short"}, StorageType::LongString));
    t.columns.push_back(txt("wide", {std::string(2100, 'w'), "", "", "", ""}));  // too wide for str#
  }
  return t;
}

TEST(StataRoundTrip, EveryTypeLabelsAndMissingValues) {
  struct Case {
    int version;
    long format;
    bool long_strings;
  };
  const Case cases[] = {{15, 118, true}, {14, 118, true}, {119, 119, true}, {13, 117, true}, {11, 114, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    TempDir dir;
    const std::string path = dir.file("t.dta");
    const Table t = stata_table(c.long_strings);
    std::string longest_label;  // 80 characters, 160 bytes in UTF-8
    for (int k = 0; k < 80; ++k) longest_label += "é";
    const ValueLabels byte_labels{{i(-127), "lowest"}, {i(1), "één"}, {MissingTag{'a'}, "refused"}};
    write_stata(t, path,
                {.var_labels = VarLabels{{"b8", "Byte variable ü"}, {"town", longest_label}},
                 .value_labels = ValueLabelsByColumn{{"b8", byte_labels}, {"f64", {{2.0, "two"}}}},
                 .version = c.version,
                 .file_label = "Fichier d'essai é"});
    const ReadResult r = read_stata(path);
    EXPECT_EQ(r.file_info.format_version, c.format);
    EXPECT_EQ(r.file_info.file_label, "Fichier d'essai é");
    ASSERT_EQ(r.data.column_count(), t.column_count());
    for (const Column& want : t.columns) {
      SCOPED_TRACE(want.name);
      const Column& got = column(r.data, want.name);
      // Texts too wide for str# become strL.
      EXPECT_EQ(got.type, want.name == "wide" ? StorageType::LongString : want.type);
      if (want.is_numeric()) {
        expect_same_numbers(got, want, want.type == StorageType::Float);
        EXPECT_EQ(missing_states(got), written_states(want));
      } else {
        EXPECT_EQ(got.strings, want.strings);
        EXPECT_TRUE(got.missing.empty());
      }
    }
    EXPECT_EQ(variable(r.metadata, "b8").label, "Byte variable ü");
    EXPECT_EQ(variable(r.metadata, "town").label, longest_label);
    EXPECT_EQ(variable(r.metadata, "i16").label, "");
    // Stata keeps value labels sorted by code, tagged codes last.
    EXPECT_EQ(variable(r.metadata, "b8").values, byte_labels);
    EXPECT_EQ(variable(r.metadata, "b8").label_set, "b8");
    EXPECT_EQ(variable(r.metadata, "f64").values, (ValueLabels{{i(2), "two"}}));
    EXPECT_TRUE(variable(r.metadata, "i16").values.empty());
  }
}

TEST(StataRoundTrip, OldReleasesStoreWindows1252) {
  TempDir dir;
  Table t;
  t.columns = {txt("town", {"Zürich", "€uro"})};
  write_stata(t, dir.file("ok.dta"), {.version = 13});
  // The bytes on disk are Windows-1252: ü is one byte, € is 0x80.
  EXPECT_NE(oru_io_test::slurp(dir.file("ok.dta")).find("Z\xFCrich"), std::string::npos);
  EXPECT_EQ(column(read_stata(dir.file("ok.dta")).data, "town").strings, t.columns[0].strings);

  t.columns = {txt("town", {"東京"})};
  std::string message;
  EXPECT_EQ(oru_io_test::error_kind([&] { write_stata(t, dir.file("bad.dta"), {.version = 13}); }, &message),
            ErrorKind::Unsupported);
  EXPECT_NE(message.find("column 'town', row 0"), std::string::npos) << message;
  write_stata(t, dir.file("new.dta"), {.version = 14});
  EXPECT_EQ(column(read_stata(dir.file("new.dta")).data, "town").strings, t.columns[0].strings);
}

// A dta file keeps a display format as text in a field of fixed size, and
// readers take any text there: every format that fits the field comes back
// as written (in old files, each character in one byte), and a longer one is
// refused. Text formats (%-10s) go on text columns; a time format that ends
// with seconds (%tcHH:MM:ss) is not one.
TEST(StataRoundTrip, DisplayFormatsThatFitComeBackAsWritten) {
  struct Case {
    int version;
    std::size_t field;  // bytes
  };
  const Case cases[] = {{104, 7}, {105, 12}, {110, 12}, {113, 12}, {114, 49}, {115, 49},
                        {117, 49}, {118, 57}, {119, 57}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::vector<std::string> formats = {
        "%9.0g", "%td", "%-10s", "%9.2fc", "%tcDD/NN/CCYY", "%tcHH:MM:ss", "%zz", "%9.0g\u00e9", "%-9.0g \u20ac",
        "% 9.0g",
        "%" + std::string(c.field - 1, '9'), "%" + std::string(c.field - 2, '9') + "\u00e9"};
    Table t;
    for (const std::string& f : formats) {
      // Files before dta 118 store each character in one byte.
      const auto characters = std::count_if(f.begin(), f.end(), [](char b) { return (b & 0xC0) != 0x80; });
      const std::size_t bytes = c.version < 118 ? static_cast<std::size_t>(characters) : f.size();
      if (bytes > c.field) continue;
      Column col = f == "%-10s" ? txt("c" + std::to_string(t.columns.size()), {"a"})
                                : num("c" + std::to_string(t.columns.size()), {1});
      col.format = f;
      t.columns.push_back(std::move(col));
    }
    TempDir dir;
    write_stata(t, dir.file("f.dta"), {.version = c.version});
    const ReadResult r = read_stata(dir.file("f.dta"));
    ASSERT_EQ(r.data.column_count(), t.columns.size());
    for (std::size_t k = 0; k < t.columns.size(); ++k) EXPECT_EQ(r.data.columns[k].format, t.columns[k].format);

    Column longer = num("x", {1});
    longer.format = "%" + std::string(c.field, '9');
    Table refused;
    refused.columns = {longer};
    std::string message;
    EXPECT_EQ(oru_io_test::error_kind([&] { write_stata(refused, dir.file("g.dta"), {.version = c.version}); },
                                      &message),
              ErrorKind::InvalidArgument);
    EXPECT_NE(message.find("column 'x': the format '" + longer.format + "' has " + std::to_string(c.field + 1) +
                           " bytes"),
              std::string::npos)
        << message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("g.dta")));
  }
}

TEST(StataRoundTrip, NamesAndLabelsAtEachFormatsLimits) {
  struct Case {
    int version;
    std::size_t name;   // longest name, bytes
    std::size_t label;  // longest variable and file label
    std::size_t value;  // longest value-label text
    std::int64_t low;   // lowest and highest value-label code
    std::int64_t high;
  };
  const Case cases[] = {
      {104, 8, 32, 8, 0, 1024},
      {105, 8, 32, 32000, -2147483647, 2147483620},
      {108, 8, 80, 32000, -2147483647, 2147483620},
      {113, 32, 80, 32000, -2147483647, 2147483620},
      {117, 32, 80, 32000, -2147483647, 2147483620},
      {118, 128, 80, 32000, -2147483647, 2147483620},
      {119, 128, 80, 32000, -2147483647, 2147483620},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TempDir dir;
    const std::string name(c.name, 'n');  // also the name of its value-label set
    Table t;
    t.columns = {num(name, {1, 2}, StorageType::Int32), num("x", {3, 4})};
    const ValueLabels values{{c.low, std::string(c.value, 'v')}, {c.high, "h"}};
    write_stata(t, dir.file("l.dta"),
                {.var_labels = VarLabels{{name, std::string(c.label, 'l')}},
                 .value_labels = ValueLabelsByColumn{{name, values}},
                 .version = c.version,
                 .file_label = std::string(c.label, 'f')});
    const ReadResult r = read_stata(dir.file("l.dta"));
    EXPECT_EQ(r.file_info.format_version, c.version);
    EXPECT_EQ(r.file_info.file_label, std::string(c.label, 'f'));
    ASSERT_EQ(r.metadata.variables.size(), 2u);
    const Variable& v = r.metadata.variables[0];
    EXPECT_EQ(v.name, name);
    EXPECT_EQ(v.label, std::string(c.label, 'l'));
    EXPECT_EQ(v.label_set, name);
    // The file lists value labels in an order of its own.
    ValueLabels got = v.values;
    std::sort(got.begin(), got.end(), [](const ValueLabel& a, const ValueLabel& b) {
      return std::get<std::int64_t>(a.code) < std::get<std::int64_t>(b.code);
    });
    EXPECT_TRUE(got == values) << "value labels differ";
    EXPECT_EQ(r.data.columns[0].numbers, t.columns[0].numbers);
  }
}

// ---- SPSS ----

TEST(SpssRoundTrip, LabelsMissingDeclarationsAndDisplayAttributes) {
  Table t;
  Column score = num("score", {12.5, 99, -3, kNaN, 1e-300}, StorageType::Double, {kNone, kUser, kUser, kSystem, kNone});
  score.format = "F8.2";
  score.measure = Measure::Scale;
  score.alignment = Alignment::Right;
  score.display_width = 10;
  Column sex = num("sex", {1, 2, 9, 1, 2}, StorageType::Int8);
  sex.measure = Measure::Nominal;
  sex.format = "%8.0g";  // a Stata format means nothing to SPSS and is left out
  Column answer = txt("answer", {"yes", "no", "maybe", "dk", ""});
  answer.measure = Measure::Ordinal;
  answer.alignment = Alignment::Center;  // written; ReadStat's reader does not report alignment
  answer.display_width = 14;             // texts keep their own width
  const std::string long_text = std::string(300, 'x') + "ß";
  // Labels of texts wider than 8 bytes, and a code longer than every value.
  Column town = txt("town", {"Copenhagen", "Lyon", "Lyon", "", "Aarhus"});
  t.columns = {num("id", {1, 2, 3, 4, 5}), sex, score, answer, txt("note", {long_text, "Ærø", "", "東京", "z"}), town};

  Metadata meta;
  meta.variables = {
      {.name = "sex",
       .label = "Sex of respondent",
       .values = {{i(1), "Male"}, {i(2), "Female"}, {i(9), "No answer"}},
       .missing = {{i(9), i(9)}}},
      {.name = "score",
       .label = "Score (Ø)",
       .values = {{1.5, "One and a half"}, {i(99), "Not taken"}},
       .missing = {{i(-9), i(-1)}, {99.0, 99.0}}},
      {.name = "answer",
       .label = "",
       .values = {{s("yes"), "Yes"}, {s("no"), "Nö"}},
       .missing = {{s("dk"), s("dk")}, {s("maybe"), s("maybe")}}},
      {.name = "note", .label = "A long note"},
      {.name = "town",
       .label = std::string(86, 'l') + "€" + std::string(167, 'l'),  // 256 bytes
       .values = {{s("Copenhagen"), "Capital"}, {s("Lyon"), "Lyon"}, {s("Saint-Étienne-du-Rouvray"), "Far"}}},
  };

  for (const char* name : {"t.sav", "t.zsav", "T.ZSAV"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.file(name);
    write_spss(t, path, {.metadata = meta, .file_label = "Étude"});
    const ReadResult r = read_spss(path);
    EXPECT_EQ(r.file_info.format, std::string(name) == "t.sav" ? "sav" : "zsav");
    EXPECT_EQ(r.file_info.file_label, "Étude");
    EXPECT_EQ(r.file_info.encoding, "UTF-8");

    EXPECT_EQ(column(r.data, "id").numbers, t.columns[0].numbers);
    const Column& got_sex = column(r.data, "sex");
    EXPECT_EQ(got_sex.type, StorageType::Double);  // SPSS numbers are all 8-byte reals
    EXPECT_EQ(got_sex.numbers, sex.numbers);
    EXPECT_EQ(missing_states(got_sex), (std::vector<Missing>{kNone, kNone, kUser, kNone, kNone}));
    EXPECT_EQ(got_sex.measure, Measure::Nominal);
    EXPECT_EQ(got_sex.format, "F8.2");  // SPSS's default for numbers
    const Column& got_score = column(r.data, "score");
    EXPECT_EQ(numbers_or(got_score, kGap), (std::vector<double>{12.5, 99, -3, kGap, 1e-300}));
    EXPECT_EQ(missing_states(got_score), missing_states(score));
    EXPECT_EQ(got_score.format, "F8.2");
    EXPECT_EQ(got_score.measure, Measure::Scale);
    EXPECT_EQ(got_score.display_width, 10);
    const Column& got_answer = column(r.data, "answer");
    EXPECT_EQ(got_answer.strings, answer.strings);
    EXPECT_EQ(missing_states(got_answer), (std::vector<Missing>{kNone, kNone, kUser, kUser, kNone}));
    EXPECT_EQ(got_answer.measure, Measure::Ordinal);
    EXPECT_EQ(column(r.data, "note").strings, t.columns[4].strings);
    EXPECT_EQ(column(r.data, "town").strings, town.strings);
    EXPECT_EQ(variable(r.metadata, "town").values, meta.variables[4].values);
    EXPECT_EQ(variable(r.metadata, "town").label, meta.variables[4].label);

    EXPECT_EQ(variable(r.metadata, "sex").label, "Sex of respondent");
    EXPECT_EQ(variable(r.metadata, "score").label, "Score (Ø)");
    EXPECT_EQ(variable(r.metadata, "note").label, "A long note");
    EXPECT_EQ(variable(r.metadata, "id").label, "");
    EXPECT_EQ(variable(r.metadata, "sex").values, meta.variables[0].values);
    EXPECT_EQ(variable(r.metadata, "score").values, meta.variables[1].values);
    EXPECT_EQ(variable(r.metadata, "answer").values, meta.variables[2].values);
    EXPECT_EQ(variable(r.metadata, "sex").missing, meta.variables[0].missing);
    EXPECT_EQ(variable(r.metadata, "score").missing, (std::vector<MissingRange>{{i(-9), i(-1)}, {i(99), i(99)}}));
    EXPECT_EQ(variable(r.metadata, "answer").missing, meta.variables[2].missing);
    EXPECT_TRUE(variable(r.metadata, "id").missing.empty());
  }
}

TEST(SpssRoundTrip, OpenEndedMissingRanges) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<MissingRange> declared;
    std::vector<Missing> states;  // of the values -5, 0, 5, 100
  };
  const Case cases[] = {
      {{{-inf, -1.0}}, {kUser, kNone, kNone, kNone}},
      {{{i(5), inf}}, {kNone, kNone, kUser, kUser}},
      {{{i(0), i(0)}, {i(5), i(5)}, {i(100), i(100)}}, {kNone, kUser, kUser, kUser}},
      {{{-inf, i(0)}, {i(100), i(100)}}, {kUser, kUser, kNone, kUser}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Table t;
    t.columns = {num("x", {-5, 0, 5, 100})};
    Metadata meta;
    meta.variables = {{.name = "x", .missing = c.declared}};
    write_spss(t, dir.file("m.sav"), {.metadata = meta});
    const ReadResult r = read_spss(dir.file("m.sav"));
    EXPECT_EQ(missing_states(r.data.columns[0]), c.states);
    EXPECT_EQ(r.data.columns[0].numbers, t.columns[0].numbers);
    EXPECT_EQ(r.metadata.variables[0].missing.size(), c.declared.size());
  }
}

// Texts that fill a column of a width at which ReadStat's reader would cut
// their last byte: the writer widens the column, and they come back whole.
TEST(SpssRoundTrip, LongTextsComeBackWhole) {
  const struct {
    std::size_t bytes;
    bool labelled;  // value labels make the width a multiple of 8
  } cases[] = {
      {300, false},  {758, false},  {1013, false},  {1515, false}, {1523, false},  {2017, false},
      {21675, false}, {22177, false}, {32760, false}, {32766, false}, {2272, true}, {4320, true},
      {32504, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.labelled ? " labelled" : ""));
    TempDir dir;
    std::string text(c.bytes, 'x');
    text.back() = '!';
    Table t;
    t.columns = {txt("t", {"a", text})};
    Metadata meta;
    if (c.labelled) meta.variables = {{.name = "t", .values = {{s("a"), "A"}}}};
    for (const char* name : {"t.sav", "t.zsav"}) {
      write_spss(t, dir.file(name), {.metadata = meta});
      const ReadResult r = read_spss(dir.file(name));
      ASSERT_EQ(r.data.columns[0].strings.size(), 2u);
      EXPECT_EQ(r.data.columns[0].strings[1].size(), c.bytes) << name;
      EXPECT_TRUE(r.data.columns[0].strings[1] == text) << name;
      EXPECT_EQ(r.metadata.variables[0].values.size(), c.labelled ? 1u : 0u) << name;
    }
  }
}

// The short names (of up to 8 bytes) that an SPSS dictionary gives its
// variables, in file order, the segments of texts over 255 bytes included.
// The dictionary of a zsav file is not compressed either. Written on this
// machine, the file is in its byte order.
std::vector<std::string> spss_short_names(const std::string& path) {
  const std::string b = oru_io_test::slurp(path);
  std::vector<std::string> names;
  std::size_t at = 176;  // the file header
  const auto i32 = [&] {
    std::int32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    at += 4;
    return v;
  };
  while (at < b.size()) {
    const std::int32_t record = i32();
    if (record == 2) {  // a variable, or a continuation of a text's 8-byte units
      const std::int32_t width = i32();
      const std::int32_t has_label = i32();
      const std::int32_t missing = i32();
      at += 8;  // print and write formats
      if (width != -1) {
        std::string name = b.substr(at, 8);
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
      }
      at += 8;
      if (has_label) at += (static_cast<std::size_t>(i32()) + 3) / 4 * 4;
      at += 8 * static_cast<std::size_t>(std::abs(missing));
    } else if (record == 3) {  // value labels, then the variables they belong to
      for (std::int32_t n = i32(); n > 0; --n) {
        at += 8;
        at += (static_cast<unsigned char>(b.at(at)) + 8) / 8 * 8;
      }
      (void)i32();
      at += 4 * static_cast<std::size_t>(i32());
    } else if (record == 6) {  // document lines
      at += 80 * static_cast<std::size_t>(i32());
    } else if (record == 7) {
      (void)i32();
      const std::int32_t size = i32();
      at += static_cast<std::size_t>(size) * static_cast<std::size_t>(i32());
    } else {
      EXPECT_EQ(record, 999) << "unknown dictionary record";
      break;
    }
  }
  return names;
}

// SPSS keeps these words for its syntax; no variable may be named by one.
bool spss_reserved_word(const std::string& name) {
  for (const char* w : {"ALL", "AND", "BY", "EQ", "GE", "GT", "LE", "LT", "NE", "NOT", "OR", "TO", "WITH"}) {
    if (name == w) return true;
  }
  return false;
}

// A text over 255 bytes is stored as segments of 255 bytes, each a variable of
// its own with a short name. Tables whose column names look like the short
// names of other columns or of such segments, or whose long names share their
// first 8 bytes, come back with the same columns, and every variable in the
// file has a short name of its own.
TEST(SpssRoundTrip, ShortNamesOfColumnsAndSegmentsNeverCollide) {
  const auto long_text = [](std::size_t bytes) {
    std::string text(bytes, 'x');
    text.back() = '!';
    return txt("", {"a", text});
  };
  const auto named = [](Column c, std::string name) {
    c.name = std::move(name);
    return c;
  };
  const auto number = [](std::string name) { return num(std::move(name), {1, 2}); };
  const auto numbers = [&](int from, int to) {
    std::vector<Column> out;
    for (int k = from; k <= to; ++k) out.push_back(number("v" + std::to_string(k)));
    return out;
  };
  const auto joined = [](std::vector<Column> a, const std::vector<Column>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  struct Case {
    const char* label;
    std::vector<Column> columns;
    Metadata meta = {};
  };
  std::vector<Case> cases;
  cases.push_back({"a1 before a text a of 600 bytes", {number("a1"), named(long_text(600), "a")}});
  cases.push_back({"A1, which differs from a segment's name only in case, after a text a",
                   {named(long_text(600), "a"), number("A1")}});
  {
    std::vector<Column> columns = numbers(1, 20);
    columns[0] = named(long_text(10000), "v1");
    columns[9] = named(long_text(9990), "v10");
    cases.push_back({"v1 to v20, v1 and v10 holding some 10,000 bytes", columns});
  }
  {
    std::vector<Column> columns = joined(numbers(1, 30), {named(long_text(700), "a"), number("A1")});
    columns[1] = named(long_text(9000), "v2");
    columns[2] = named(long_text(20000), "v3");
    columns[0] = named(long_text(300), "v1");
    columns.insert(columns.begin(), named(long_text(32766), "v"));
    cases.push_back({"many long texts beside v1 to v30 and A1", columns});
  }
  cases.push_back({"more than 36 segments in one column", {named(long_text(32766), "abcdefgh")}});
  cases.push_back({"a segment that would be named BY", {named(long_text(9000), "b")}});
  {
    Case c{"long names whose first 8 bytes coincide with another column's",
           {number("abcde1"), named(long_text(600), "abcdefghij"), number("v3_a"), txt("abcdefghxy", {"yes", "no"}),
            named(long_text(1000), "abcdefgh_long"), number("abcdefgh")}};
    c.meta.variables = {{.name = "abcdefghij", .label = "Long", .values = {{s("a"), "A"}}},
                        {.name = "v3_a", .label = "Number", .values = {{i(1), "one"}}, .missing = {{i(2), i(2)}}},
                        {.name = "abcdefghxy",
                         .label = "Short text",
                         .values = {{s("yes"), "Yes"}},
                         .missing = {{s("no"), s("no")}}}};
    cases.push_back(c);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Table t;
    t.columns = c.columns;
    for (const char* name : {"t.sav", "t.zsav"}) {
      SCOPED_TRACE(name);
      TempDir dir;
      write_spss(t, dir.file(name), {.metadata = c.meta});

      std::vector<std::string> shorts = spss_short_names(dir.file(name));
      for (const std::string& n : shorts) {
        EXPECT_TRUE(!n.empty() && n.size() <= 8 && !spss_reserved_word(n)) << "short name '" << n << "'";
      }
      std::sort(shorts.begin(), shorts.end());
      const auto twice = std::adjacent_find(shorts.begin(), shorts.end());
      EXPECT_TRUE(twice == shorts.end()) << "two variables have the short name '" << *twice << "'";

      const ReadResult r = read_spss(dir.file(name));
      std::vector<std::string> got_names;
      std::vector<std::string> want_names;
      for (const Column& col : r.data.columns) got_names.push_back(col.name);
      for (const Column& col : t.columns) want_names.push_back(col.name);
      EXPECT_EQ(got_names, want_names);
      if (got_names != want_names) continue;
      for (std::size_t k = 0; k < t.column_count(); ++k) {
        EXPECT_EQ(r.data.columns[k].numbers, t.columns[k].numbers) << want_names[k];
        EXPECT_TRUE(r.data.columns[k].strings == t.columns[k].strings) << want_names[k];
      }
      for (const Variable& v : c.meta.variables) {
        EXPECT_EQ(variable(r.metadata, v.name).label, v.label);
        EXPECT_EQ(variable(r.metadata, v.name).values, v.values);
        EXPECT_EQ(variable(r.metadata, v.name).missing, v.missing);
      }
    }
  }
}

// The reals of largest magnitude that SPSS does not keep for itself, and the
// infinities, survive as cells, missing-value bounds and value-label codes.
TEST(SpssRoundTrip, LargestRealsItDoesNotReserve) {
  const double inf = std::numeric_limits<double>::infinity();
  const double top = std::nextafter(std::numeric_limits<double>::max(), 0.0);
  const double bottom = std::nextafter(std::nextafter(std::numeric_limits<double>::lowest(), 0.0), 0.0);
  TempDir dir;
  Table t;
  t.columns = {num("x", {top, bottom, inf, -inf, 1.0})};
  Metadata meta;
  meta.variables = {{.name = "x", .values = {{top, "top"}, {bottom, "bottom"}}, .missing = {{i(5), top}}}};
  write_spss(t, dir.file("m.sav"), {.metadata = meta});
  const ReadResult r = read_spss(dir.file("m.sav"));
  EXPECT_EQ(r.data.columns[0].numbers, t.columns[0].numbers);
  EXPECT_EQ(missing_states(r.data.columns[0]), (std::vector<Missing>{kUser, kNone, kNone, kNone, kNone}));
  EXPECT_EQ(r.metadata.variables[0].values, meta.variables[0].values);
  EXPECT_EQ(r.metadata.variables[0].missing, meta.variables[0].missing);
}

// The writer compresses SPSS rows, and the compression stores whole numbers
// from -99 to 151 as one-byte codes, which carry no sign: -0.0 comes back as
// 0.0, as LIMITATIONS.md says.
TEST(SpssRoundTrip, NegativeZeroComesBackAsZero) {
  TempDir dir;
  Table t;
  t.columns = {num("x", {-0.0, -1.0, 0.0})};
  for (const char* name : {"z.sav", "z.zsav"}) {
    SCOPED_TRACE(name);
    write_spss(t, dir.file(name));
    const std::vector<double> got = read_spss(dir.file(name)).data.columns[0].numbers;
    ASSERT_EQ(got, t.columns[0].numbers);  // -0.0 == 0.0
    EXPECT_FALSE(std::signbit(got[0]));
    EXPECT_TRUE(std::signbit(got[1]));
  }
}

// SPSS keeps a display format as a type, a width and decimals of one byte
// each. Every format of a numeric type SPSS knows, with a width from 1 to 255
// and decimals up to 255, comes back on a numeric column with the same three,
// in the form LIMITATIONS.md gives; every other, text formats (A, AHEX) and
// widths of 0 included, is refused before anything is written, naming the
// column and the format in the library's words.
TEST(SpssRoundTrip, DisplayFormatsComeBackOrAreRefused) {
  const std::vector<std::string> known = {
      "A",        "ADATE",  "AHEX", "CCA",   "CCB",  "CCC",    "CCD",    "CCE", "COMMA", "DATE",
      "DATETIME", "DOLLAR", "DOT",  "DTIME", "E",    "EDATE",  "F",      "IB",  "JDATE", "MONTH",
      "MOYR",     "MTIME",  "N",    "P",     "PCT",  "PIB",    "PIBHEX", "PK",  "QYR",   "RB",
      "RBHEX",    "SDATE",  "TIME", "WKDAY", "WKYR", "YMDHMS", "Z",      "f",   "date",  "DateTime"};
  const std::vector<std::string> unknown = {"XYZ", "Q", "BEST", "FF", "DATETIM", "CCF", "YMD", "PD"};
  const std::vector<std::string> widths = {"0", "00", "1", "8", "08", "40", "255", "0255", "256", "999"};
  const std::vector<std::string> decimals = {"", ".0", ".2", ".255", ".00255", ".256", ".1000"};
  // A format's name in upper case, width and decimals: "f8" gives {"F", 8, 0}.
  const auto fields = [](const std::string& f) {
    std::size_t i = 0;
    std::string name;
    while (i < f.size() && std::isalpha(static_cast<unsigned char>(f[i]))) {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(f[i++])));
    }
    const std::size_t dot = f.find('.');
    const int width = i < f.size() && f[i] != '.' ? std::atoi(f.c_str() + i) : 0;
    const int places = dot == std::string::npos ? 0 : std::atoi(f.c_str() + dot + 1);
    return std::make_tuple(name, width, places);
  };

  TempDir dir;
  Table kept;
  for (const std::vector<std::string>* names : {&known, &unknown}) {
    for (const std::string& name : *names) {
      for (const std::string& width : widths) {
        for (const std::string& places : decimals) {
          const std::string format = name + width + places;
          const auto [upper, w, d] = fields(format);
          const bool text_format = upper == "A" || upper == "AHEX";  // for text columns only
          if (names == &known && !text_format && w >= 1 && w <= 255 && d <= 255) {
            Column c = num("c" + std::to_string(kept.columns.size()), {1.5});
            c.format = format;
            kept.columns.push_back(std::move(c));
            continue;
          }
          SCOPED_TRACE(format);
          Column c = num("x", {1.5});
          c.format = format;
          Table t;
          t.columns = {std::move(c)};
          std::string message;
          EXPECT_EQ(oru_io_test::error_kind([&] { write_spss(t, dir.file("refused.sav")); }, &message),
                    ErrorKind::InvalidArgument);
          EXPECT_NE(message.find("': column 'x': the format '" + format + "' "), std::string::npos) << message;
          EXPECT_EQ(message.find("A provided"), std::string::npos) << message;
        }
      }
    }
  }
  EXPECT_TRUE(dir.entries().empty());
  ASSERT_FALSE(kept.columns.empty());
  // The form a format comes back in: the name in upper case, no leading
  // zeros, and decimals on F always and on other formats when they are not 0.
  const auto plain = [&](const std::string& f) {
    const auto [upper, w, d] = fields(f);
    std::string out = upper + std::to_string(w);
    if (upper == "F" || d != 0) out += "." + std::to_string(d);
    return out;
  };
  EXPECT_EQ(plain("f8"), "F8.0");
  EXPECT_EQ(plain("COMMA10.0"), "COMMA10");
  EXPECT_EQ(plain("F08.002"), "F8.2");
  EXPECT_EQ(plain("date011.0"), "DATE11");
  for (const char* name : {"f.sav", "f.zsav"}) {
    SCOPED_TRACE(name);
    write_spss(kept, dir.file(name));
    const ReadResult r = read_spss(dir.file(name));
    ASSERT_EQ(r.data.column_count(), kept.columns.size());
    for (std::size_t k = 0; k < kept.columns.size(); ++k) {
      EXPECT_EQ(r.data.columns[k].format, plain(kept.columns[k].format)) << "written as " << kept.columns[k].format;
    }
  }
}

// ---- SAS ----

TEST(SasRoundTrip, XportKeepsBlankRowsBeforeTheLast) {
  const struct {
    const char* label;
    std::vector<Column> columns;
  } cases[] = {
      {"blank first row", {txt("t", {"", "a"})}},
      {"blank middle rows", {txt("t", {"a", "", " ", "b"})}},
      {"blank text beside a number", {txt("t", {"a", ""}), num("x", {1, 0})}},
      {"missing number", {txt("t", {"a", ""}), num("x", {1, kNaN})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* format : {"xpt", "xpt5"}) {
      TempDir dir;
      Table t;
      t.columns = c.columns;
      write_sas(t, dir.file("b.xpt"), {.format = format});
      EXPECT_EQ(read_sas(dir.file("b.xpt")).data.row_count(), t.row_count()) << format;
    }
  }
}


TEST(SasRoundTrip, TaggedMissingLabelsAndFormats) {
  struct Case {
    const char* file;
    std::optional<std::string> format;
    const char* read_format;
    int version;
  };
  const Case cases[] = {
      {"t.sas7bdat", std::nullopt, "sas7bdat", 9}, {"t.xpt", std::nullopt, "xport", 8},
      {"t.XPT", std::nullopt, "xport", 8},         {"t.dat", "xport5", "xport", 5},
      {"t.bin", "SAS7BDAT", "sas7bdat", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const std::string path = dir.file(c.file);
    Table t;
    // XPORT stores IBM reals (about 1e-78 to 7e75), so no value here is smaller.
    Column weight = num("WEIGHT", {1.5, kNaN, kNaN, kNaN, -2.25, 1e-60}, StorageType::Double,
                        {kNone, kSystem, tagged('A'), tagged('_'), kNone, kNone});
    weight.format = "BEST12.";
    Column name = txt("NAME", {"Smith", "Müller", "", "東京", "Li", "Ng"});
    name.format = "$CHAR12.";
    Column code = num("CODE", {1, 2, 3, 1, 2, 3}, StorageType::Int8);
    code.format = "%8.0g";  // Stata's, left out
    t.columns = {num("ID", {1, 2, 3, 4, 5, 6}), weight, name, code};
    Metadata meta;
    meta.variables = {{.name = "WEIGHT", .label = "Design weight"},
                      {.name = "CODE", .label = "Code", .values = {{i(1), "one"}}}};
    write_sas(t, path, {.metadata = meta, .format = c.format, .file_label = "Essai"});

    const ReadResult r = read_sas(path);
    EXPECT_EQ(r.file_info.format, c.read_format);
    EXPECT_EQ(r.file_info.format_version, c.version);
    EXPECT_EQ(r.file_info.file_label, "Essai");
    ASSERT_EQ(r.data.column_count(), 4u);
    EXPECT_EQ(column(r.data, "ID").numbers, t.columns[0].numbers);
    const Column& got_weight = column(r.data, "WEIGHT");
    expect_same_numbers(got_weight, weight, false);
    EXPECT_EQ(missing_states(got_weight), missing_states(weight));
    EXPECT_EQ(got_weight.format.substr(0, 6), "BEST12");
    EXPECT_EQ(column(r.data, "NAME").strings, name.strings);
    EXPECT_EQ(column(r.data, "CODE").type, StorageType::Double);
    EXPECT_EQ(column(r.data, "CODE").numbers, code.numbers);
    EXPECT_EQ(column(r.data, "CODE").format, "");
    EXPECT_EQ(variable(r.metadata, "WEIGHT").label, "Design weight");
    EXPECT_EQ(variable(r.metadata, "CODE").label, "Code");
    // SAS data files hold no value labels.
    for (const Variable& v : r.metadata.variables) EXPECT_TRUE(v.values.empty()) << v.name;
  }
}

// XPORT keeps a display format as its name, width and decimals: the reader
// gives back what was written in that form, the period after the width
// included, as sas7bdat files do; what else comes back is in LIMITATIONS.md.
TEST(SasRoundTrip, XportGivesBackTheFormatsWritten) {
  struct Case {
    const char* written;
    const char* xpt;         // read back from version 8
    const char* xpt5;        // and from version 5; nullptr: a name too long for it
  };
  const Case cases[] = {
      {"DATE9.", "DATE9.", "DATE9."},
      {"TIME8.", "TIME8.", "TIME8."},
      {"DATETIME20.", "DATETIME20.", "DATETIME20."},
      {"YYMMDD10.", "YYMMDD10.", "YYMMDD10."},
      {"DATE.", "DATE.", "DATE."},
      {"BEST12.", "BEST12.", "BEST12."},
      {"BEST.", "BEST.", "BEST."},
      {"date9.", "date9.", "date9."},
      {"E8601DT19.3", "E8601DT19.3", "E8601DT19.3"},
      {"COMMA12.2", "COMMA12.2", "COMMA12.2"},
      {"F8.2", "F8.2", "F8.2"},
      {"8.2", "8.2", "8.2"},
      {"8.", "8.", "8."},
      {".2", ".2", ".2"},
      {"_.", "_.", "_."},
      {"$CHAR10.", "$CHAR10.", "$CHAR10."},
      {"$CHAR.", "$CHAR.", "$CHAR."},
      {"$10.", "$10.", "$10."},
      {"$.", "$.", "$."},
      // the same fields as another form: that form comes back
      {"DATE9", "DATE9.", "DATE9."},
      {"BEST12", "BEST12.", "BEST12."},
      {"8", "8.", "8."},
      {"$CHAR10", "$CHAR10.", "$CHAR10."},
      {"F8.0", "F8.", "F8."},
      {"DATE09.", "DATE9.", "DATE9."},
      {"$0.", "$.", "$."},
      {".", "", ""},
      {"0", "", ""},
      {"00", "", ""},
      {"0.0", "", ""},
      // names of more than 8 bytes: version 8 keeps the text as written
      {"ABCDEFGHI9.0", "ABCDEFGHI9.0", nullptr},
      {"$ABCDEFGH9.", "$ABCDEFGH9.", nullptr},
      {"ABCDEFGHI9", "ABCDEFGHI9.", nullptr},
  };
  for (const char* format : {"sas7bdat", "xpt", "xpt5"}) {
    SCOPED_TRACE(format);
    const std::string name(format);
    Table t;
    std::vector<const Case*> written;
    for (const Case& c : cases) {
      if (name == "xpt5" && !c.xpt5) continue;
      const std::string column_name = "c" + std::to_string(written.size());
      Column col = c.written[0] == '$' ? txt(column_name, {"a"}) : num(column_name, {1});
      col.format = c.written;
      t.columns.push_back(std::move(col));
      written.push_back(&c);
    }
    TempDir dir;
    const std::string path = dir.file(name == "sas7bdat" ? "f.sas7bdat" : "f.xpt");
    write_sas(t, path, {.format = format});
    const ReadResult r = read_sas(path);
    ASSERT_EQ(r.data.column_count(), written.size());
    for (std::size_t k = 0; k < written.size(); ++k) {
      const Case& c = *written[k];
      const char* expected = name == "sas7bdat" ? c.written : name == "xpt" ? c.xpt : c.xpt5;
      EXPECT_EQ(r.data.columns[k].format, expected) << "written as " << c.written;
    }
  }
}

// ---- every format ----

struct FormatCase {
  const char* file;
  void (*write)(const Table&, const std::string&);
  ReadResult (*read)(const std::string&, const ReadOptions&);
};

const FormatCase kFormats[] = {
    {"e.dta", [](const Table& t, const std::string& p) { write_stata(t, p); }, read_stata},
    {"e.sav", [](const Table& t, const std::string& p) { write_spss(t, p); }, read_spss},
    {"e.zsav", [](const Table& t, const std::string& p) { write_spss(t, p); }, read_spss},
    {"e.sas7bdat", [](const Table& t, const std::string& p) { write_sas(t, p); }, read_sas},
    {"e.xpt", [](const Table& t, const std::string& p) { write_sas(t, p); }, read_sas},
};

TEST(EveryFormat, EmptyTables) {
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.file);
    TempDir dir;
    Table t;
    t.columns = {num("x", {}), txt("s", {})};
    f.write(t, dir.file(f.file));
    const ReadResult r = f.read(dir.file(f.file), {});
    ASSERT_EQ(r.data.column_count(), 2u);
    EXPECT_EQ(r.data.row_count(), 0u);
    EXPECT_TRUE(r.data.columns[0].is_numeric());
    EXPECT_FALSE(r.data.columns[1].is_numeric());
    EXPECT_EQ(r.file_info.row_count, 0);

    // A table without columns: Stata takes it, the others have no such file.
    const Table none;
    if (std::string(f.file).ends_with(".dta")) {
      f.write(none, dir.file(f.file));
      EXPECT_EQ(f.read(dir.file(f.file), {}).data.column_count(), 0u);
    } else {
      EXPECT_EQ(oru_io_test::error_kind([&] { f.write(none, dir.file(f.file)); }), ErrorKind::Unsupported);
    }
  }
}

TEST(EveryFormat, RowOffsetAndLimit) {
  Table t;
  std::vector<double> ids;
  std::vector<std::string> texts;
  for (int k = 0; k < 10; ++k) {
    ids.push_back(k);
    texts.push_back("row " + std::to_string(k));
  }
  t.columns = {num("id", ids), txt("s", texts)};
  struct Window {
    std::size_t offset;
    std::optional<std::size_t> limit;
    std::vector<double> expected;
  };
  const Window windows[] = {
      {0, std::nullopt, ids}, {3, 4, {3, 4, 5, 6}}, {8, 5, {8, 9}}, {0, 0, {}}, {0, 1, {0}},
      {10, std::nullopt, {}}, {25, 3, {}},
  };
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.file);
    TempDir dir;
    f.write(t, dir.file(f.file));
    for (const Window& w : windows) {
      SCOPED_TRACE("offset " + std::to_string(w.offset));
      const ReadResult r = f.read(dir.file(f.file), {.row_offset = w.offset, .row_limit = w.limit});
      ASSERT_EQ(r.data.column_count(), 2u);
      EXPECT_EQ(r.data.columns[0].numbers, w.expected);
      ASSERT_EQ(r.data.columns[1].strings.size(), w.expected.size());
      if (!w.expected.empty()) {
        EXPECT_EQ(r.data.columns[1].strings.front(), "row " + std::to_string(static_cast<int>(w.expected[0])));
      }
      EXPECT_EQ(r.file_info.row_count, static_cast<std::int64_t>(w.expected.size()));
    }
  }
}

TEST(EveryFormat, RewritingWhatWasRead) {
  // A file read from one format and written to another keeps its values and
  // variable labels; formats and labels the target cannot hold are left out.
  const ReadResult spss = read_spss(oru_io_test::fixture("pspp_labels.sav"));
  const ReadResult stata = read_stata(oru_io_test::fixture("pandas_labels.dta"));
  TempDir dir;

  write_spss(stata.data, dir.file("from_stata.sav"), {.metadata = stata.metadata});
  const ReadResult a = read_spss(dir.file("from_stata.sav"));
  EXPECT_EQ(column(a.data, "city").strings, column(stata.data, "city").strings);
  EXPECT_EQ(numbers_or(column(a.data, "income"), kGap), numbers_or(column(stata.data, "income"), kGap));
  EXPECT_EQ(variable(a.metadata, "region").values, variable(stata.metadata, "region").values);

  VarLabels var_labels;
  ValueLabelsByColumn value_labels;
  for (const Variable& v : spss.metadata.variables) {
    if (!v.label.empty()) var_labels.emplace_back(v.name, v.label);
    // Stata labels integers only: "score" has the code 1.5 and "answer" text codes.
    if (v.name == "sex") value_labels.emplace_back(v.name, v.values);
  }
  write_stata(spss.data, dir.file("from_spss.dta"), {.var_labels = var_labels, .value_labels = value_labels});
  const ReadResult b = read_stata(dir.file("from_spss.dta"));
  // SPSS user-missing cells keep their values: Stata cannot declare them missing.
  EXPECT_EQ(numbers_or(column(b.data, "score"), kGap), (std::vector<double>{12.5, 99, -3, kGap, 150.25}));
  EXPECT_EQ(missing_states(column(b.data, "score")), (std::vector<Missing>{kNone, kNone, kNone, kSystem, kNone}));
  EXPECT_EQ(column(b.data, "answer").strings, column(spss.data, "answer").strings);
  EXPECT_EQ(variable(b.metadata, "sex").values, variable(spss.metadata, "sex").values);
  EXPECT_EQ(variable(b.metadata, "score").label, "Test score (Ø)");

  Metadata sas_meta = spss.metadata;
  for (Variable& v : sas_meta.variables) v.missing.clear();
  write_sas(spss.data, dir.file("from_spss.sas7bdat"), {.metadata = sas_meta});
  const ReadResult c = read_sas(dir.file("from_spss.sas7bdat"));
  EXPECT_EQ(column(c.data, "town").strings, column(spss.data, "town").strings);
  EXPECT_EQ(column(c.data, "sex").format, "F1.0");
  EXPECT_EQ(variable(c.metadata, "sex").label, "Sex of respondent");
}

}  // namespace
