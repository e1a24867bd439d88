// SAS, SPSS and Stata files through the public file functions: round trips
// with labels, files written by other programs, sample constructors, options
// and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "fixture.hpp"
#include "oru/core/constants.hpp"
#include "io/base.hpp"
#include "oru/io/io.hpp"
#include "oru_io/error.hpp"

namespace oru::io_test {
namespace {

using questionnaire::Label;
using questionnaire::ValueLabels;

// Each test works in a folder that IoTest makes afresh, calls the public readers and writers on
// small samples, and judges them by reading the file back, by the IoError thrown or by the
// captured log records. Labels are put on samples through the library's internals, while the
// stored files are checked through the label-returning readers or the sample constructors. One
// table of formats drives a single round trip body over SPSS, Stata and SAS, and the failure tests
// loop over tables of cases, with SCOPED_TRACE naming the case that broke. Log records pile up
// during a test, so a test that counts them after several calls clears the log in between.
class Labelled : public IoTest {};

/// id, sex codes, a score with a null and a town with a null.
DataFrame people() {
  std::vector<Series> s;
  // The integers go in as Int64, which the formats do not hand back as such; tests that compare
  // types must expect the narrower or floating type of the file.
  s.emplace_back("id", Column::from_int64({1, 2, 3, 4}));
  // Code 9 is an ordinary value here, not a null: the round trips expect the number 9 back.
  s.emplace_back("sex", Column::from_int64({1, 2, 9, 1}));
  // The two nulls sit in different rows, score in row 1 and town in row 2, so the tests can tell
  // how a missing number and a missing text fare separately.
  s.emplace_back("score", Column::from_optional_doubles({12.5, std::nullopt, -3.0, 150.25}));
  s.emplace_back("town", Column::from_optional_strings({"Köln", "Malmö", std::nullopt, "Lyon"}));
  return DataFrame(std::move(s));
}

// Names every code that occurs in the sex column of people(). The same object serves as input and
// as expected result, so an edit here moves both sides of those comparisons.
const ValueLabels kSexCodes{{1, "Male"}, {2, "Female"}, {9, "No answer"}};

/// people() stratified by sex, with labels for two columns and for a name
/// that is no column.
Sample labelled_people() {
  // Stratifying makes the stored table hold an internal key column beside the visible ones.
  // Without the stratum, the round trip could not show that writers leave such columns out.
  Sample s(people(), Design(DesignFields{.stratum = "sex"}));
  // Three different cases: a text with value labels, a text alone with a non-ASCII letter, and a
  // label whose name matches no column, which writers have to pass over instead of failing.
  oru::detail::internals(s)._set_labels(LabelMap{{"sex", Label("Sex of respondent", kSexCodes)},
                                                 {"score", Label("Test score (Ø)")},
                                                 {"gone", Label("Not a column", ValueLabels{{1, "x"}})}});
  return s;
}

// One row of the format table. The extension in `file` is part of the test: both SAS rows make
// identical calls, so only the path can decide between sas7bdat and XPORT.
struct LabelledFormat {
  const char* name;
  const char* file;
  std::function<void(const Sample&, const fs::path&)> write;
  std::function<engine::io::LabelledRead(const fs::path&)> read;
  bool value_labels;  // whether the format keeps them
};

// The rows mix the names write_spss and write_sav on purpose of coverage: either one must produce
// a file that the same SPSS reader understands.
std::vector<LabelledFormat> labelled_formats() {
  return {
      {"spss sav", "people.sav", [](const Sample& s, const fs::path& p) { write_spss(s, p); },
       [](const fs::path& p) { return io::read_spss_with_labels(p); }, true},
      {"spss zsav", "people.zsav", [](const Sample& s, const fs::path& p) { write_sav(s, p); },
       [](const fs::path& p) { return io::read_spss_with_labels(p); }, true},
      {"stata", "people.dta", [](const Sample& s, const fs::path& p) { write_stata(s, p); },
       [](const fs::path& p) { return io::read_stata_with_labels(p); }, true},
      {"sas7bdat", "people.sas7bdat", [](const Sample& s, const fs::path& p) { write_sas(s, p); },
       [](const fs::path& p) { return io::read_sas_with_labels(p); }, false},
      {"xport", "people.xpt", [](const Sample& s, const fs::path& p) { write_sas(s, p); },
       [](const fs::path& p) { return io::read_sas_with_labels(p); }, false},
  };
}

TEST_F(Labelled, RoundTripsKeepValuesAndLabelsAndLeaveOutKeyColumns) {
  const Sample s = labelled_people();
  // The name of the internal key column, fetched through the internals because it is not among the
  // names given to people(). The last check of the loop uses it.
  const std::string key = *oru::detail::internals(s)._internal_design().stratum;
  for (const LabelledFormat& f : labelled_formats()) {
    SCOPED_TRACE(f.name);
    const fs::path p = path(f.file);
    f.write(s, p);
    const engine::io::LabelledRead back = f.read(p);
    const DataFrame& df = back.data;
    // The row index is written like any other column and comes first; the key column must not show
    // up. This is an ASSERT because the lookups by name below depend on these columns.
    ASSERT_EQ(df.columns(), (std::vector<std::string>{std::string(ORU_ROW_INDEX), "id", "sex", "score", "town"}));
    // Compared as doubles because the numeric type depends on the format: SPSS cells come back as
    // doubles, while the Stata test below gets Int32 for the same ids.
    EXPECT_EQ(df.column("id").to_doubles(), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(df.column("sex").to_doubles(), (std::vector<double>{1, 2, 9, 1}));
    const frame::Column& score = df.column("score").column();
    EXPECT_EQ(score.value(0), Value(12.5));
    // A missing number stays a null in all five formats, in contrast to the missing town below.
    EXPECT_TRUE(score.is_null(1));
    EXPECT_EQ(score.value(3), Value(150.25));
    // No format here but SPSS has missing texts, and none declares them: a
    // missing text comes back empty.
    EXPECT_EQ(df.column("town").to_values(), (std::vector<Value>{Value("Köln"), Value("Malmö"), Value(""),
                                                                 Value("Lyon")}));

    // Every variable of the file has a Label; the label of a name that is no
    // column was not written.
    EXPECT_EQ(back.labels.keys(), df.columns());
    EXPECT_EQ(back.labels.at("sex").label(), "Sex of respondent");
    // Both SAS formats keep the text of a label but not its codes, so for them the label must come
    // back with no categories at all.
    if (f.value_labels) {
      EXPECT_EQ(back.labels.at("sex").categories(), kSexCodes);
    } else {
      EXPECT_FALSE(back.labels.at("sex").categories());
    }
    EXPECT_EQ(back.labels.at("score"), Label("Test score (Ø)"));
    // town was given no label, yet it has an entry in the map that was read, so callers can look
    // up any column of the file.
    EXPECT_EQ(back.labels.at("town"), Label(""));
    EXPECT_FALSE(back.labels.contains(key));
  }
}

TEST_F(Labelled, StataKeepsIntegerTypesAndTaggedCodes) {
  Sample s(people());
  // The key ".a" is a text, but it is also Stata's notation for an extended missing value, and
  // those may carry labels. Other text codes are refused: the Failures test tries "Köln" and gets
  // an error.
  oru::detail::internals(s)._set_labels(
      LabelMap{{"sex", Label("", ValueLabels{{1, "Male"}, {2, "Female"}, {".a", "Refused"}})}});
  // Version 13 means the Stata release, whose files have format number 117; that number is what
  // the file information reports below.
  write_dta(s, path("p.dta"), {.version = 13});
  const engine::io::LabelledRead back = io::read_stata_with_labels(path("p.dta"));
  EXPECT_EQ(back.file_info.format_version, 117);
  // The ids went in as Int64. Stata's widest integer type has 32 bits and the values 1 to 4 fit,
  // so they stay integers and do not turn into doubles.
  EXPECT_EQ(back.data.column("id").dtype(), DataType::Int32());
  EXPECT_EQ(back.data.column("score").dtype(), DataType::Float64());
  const auto& codes = back.labels.at("sex").categories();
  // Stops the test before the pointer-like access below when no codes came back.
  ASSERT_TRUE(codes);
  EXPECT_EQ(codes->keys(), (std::vector<Category>{1, 2, ".a"}));
  // The integer code must still be of kind Int, although a text code shares the same set of
  // labels.
  EXPECT_EQ(codes->keys()[0].kind(), Category::Kind::Int);
  EXPECT_EQ(back.labels.at("sex").label(), "");
}

TEST_F(Labelled, FilesWrittenByOtherPrograms) {
  // Stata, from pandas.
  const engine::io::LabelledRead dta = io::read_stata_with_labels(fixture("pandas_labels.dta"));
  // The file holds no sample, so no row index is among its columns, unlike the files written by
  // the tests above.
  EXPECT_EQ(dta.data.columns(), (std::vector<std::string>{"region", "count16", "count32", "ratio", "income", "city"}));
  // Types follow the storage type of each variable in the file: Stata's byte, int, long and float
  // give Int8, Int16, Int32 and Float32, with no widening.
  EXPECT_EQ(dta.data.column("region").dtype(), DataType::Int8());
  EXPECT_EQ(dta.data.column("count16").dtype(), DataType::Int16());
  EXPECT_EQ(dta.data.column("count32").dtype(), DataType::Int32());
  EXPECT_EQ(dta.data.column("ratio").dtype(), DataType::Float32());
  EXPECT_TRUE(dta.data.column("ratio").column().is_null(1));
  EXPECT_TRUE(dta.data.column("income").column().is_null(2));
  EXPECT_EQ(dta.data.column("city").to_values(),
            (std::vector<Value>{Value("Zürich"), Value("São Paulo"), Value(""), Value("東京")}));
  EXPECT_EQ(dta.labels.at("region"),
            Label("Region of residence", ValueLabels{{1, "North"}, {2, "South"}, {3, "Östlich"}}));
  EXPECT_EQ(dta.labels.at("income"), Label("Monthly income (€)"));
  EXPECT_EQ(dta.file_info.file_label, "Fixture written by pandas");

  // SPSS, from PSPP: user-missing cells are nulls; codes keep their kind.
  for (const char* name : {"pspp_labels.sav", "pspp_labels.zsav"}) {
    SCOPED_TRACE(name);
    const engine::io::LabelledRead sav = io::read_spss_with_labels(fixture(name));
    // The third cell is a null while the labels checked below still list code 9: declaring values
    // as missing affects the cells, not the set of labels.
    EXPECT_EQ(sav.data.column("sex").to_values(),
              (std::vector<Value>{Value(1.0), Value(2.0), Value(), Value(1.0), Value(2.0)}));
    EXPECT_EQ(sav.data.column("answer").to_values(),
              (std::vector<Value>{Value("yes"), Value("no"), Value(), Value(), Value("no")}));
    EXPECT_EQ(sav.labels.at("sex"),
              Label("Sex of respondent", ValueLabels{{1, "Male"}, {2, "Female"}, {9, "No answer"}}));
    const auto& score = sav.labels.at("score").categories();
    ASSERT_TRUE(score);
    // One set of labels can mix kinds. SPSS stores every number as a double, so the Int kind of
    // the second code is worked out on reading, not taken from the file.
    EXPECT_EQ(score->keys()[0].kind(), Category::Kind::Real);
    EXPECT_EQ(score->keys()[1].kind(), Category::Kind::Int);
    const auto& answer = sav.labels.at("answer").categories();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (ValueLabels{{"no", "Nö"}, {"yes", "Yes"}}));
    EXPECT_EQ(answer->keys()[0].kind(), Category::Kind::Text);
  }

  // SAS transport, made by hand in Windows-1252, which XPORT does not declare.
  const IoError plain = io_error([] { (void)read_sas(fixture("handmade_v5.xpt")); });
  // The whole read fails instead of returning garbled names, and the detail has to mention the
  // encoding so that a caller learns which option to set. The next read does so on the same file
  // and succeeds.
  EXPECT_EQ(plain.code(), "READSTAT_PARSE_FAILED");
  EXPECT_EQ(plain.title(), "SAS parse error");
  EXPECT_NE(plain.detail().find("encoding"), std::string::npos) << plain.detail();

  const engine::io::LabelledRead xpt =
      io::read_sas_with_labels(fixture("handmade_v5.xpt"), {.encoding = "WINDOWS-1252"});
  EXPECT_EQ(xpt.data.column("NAME").to_values(),
            (std::vector<Value>{Value("Smith"), Value("Müller"), Value(""), Value("Li"), Value("Okafor")}));
  const frame::Column& sc = xpt.data.column("SCORE").column();
  EXPECT_EQ(sc.null_count(), 3U);  // system-missing and two tagged
  EXPECT_EQ(xpt.labels.at("ID"), Label("Respondent id"));
  EXPECT_EQ(xpt.labels.at("NAME"), Label("Family name"));
}

TEST_F(Labelled, ColumnChoices) {
  // The result follows the order of the request, not that of the file: id is the first variable
  // there and town the last, yet town comes first here.
  const DataFrame two = read_spss(fixture("pspp_labels.sav"), {.columns = {"town", "id"}});
  EXPECT_EQ(two.columns(), (std::vector<std::string>{"town", "id"}));
  // A single name may be given as plain text in place of a list.
  const DataFrame one = read_sas(fixture("handmade_v5.xpt"), {.columns = "ID", .encoding = "WINDOWS-1252"});
  EXPECT_EQ(one.columns(), std::vector<std::string>{"ID"});
  // Offset 1 skips the first of the four rows and limit 2 takes the next two, so the values of
  // rows 1 and 2 are expected.
  const DataFrame limited = read_dta(fixture("pandas_labels.dta"), {.row_offset = 1, .row_limit = 2});
  EXPECT_EQ(limited.column("count16").to_doubles(), (std::vector<double>{0, 1200}));

  // The labels still cover every variable of the file.
  const engine::io::LabelledRead r = io::read_spss_with_labels(fixture("pspp_labels.sav"), {.columns = "id"});
  // Only id was requested, but the labels come back for all five variables, in file order.
  EXPECT_EQ(r.labels.keys(), (std::vector<std::string>{"id", "sex", "score", "answer", "town"}));

  // A name that the file does not have makes the read fail; it is not silently dropped.
  const IoError e = io_error([] { (void)read_stata(fixture("pandas_labels.dta"), {.columns = {"nope"}}); });
  EXPECT_EQ(e.code(), "IO_READ_FAILED");
  EXPECT_EQ(e.where(), "io.read_stata");
}

TEST_F(Labelled, CreateSamplesWithTheFilesLabels) {
  const Sample sav = create_from_sav(fixture("pspp_labels.sav"));
  EXPECT_EQ(oru::detail::internals(sav)._data().columns(),
            (std::vector<std::string>{std::string(ORU_ROW_INDEX), "id", "sex", "score", "answer", "town"}));
  // labels() returns a pointer that can be null, so it is checked before the first use.
  ASSERT_NE(sav.labels(), nullptr);
  EXPECT_EQ(sav.labels()->at("sex").label(), "Sex of respondent");
  // Reading adds the row index and nothing else to the design; no stratum or weight is guessed
  // from the columns.
  EXPECT_EQ(sav.design(), Design(DesignFields{.row_index = std::string(ORU_ROW_INDEX)}));

  // A label for a column left out by the choice stays with the sample.
  const Sample dta = create_from_dta(fixture("pandas_labels.dta"), {.columns = {"income", "region"}});
  // The row index goes in front, then the chosen columns in the order asked for, although the file
  // has region before income.
  EXPECT_EQ(oru::detail::internals(dta)._data().columns(),
            (std::vector<std::string>{std::string(ORU_ROW_INDEX), "income", "region"}));
  EXPECT_EQ(dta.labels()->at("city"), Label("City"));
  EXPECT_EQ(dta.labels()->at("region").categories()->size(), 3U);

  const Sample sas = create_from_sas(fixture("handmade_v5.xpt"), {.encoding = "WINDOWS-1252"});
  EXPECT_EQ(sas.labels()->at("ID").label(), "Respondent id");
  EXPECT_EQ(create_from_stata(fixture("pandas_labels.dta")).n_records(), 4U);
  EXPECT_EQ(create_from_spss(fixture("pspp_labels.zsav")).n_records(), 5U);

  // What a sample carries goes back out: SPSS to SPSS keeps every label.
  write_spss(sav, path("again.sav"));
  const Sample again = create_from_spss(path("again.sav"));
  for (const char* name : {"id", "sex", "score", "answer", "town"}) {
    SCOPED_TRACE(name);
    // Whole labels are compared, so the text, the codes and the kinds of codes must all survive
    // the second write and read.
    EXPECT_EQ(again.labels()->at(name), sav.labels()->at(name));
  }

  // A labelled sample merges the file's labels into those it already has.
  write_csv(people(), path("people.csv"));
  // A sample made from CSV brings no labels of its own, so those set on the next line are the only
  // ones before the merge.
  Sample merged = create_from_csv(path("people.csv"));
  oru::detail::internals(merged)._set_labels(LabelMap{{"town", Label("Town")}, {"sex", Label("old")}});
  // The merge replaces by name: "sex" exists, so its label "old" gives way to the new one in the
  // same position; "town" is not mentioned and stays; "extra" is new and goes to the end, though
  // it is no column.
  io::_attach_labels(merged, LabelMap{{"sex", Label("Sex", kSexCodes)}, {"extra", Label("Extra")}});
  EXPECT_EQ(merged.labels()->keys(), (std::vector<std::string>{"town", "sex", "extra"}));
  EXPECT_EQ(merged.labels()->at("sex"), Label("Sex", kSexCodes));
  // The addresses are compared: the function hands out the sample's own map and not a copy, so the
  // result must not outlive the sample.
  EXPECT_EQ(&io::_collect_labels(merged), merged.labels());
  // A sample that has no labels yields an empty map, so writers need no separate path for it.
  EXPECT_TRUE(io::_collect_labels(Sample(people())).empty());
}

TEST_F(Labelled, SamplesWithoutLabelsAreWrittenToo) {
  const Sample plain(people());
  write_stata(plain, path("plain.dta"));
  write_spss(plain, path("plain.sav"));
  // Names the SAS format outright, where the round trip above leaves the choice to the extension.
  write_sas(plain, path("plain.xpt"), {.format = "xpt"});
  for (const char* name : {"plain.dta", "plain.sav", "plain.xpt"}) {
    SCOPED_TRACE(name);
    // Picks the reader by extension; whatever is neither .dta nor .sav goes to the SAS reader.
    const Sample back = std::string(name).ends_with(".dta")   ? create_from_stata(path(name))
                        : std::string(name).ends_with(".sav") ? create_from_spss(path(name))
                                                              : create_from_sas(path(name));
    EXPECT_EQ(back.n_records(), 4U);
    // Nothing was labelled before writing, yet the sample read back has a map with an entry for
    // each variable looked up here, so labels() is not null.
    EXPECT_EQ(back.labels()->at("sex"), Label(""));
  }
}

TEST_F(Labelled, LogLines) {
  const fs::path p = path("p.sav");
  write_spss(labelled_people(), p, {.file_label = "People"});
  (void)read_spss(p, {.columns = "id"});
  // A copy of the messages so far. Each call logs two lines, one before the work with path and
  // options and one after it, so a write and a read make four.
  const auto lines = messages();
  ASSERT_EQ(lines.size(), 4U);
  // Options are printed in Python's notation, with None for those left unset.
  EXPECT_EQ(lines[0], "io.write_spss: path=" + p.string() + ", opts={'encoding': None, 'file_label': 'People'}");
  // The time differs from run to run, so the line is matched by a pattern; regex_match covers the
  // whole line, and exactly one decimal is required.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(io\.write_spss done in \d+\.\d ms)"))) << lines[1];
  // The single name "id" is logged as a list of one, and the options not given appear with their
  // defaults.
  EXPECT_EQ(lines[2], "io.read_spss: path=" + p.string() +
                          ", opts={'columns': ['id'], 'encoding': None, 'row_offset': 0, 'row_limit': None}");
  // Four rows but one column: the counts describe the frame returned, not the file.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(io\.read_spss ok: rows=4, cols=1, elapsed=\d+\.\d ms)")))
      << lines[3];

  // Drops the four lines above so that the positions start again at 0.
  clear_log();
  write_sas(labelled_people(), path("p.sas7bdat"));
  write_stata(labelled_people(), path("p.dta"));
  const auto writes = messages();
  ASSERT_EQ(writes.size(), 4U);
  // The log shows the options as the caller gave them: the format stays None even though the
  // extension settles it.
  EXPECT_EQ(writes[0], "io.write_sas: path=" + path("p.sas7bdat").string() +
                           ", opts={'format': None, 'encoding': None, 'file_label': ''}");
  // Index 2, because the SAS write logged two lines before it. The default version appears here as
  // 15.
  EXPECT_EQ(writes[2], "io.write_stata: path=" + path("p.dta").string() +
                           ", opts={'version': 15, 'encoding': None, 'file_label': ''}");
}

TEST_F(Labelled, StataIgnoresAnEncodingWithAWarning) {
  const std::string warning = "Stata engine does not support 'encoding'. It will be ignored.";
  (void)read_stata(fixture("pandas_labels.dta"));
  // The baseline: a read that leaves the option unset must not warn, or the exact lists below
  // would mean nothing.
  EXPECT_TRUE(messages_at(logging::WARNING).empty());

  const DataFrame df = read_stata(fixture("pandas_labels.dta"), {.encoding = ""});
  // The warning goes along with a normal result; the option does not make the read fail.
  EXPECT_EQ(df.height(), 4U);
  EXPECT_EQ(messages_at(logging::WARNING), std::vector<std::string>{warning});

  // Without this, the warning of the read would still be in the list and the comparison after the
  // write would see two.
  clear_log();
  write_stata(labelled_people(), path("w.dta"), {.encoding = "latin1"});
  EXPECT_EQ(messages_at(logging::WARNING), std::vector<std::string>{warning});
  // The file function's own start line comes first, ahead of anything the engine logs.
  EXPECT_EQ(records().front().name(), "oru.io.base");
  // The warning comes from the Stata engine's logger and not from the base one, which is why
  // IoTest attaches its capturing handler to both.
  for (const auto& r : records()) {
    if (r.level() == logging::WARNING) {
      EXPECT_EQ(r.name(), "oru.engine.io.stata");
    }
  }
}

TEST_F(Labelled, AnUnexpectedExtensionWarnsAndReadsAllTheSame) {
  // A valid Stata file under an SPSS extension, so that name and content disagree.
  fs::copy_file(fixture("pandas_labels.dta"), path("survey.sav"));
  // The function called decides the format on reading; the extension only leads to a warning.
  const DataFrame df = read_stata(path("survey.sav"));
  EXPECT_EQ(df.height(), 4U);
  EXPECT_EQ(messages_at(logging::WARNING),
            std::vector<std::string>{"File extension '.sav' may not match format 'stata' (expected ['.dta'])"});
}

TEST_F(Labelled, Failures) {
  // Long enough to be read as a header, but with no signature of an SPSS file in it.
  write_text("garbage.sav", std::string(512, 'x'));
  Sample text_codes(people());
  // A text code that is not one of Stata's missing value tags, which the Stata writer refuses.
  oru::detail::internals(text_codes)._set_labels(LabelMap{{"town", Label("Town", ValueLabels{{"Köln", "Cologne"}})}});
  std::vector<Series> dated;
  dated.emplace_back("when", Column(DataType::Date(), std::vector<std::int32_t>{0, 1}));
  const Sample with_dates{DataFrame(std::move(dated))};
  // One failing call and the three fields of the IoError that callers can tell failures apart by.
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* code;
    const char* where;
    const char* title;
  };
  // `where` names the main function even when the call went through another name: read_sav reports
  // io.read_spss, write_dta reports io.write_stata, and create_from_dta reports the read inside
  // it. The lambdas capture by reference and so must run within this test.
  const Case cases[] = {
      {"missing spss", [] { (void)read_sav("/no/such/file.sav"); }, "FILE_NOT_FOUND", "io.read_spss",
       "File not found"},
      {"folder", [&] { (void)read_dta(dir_); }, "NOT_A_FILE", "io.read_stata", "Not a file"},
      {"garbage", [&] { (void)read_spss(path("garbage.sav")); }, "READSTAT_PARSE_FAILED", "io.read_spss",
       "SPSS parse error"},
      {"stata into a missing folder", [&] { write_dta(labelled_people(), path("no/x.dta")); }, "IO_WRITE_FAILED",
       "io.write_stata", "Unexpected write failure"},
      {"spss into a missing folder", [&] { write_sav(labelled_people(), path("no/x.sav")); }, "IO_WRITE_FAILED",
       "io.write_spss", "Unexpected write failure"},
      {"sas into a missing folder", [&] { write_sas(labelled_people(), path("no/x.xpt")); }, "IO_WRITE_FAILED",
       "io.write_sas", "Unexpected write failure"},
      {"stata onto a folder", [&] { write_stata(labelled_people(), dir_); }, "NOT_A_FILE", "io.write_stata",
       "Not a file"},
      {"text codes in stata", [&] { write_stata(text_codes, path("t.dta")); }, "IO_WRITE_FAILED", "io.write_stata",
       "Write refused"},
      {"dates", [&] { write_spss(with_dates, path("d.sav")); }, "IO_WRITE_FAILED", "io.write_spss",
       "Write refused"},
      {"unknown sas format", [&] { write_sas(labelled_people(), path("x.sas"), {.format = "sas9"}); },
       "IO_WRITE_FAILED", "io.write_sas", "Write refused"},
      {"create from a missing file", [] { (void)create_from_dta("/no/such/file.dta"); }, "FILE_NOT_FOUND",
       "io.read_stata", "File not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any exception other than IoError is reported and thrown on, which ends the loop at that
    // case.
    const IoError e = io_error(c.call);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.where(), c.where);
    EXPECT_EQ(e.title(), c.title);
  }
  // Both writes were refused, and a refused write must not leave even an empty file at its path.
  EXPECT_FALSE(fs::exists(path("t.dta")));
  EXPECT_FALSE(fs::exists(path("d.sav")));

