// Files written by other programs: pandas (Stata), GNU PSPP (SPSS), a
// hand-made SAS transport file and a crafted Stata file (see tests/data/oru_io
// for the scripts).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "oru_io/oru_io.hpp"
#include "support.hpp"

namespace {

using namespace oru_io;
using oru_io_test::column;
using oru_io_test::fixture;
using oru_io_test::kNone;
using oru_io_test::kSystem;
using oru_io_test::kUser;
using oru_io_test::missing_states;
using oru_io_test::numbers_or;
using oru_io_test::tagged;
using oru_io_test::variable;

using oru_io_test::kGap;

// Checks one read from the outside in: table shape first, then each column's type, numbers and
// missing states, then labels, then file facts. A wrong column count ends the test at once,
// because the lookups by name that follow depend on the columns being there.
TEST(Fixtures, StataFromPandas) {
  const ReadResult r = read_stata(fixture("pandas_labels.dta"));
  const Table& t = r.data;
  ASSERT_EQ(t.column_count(), 6u);
  EXPECT_EQ(t.row_count(), 4u);

  struct Expect {
    const char* name;
    StorageType type;
    // The placeholder has to equal itself, because it is compared with == both inside the vectors
    // and row by row. A NaN would fail both checks.
    std::vector<double> numbers;  // kGap where missing
  };
  // The values are picked to need their storage type: -300 does not fit in 8 bits, 2000000000 does
  // not fit in 16. The Float entries 0.5, -1.25 and 3.0 are exact in binary, so they can be
  // compared without a tolerance.
  const Expect numeric[] = {
      {"region", StorageType::Int8, {1, 2, 3, 1}},
      {"count16", StorageType::Int16, {-300, 0, 1200, 32000}},
      {"count32", StorageType::Int32, {-100000, 0, 7, 2000000000}},
      {"ratio", StorageType::Float, {0.5, kGap, -1.25, 3.0}},
      {"income", StorageType::Double, {1234.5, 0.1, kGap, -7.25}},
  };
  for (const Expect& e : numeric) {
    // The same checks run for several columns, so the trace names the one that failed.
    SCOPED_TRACE(e.name);
    const Column& c = column(t, e.name);
    EXPECT_EQ(c.type, e.type);
    EXPECT_EQ(numbers_or(c, kGap), e.numbers);
    for (std::size_t i = 0; i < e.numbers.size(); ++i) {
      // The states are derived from the same list as the numbers. For "ratio", row 1 holds kGap
      // and must be kSystem, while rows 0, 2 and 3 must be kNone.
      EXPECT_EQ(c.missing_at(i), e.numbers[i] == kGap ? kSystem : kNone) << "row " << i;
    }
  }
  const Column& city = column(t, "city");
  EXPECT_EQ(city.type, StorageType::String);
  // Strings are compared byte for byte, so the reader has to deliver the encoding of these
  // literals. The empty text in row 2 must come back as an empty string.
  EXPECT_EQ(city.strings, (std::vector<std::string>{"Zürich", "São Paulo", "", "東京"}));

  EXPECT_EQ(variable(r.metadata, "region").label, "Region of residence");
  EXPECT_EQ(variable(r.metadata, "income").label, "Monthly income (€)");
  // A variable without a label yields an empty string, not its own name.
  EXPECT_EQ(variable(r.metadata, "count16").label, "");
  EXPECT_EQ(variable(r.metadata, "region").values,
            (ValueLabels{{std::int64_t{1}, "North"}, {std::int64_t{2}, "South"}, {std::int64_t{3}, "Östlich"}}));
  EXPECT_TRUE(variable(r.metadata, "income").values.empty());

  EXPECT_EQ(r.file_info.format, "dta");
  EXPECT_EQ(r.file_info.format_version, 118);
  EXPECT_EQ(r.file_info.file_label, "Fixture written by pandas");
  EXPECT_EQ(r.file_info.row_count, 4);
  EXPECT_EQ(r.file_info.variable_count, 6);
  // Only the presence of a time is checked, not its value.
  EXPECT_NE(r.file_info.creation_time, 0);
}

TEST(Fixtures, SpssFromPspp) {
  // Both files must give the same table and metadata; only the reported format differs. A failed
  // ASSERT leaves the whole test, so trouble in the first file also skips the second.
  for (const char* name : {"pspp_labels.sav", "pspp_labels.zsav"}) {
    SCOPED_TRACE(name);
    const ReadResult r = read_spss(fixture(name));
    const Table& t = r.data;
    ASSERT_EQ(t.column_count(), 5u);
    ASSERT_EQ(t.row_count(), 5u);

    EXPECT_EQ(column(t, "id").numbers, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(column(t, "sex").numbers, (std::vector<double>{1, 2, 9, 1, 2}));
    // Row 2 keeps its 9 in the numbers above and is marked only here, so code that reads the
    // numbers alone would count it as an answer.
    EXPECT_EQ(missing_states(column(t, "sex")), (std::vector<Missing>{kNone, kNone, kUser, kNone, kNone}));
    // 99 and -3 are declared missing and keep their values; row 3 is system-missing.
    EXPECT_EQ(numbers_or(column(t, "score"), kGap), (std::vector<double>{12.5, 99, -3, kGap, 150.25}));
    EXPECT_EQ(missing_states(column(t, "score")), (std::vector<Missing>{kNone, kUser, kUser, kSystem, kNone}));
    EXPECT_EQ(column(t, "answer").strings, (std::vector<std::string>{"yes", "no", "maybe", "dk", "no"}));
    EXPECT_EQ(missing_states(column(t, "answer")), (std::vector<Missing>{kNone, kNone, kUser, kUser, kNone}));
    // SPSS pads text with blanks to the declared width, 12 for this column, so equality here also
    // shows that the padding is gone.
    EXPECT_EQ(column(t, "town").strings, (std::vector<std::string>{"Köln", "Malmö", "Århus", "Zürich", "Lyon"}));
    // SPSS numerics are stored as doubles, so even the whole numbers in "id" are expected as
    // Double and are not narrowed.
    for (const Column& c : t.columns)
      EXPECT_EQ(c.type, c.name == "answer" || c.name == "town" ? StorageType::String : StorageType::Double);

    EXPECT_EQ(column(t, "sex").format, "F1.0");
    EXPECT_EQ(column(t, "sex").measure, Measure::Nominal);
    EXPECT_EQ(column(t, "score").measure, Measure::Scale);
    EXPECT_EQ(column(t, "town").format, "A12");

    const Metadata& m = r.metadata;
    EXPECT_EQ(variable(m, "sex").label, "Sex of respondent");
    EXPECT_EQ(variable(m, "score").label, "Test score (Ø)");
    EXPECT_EQ(variable(m, "town").label, "");
    EXPECT_EQ(variable(m, "sex").values,
              (ValueLabels{{std::int64_t{1}, "Male"}, {std::int64_t{2}, "Female"}, {std::int64_t{9}, "No answer"}}));
    // A whole-number key arrives as an integer and a fractional one as a double: 99 is
    // std::int64_t, 1.5 stays as it is.
    EXPECT_EQ(variable(m, "score").values, (ValueLabels{{1.5, "One and a half"}, {std::int64_t{99}, "Not taken"}}));
    EXPECT_EQ(variable(m, "answer").values, (ValueLabels{{std::string("no"), "Nö"}, {std::string("yes"), "Yes"}}));
    // A single missing value is kept as a range whose two ends are equal.
    EXPECT_EQ(variable(m, "sex").missing, (std::vector<MissingRange>{{std::int64_t{9}, std::int64_t{9}}}));
    // These ranges explain the states of "score": -3 lies within -9 to -1, and 99 matches the
    // one-value range. The order in the vector counts, with the range before the single value.
    EXPECT_EQ(variable(m, "score").missing,
              (std::vector<MissingRange>{{std::int64_t{-9}, std::int64_t{-1}}, {std::int64_t{99}, std::int64_t{99}}}));
    EXPECT_EQ(variable(m, "answer").missing, (std::vector<MissingRange>{{std::string("dk"), std::string("dk")},
                                                                        {std::string("maybe"), std::string("maybe")}}));

    EXPECT_EQ(r.file_info.format, std::string(name).ends_with(".zsav") ? "zsav" : "sav");
    EXPECT_EQ(r.file_info.file_label, "Fixture written by PSPP");
    EXPECT_EQ(r.file_info.encoding, "UTF-8");
    EXPECT_EQ(r.file_info.row_count, 5);
  }
}

TEST(Fixtures, SasTransportMadeByHand) {
  // The file's texts are Windows-1252 and XPORT does not say so.
  std::string message;
  // The first read names no encoding and must fail instead of returning garbled text. The lambda
  // drops the result because only the error kind and the message matter.
  EXPECT_EQ(oru_io_test::error_kind([] { (void)read_sas(fixture("handmade_v5.xpt")); }, &message),
            ErrorKind::ParseFailed);
  // The message has to mention the encoding, so that a caller learns which option to set.
  EXPECT_NE(message.find("encoding"), std::string::npos) << message;

  const ReadResult r = read_sas(fixture("handmade_v5.xpt"), {.encoding = "WINDOWS-1252"});
  const Table& t = r.data;
  ASSERT_EQ(t.column_count(), 4u);
  ASSERT_EQ(t.row_count(), 5u);
  EXPECT_EQ(column(t, "ID").numbers, (std::vector<double>{1, 2, 3, 4, 5}));
  const Column& weight = column(t, "WEIGHT");
  // The elements are indexed directly below, so a wrong size must stop the test first.
  ASSERT_EQ(weight.numbers.size(), 5u);
  EXPECT_EQ(weight.numbers[0], 1.5);
  EXPECT_EQ(weight.numbers[1], 1234.0625);
  // 0.1 has no exact base-16 form, unlike 1.5, 1234.0625 and -2.0, which are compared exactly.
  // Doubles near 0.1 lie about 1.4e-17 apart, so the tolerance allows only a few steps.
  EXPECT_NEAR(weight.numbers[2], 0.1, 1e-16);  // IBM reals carry 53 to 56 bits
  EXPECT_EQ(weight.numbers[3], -2.0);
  EXPECT_NEAR(weight.numbers[4], 1e-5, 1e-20);
  EXPECT_EQ(weight.format, "BEST12.");  // the record keeps BEST, 12 and 0 decimals
  EXPECT_EQ(column(t, "NAME").strings, (std::vector<std::string>{"Smith", "Müller", "", "Li", "Okafor"}));
  EXPECT_EQ(column(t, "NAME").type, StorageType::String);
  const Column& score = column(t, "SCORE");
  EXPECT_EQ(numbers_or(score, kGap), (std::vector<double>{12.25, kGap, kGap, kGap, -0.5}));
  // Rows 1 to 3 look alike in the numbers, all kGap. Only the state separates the plain missing
  // value from those tagged A and _.
  EXPECT_EQ(missing_states(score), (std::vector<Missing>{kNone, kSystem, tagged('A'), tagged('_'), kNone}));
  EXPECT_EQ(score.format, "F8.2");

  EXPECT_EQ(variable(r.metadata, "ID").label, "Respondent id");
  EXPECT_EQ(variable(r.metadata, "NAME").label, "Family name");
  EXPECT_EQ(variable(r.metadata, "SCORE").label, "");
  for (const Variable& v : r.metadata.variables) {
    EXPECT_TRUE(v.values.empty());
    EXPECT_TRUE(v.label_set.empty());  // the format name is no label set
  }
  EXPECT_EQ(r.file_info.format, "xport");
  EXPECT_EQ(r.file_info.format_version, 5);
  EXPECT_EQ(r.file_info.table_name, "HANDMADE");
  EXPECT_EQ(r.file_info.file_label, "Hand-made transport file");
  EXPECT_EQ(r.file_info.row_count, 5);
}

// Value-label names fill their 33-byte fields to the last byte, with no zero
// byte to end them: each is read within its own field, neither from the next
// variable's nor from past the end of the list (which a sanitizer build catches).
TEST(Fixtures, StataValueLabelNamesWithoutTheirEndingZero) {
  const ReadResult r = read_stata(fixture("unterminated_label_names.dta"));
  ASSERT_EQ(r.metadata.variables.size(), 2u);
  // The expected length is the full field width. Reading on into the next field would add B
  // characters, and stopping a byte early would give 32.
  EXPECT_EQ(variable(r.metadata, "first").label_set, std::string(33, 'A'));
  EXPECT_EQ(variable(r.metadata, "last").label_set, std::string(33, 'B'));
  // A variable can name a label set and still have no value labels; the name is kept all the same.
  for (const Variable& v : r.metadata.variables) EXPECT_TRUE(v.values.empty());
  EXPECT_EQ(column(r.data, "first").numbers, (std::vector<double>{1.5, -4.0}));
  EXPECT_EQ(column(r.data, "last").numbers, (std::vector<double>{2, 7}));
  EXPECT_EQ(column(r.data, "last").type, StorageType::Int8);
  EXPECT_EQ(r.file_info.format_version, 114);
}

}  // namespace