  // Repeats two refusals to look at what the IoError carries. The date column is refused with a
  // TypeError, while the text codes lead to an oru_io::Error from the file layer; both are wrapped
  // under the same code.
  const IoError dates = io_error([&] { write_spss(with_dates, path("d.sav")); });
  EXPECT_TRUE(cause_is<TypeError>(dates));
  EXPECT_EQ(dates.detail(),
            "Column 'when' of type Date cannot be written to a SAS, SPSS or Stata file; convert it to numbers or "
            "texts first.");
  const IoError codes = io_error([&] { write_stata(text_codes, path("t.dta")); });
  EXPECT_TRUE(cause_is<oru_io::Error>(codes));
}

// The writers' own refusals (names, values, options) are titled as such and
// said in the library's words, naming the column and the rule; the target is
// neither created nor changed. Only failures from outside (a missing folder)
// stay "Unexpected write failure".
TEST_F(Labelled, RefusalsSayWhatIsWrongAndLeaveTheTargetAlone) {
  using Write = std::function<void(const Sample&, const fs::path&)>;
  // A file name, the function expected in the error and the call that writes. As in the format
  // table, the extension alone separates sas7bdat from XPORT.
  struct Target {
    const char* file;
    const char* where;
    Write write;
  };
  const Target sas7bdat{"r.sas7bdat", "io.write_sas", [](const Sample& s, const fs::path& p) { write_sas(s, p); }};
  const Target xpt{"r.xpt", "io.write_sas", [](const Sample& s, const fs::path& p) { write_sas(s, p); }};
  const Target sav{"r.sav", "io.write_spss", [](const Sample& s, const fs::path& p) { write_spss(s, p); }};
  const Target zsav{"r.zsav", "io.write_spss", [](const Sample& s, const fs::path& p) { write_spss(s, p); }};
  const Target dta{"r.dta", "io.write_stata", [](const Sample& s, const fs::path& p) { write_stata(s, p); }};
  // Several targets share the name r.dta and differ only in version. They cannot disturb one
  // another because the loop removes the file after each pass.
  const Target dta117{"r.dta", "io.write_stata",
                      [](const Sample& s, const fs::path& p) { write_stata(s, p, {.version = 13}); }};
  // Release 12 writes format 115, the older layout with its shorter limit on texts.
  const Target dta115{"r.dta", "io.write_stata",
                      [](const Sample& s, const fs::path& p) { write_stata(s, p, {.version = 12}); }};
  const Target sas9{"r.sas7bdat", "io.write_sas",
                    [](const Sample& s, const fs::path& p) { write_sas(s, p, {.format = "sas9"}); }};
  // 116 is taken as a format number, and it lies between two that exist, 115 and 117.
  const Target dta116{"r.dta", "io.write_stata",
                      [](const Sample& s, const fs::path& p) { write_stata(s, p, {.version = 116}); }};

  // Every column gets the same two harmless integers, so that nothing but the names can cause a
  // refusal.
  const auto named = [](std::vector<std::string> names) {
    std::vector<Series> s;
    for (std::string& name : names) s.emplace_back(std::move(name), Column::from_int64({1, 2}));
    return DataFrame(std::move(s));
  };
  const auto one = [&](std::string name) { return named({std::move(name)}); };
  std::vector<Series> big;
  // XPORT's limit of 2^249 is about 9.05e74, so 1e75 lies just above it. The valid 1.0 after it
  // lets the message prove that it names row 0.
  big.emplace_back("big", Column::from_double({1e75, 1.0}));
  std::vector<Series> dated;
  dated.emplace_back("when", Column(DataType::Date(), std::vector<std::int32_t>{0, 1}));
  std::vector<Series> long_text;
  // One byte more than the 244 that a text may have in this format.
  long_text.emplace_back("t", Column::from_strings({std::string(245, 't'), "a"}));
  std::vector<Series> huge;
  // Doubles hold every integer only up to 2^53. 2^60 happens to be exact as a double, but the rule
  // goes by size and refuses it too.
  huge.emplace_back("n", Column::from_int64({std::int64_t{1} << 60, 1}));
  std::vector<Series> infinite;
  // The offending value is in row 1, after a valid one, so the row in the message cannot be right
  // by default.
  infinite.emplace_back("x", Column::from_double({1.0, std::numeric_limits<double>::infinity()}));
  std::vector<Series> wide_float;
  // Fits a Float32, whose maximum is about 3.4e38, but exceeds Stata's largest float of about
  // 1.7e38. The message prints the nearest float, hence 3.0000000054977558e+38.
  wide_float.emplace_back("f", Column(DataType::Float32(), std::vector<float>{3e38F}));

  const std::string sas_chars = "SAS names are made of ASCII letters, digits and underscores";
  const std::string spss_chars = "SPSS names are made of letters, digits and the characters . _ $ # @";
  // `target` is a reference, so the targets above must outlive the cases. Each fragment has to
  // occur somewhere in the error's detail.
  struct Case {
    const Target& target;
    DataFrame df;
    std::vector<std::string> fragments;
  };
  // Lengths are tried one past the limit: 33 bytes against 32 for SAS, 65 against 64 for SPSS. The
  // clash of ID and id is found with x between them, and that of é and É shows that case is
  // compared beyond ASCII. The prepared column lists are moved from here, so each can serve one
  // case only.
  const std::vector<Case> cases = {
      // names, by format: blanks at the ends first
      {sas7bdat, one(" x"), {"column ' x': the name starts with a blank; " + sas_chars}},
      {xpt, one("x "), {"column 'x ': the name ends with a blank; " + sas_chars}},
      {xpt, one("a b"), {"column 'a b': the name holds a blank; " + sas_chars}},
      {sav, one(" x"), {"column ' x': the name starts with a blank; " + spss_chars}},
      {zsav, one("x "), {"column 'x ': the name ends with a blank; " + spss_chars}},
      {dta, one(" x"), {"column ' x': the name starts with a blank; Stata names are made of letters, digits and "
                        "underscores"}},
      {dta117, one("x "), {"column 'x ': the name ends with a blank; dta 117 names are made of ASCII letters, "
                           "digits and underscores"}},
      {sas7bdat, one("x-y"), {"column 'x-y': the name holds '-'; " + sas_chars}},
      {xpt, one("\u00e9"), {"column '\u00e9': the name starts with '\u00e9'; " + sas_chars}},
      {dta117, one("n\u00e9"), {"column 'n\u00e9': the name ends with '\u00e9'; dta 117 names are made of ASCII"}},
      {sav, one("1x"), {"column '1x': the name starts with '1'; SPSS names start with a letter or @"}},
      {sav, one("_x"), {"column '_x': the name starts with '_'; SPSS names start with a letter or @"}},
      {sas7bdat, one("9x"), {"column '9x': the name starts with '9'; SAS names start with a letter or an underscore"}},
      {sas7bdat, one("_N_"), {"column '_N_': SAS keeps the name '_N_' for itself"}},
      {sav, one("ALL"), {"column 'ALL': SPSS keeps the word 'ALL' for its syntax"}},
      {dta, one("int"), {"column 'int': Stata keeps the name 'int' for itself"}},
      {dta, one("str1x"), {"column 'str1x': Stata keeps names that start with 'str' and a digit for its text types"}},
      {sas7bdat, one(std::string(33, 'n')), {"the name is too long (33 bytes); SAS names have at most 32 bytes"}},
      {zsav, one(std::string(65, 'n')), {"the name is too long (65 bytes); SPSS names have at most 64 bytes"}},
      // names that differ only in case: both are named
      {sas7bdat, named({"Y", "y"}),
       {"columns 'Y' and 'y' differ only in case, which SAS files cannot tell apart; rename one first"}},
      {sav, named({"ID", "x", "id"}),
       {"columns 'ID' and 'id' differ only in case, which SPSS files cannot tell apart; rename one first"}},
      {zsav, named({"\u00e9", "\u00c9"}),
       {"columns '\u00e9' and '\u00c9' differ only in case, which SPSS files cannot tell apart; rename one first"}},
      // values, types and options
      {xpt, DataFrame(std::move(big)),
       {"column 'big', row 0: XPORT files hold numbers of magnitude below 2^249"}},
      {sav, DataFrame(std::move(dated)), {"Column 'when' of type Date cannot be written to a SAS, SPSS or Stata file"}},
      {dta115, DataFrame(std::move(long_text)),
       {"column 't': a text of 245 bytes is longer than dta 115 files allow"}},
      {sav, DataFrame(std::move(huge)), {"Column 'n' holds integers beyond 2^53"}},
      // numbers that Stata keeps for its missing values
      {dta, DataFrame(std::move(infinite)),
       {"column 'x', row 1: inf is above 8.9884656743115785e+307, the largest number Stata files hold in a column "
        "of type double (the values above it stand for missing values)"}},
      {dta117, DataFrame(std::move(wide_float)),
       {"column 'f', row 0: 3.0000000054977558e+38 is above 1.7014117331926443e+38, the largest number Stata files "
        "hold in a column of type float"}},
      {sas9, one("x"), {"unknown format 'sas9'"}},
      {dta116, one("x"), {"dta format 116 does not exist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragments.front());
    const Sample sample{DataFrame(c.df)};
    const fs::path target = path(c.target.file);
    // The order matters: the first pass needs a folder without the target, and the second puts a
    // file there to be overwritten.
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "over a file" : "no file");
      if (existing) write_text(c.target.file, "kept");
      const IoError e = io_error([&] { c.target.write(sample, target); });
      EXPECT_EQ(e.title(), "Write refused");
      EXPECT_EQ(e.code(), "IO_WRITE_FAILED");
      EXPECT_EQ(e.where(), c.target.where);
      for (const std::string& fragment : c.fragments) {
        EXPECT_NE(e.detail().find(fragment), std::string::npos) << e.detail();
      }
      // Stock error texts of ReadStat such as "A provided name contains an illegal character" name
      // neither the column nor the rule, so none may reach the caller.
      EXPECT_EQ(e.detail().find("A provided"), std::string::npos) << e.detail();
      if (existing) {
        std::ifstream in(target, std::ios::binary);
        // The old content must be intact to the byte, so a refusal has to come before the target
        // is opened for writing or replaced.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
      } else {
        EXPECT_FALSE(fs::exists(target));
      }
      // Counts everything in the test's folder: the old file in the second pass, nothing in the
      // first. A leftover under any name would raise the count.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), existing ? 1 : 0)
          << "a temporary file was left behind";
      // Makes room for the next case, whose first pass expects an empty folder. When there is no
      // file, remove just returns false.
      fs::remove(target);
    }
  }
}

}  // namespace
}  // namespace oru::io_test
