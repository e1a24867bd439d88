/*
 * Checks how a LabellingCatalog turns into JSON bytes and files and back again. The in-memory
 * tests pin the exact output of to_bytes, feed hand-written documents to from_bytes, and compare
 * the resulting schemes or the wording of the error. The file tests run save and load in a
 * temporary folder, then read bytes, entries and permissions directly to see what reached the
 * disk. Failures are captured with label_error_of, and file errors carry the inner to_bytes or
 * from_bytes error as text in their detail. mixed_scheme supplies the codes of several types that
 * must survive the trip.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "questionnaire/catalog_file.hpp"
#include "support.hpp"

namespace oru::questionnaire {
namespace {

namespace fs = std::filesystem;
using test::kInf;
using test::kNaN;
using test::label_error_of;
using test::TempDir;

// Binary mode keeps the bytes exact for comparison with to_bytes. A path that cannot be opened
// yields an empty string rather than an error, so callers compare against non-empty content.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening for output truncates an existing file, and the stream closes on return, so the bytes can
// be read back straight afterwards.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Sorted because directory iteration has no specified order. Comparing the full list shows that a
// save leaves no additional file beside its target.
std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Codes of every kind: integer, integral real, text and flag.
CategoryScheme mixed_scheme() {
  // The missing codes and the kinds name the same two codes in opposite orders, so the exact-bytes
  // test also shows that each list is written in the order it was given. Both codes occur in the
  // mapping, which the reader demands of missing codes.
  return CategoryScheme("yn:en", "yes_no", {{1, "Yes"}, {2.0, "Two"}, {"3", "Three"}, {false, "No"}},
                        {.locale = "en",
                         .ordered = true,
                         .missing = CodeSet{2.0, false},
                         .missing_kinds = MissingKindMap{{false, MissingKind::DONT_KNOW}, {2.0, MissingKind::NO_ANSWER}}});
}

// Codes are written as pairs instead of object keys, since JSON keys can only be strings and 1,
// "1" and false would lose their types.
TEST(CatalogFile, CompactDocumentWithTypedCodes) {
  EXPECT_EQ(LabellingCatalog().to_bytes(), "[]");

  // The second scheme sets an empty missing set but leaves the kinds unset, so the output must
  // tell the two apart: [] for the first, null for the second.
  LabellingCatalog cat({mixed_scheme(), CategoryScheme("plain", "plain", {}, {.title = "T\u00e9", .missing = CodeSet{}})});
  // 2.0 must keep its decimal point, or it would be read back as an integer. The literal is split
  // around the accented letter because escapes are not processed in a raw string; the expected
  // output holds the character itself, not a JSON escape.
  EXPECT_EQ(cat.to_bytes(),
            R"([{"id":"yn:en","concept":"yes_no","mapping_pairs":[[1,"Yes"],[2.0,"Two"],["3","Three"],[false,"No"]],)"
            R"("locale":"en","title":null,"ordered":true,"missing_list":[2.0,false],)"
            R"("missing_kind_pairs":[[false,"dnk"],[2.0,"no_answer"]]},)"
            R"({"id":"plain","concept":"plain","mapping_pairs":[],"locale":null,"title":"T)"
            "\u00e9"
            R"(","ordered":false,"missing_list":[],"missing_kind_pairs":null}])");
}

TEST(CatalogFile, RoundTripKeepsCodeTypes) {
  // The second scheme holds both the integer 1 and the text "1", which must stay two separate
  // codes after reading.
  LabellingCatalog cat({mixed_scheme(), CategoryScheme("r", "r", {{1.5, "a"}, {1, "b"}, {"1", "c"}, {-7, "d"}})});
  // Name and locale of the catalog are not part of the document, so they are supplied on reading.
  // The locale is normalised: DE_at becomes de-at.
  const LabellingCatalog back = LabellingCatalog::from_bytes(cat.to_bytes(), "copy", {.locale = "DE_at"});
  EXPECT_EQ(back.name(), "copy");
  EXPECT_EQ(back.locale(), "de-at");
  const auto schemes = back.list({.locale = ""});
  ASSERT_EQ(schemes.size(), 2u);
  EXPECT_EQ(schemes[0], mixed_scheme());
  // Kinds are compared on their own so the test does not depend on whether scheme equality tells 2
  // from 2.0 or 0 from false.
  std::vector<Category::Kind> kinds;
  for (const auto& [code, text] : schemes[0].mapping()) kinds.push_back(code.kind());
  EXPECT_EQ(kinds, (std::vector<Category::Kind>{Category::Kind::Int, Category::Kind::Real, Category::Kind::Text,
                                                Category::Kind::Bool}));
  // The text form makes the type visible: quotes mark the text code '1', while the integer shows
  // as a bare 1.
  std::vector<std::string> reprs;
  for (const auto& [code, text] : schemes[1].mapping()) reprs.push_back(code.repr());
  EXPECT_EQ(reprs, (std::vector<std::string>{"1.5", "1", "'1'", "-7"}));
}

TEST(CatalogFile, ReadingFillsDefaultsAndCompletes) {
  struct Case {
    const char* label;
    std::string doc;
    std::vector<CategoryScheme> schemes;
  };
  const std::vector<Case> cases = {
      {"empty document", "[]", {}},
      {"only id and concept", R"([{"id":"a","concept":"c"}])", {CategoryScheme("a", "c", {})}},
      {"nulls for optional members",
       R"([{"id":"a","concept":"c","mapping_pairs":null,"locale":null,"title":null,"ordered":null,)"
       R"("missing_list":null,"missing_kind_pairs":null}])",
       {CategoryScheme("a", "c", {})}},
      {"empty missing list and kinds come back unset",
       R"([{"id":"a","concept":"c","mapping_pairs":[[9,"R"]],"missing_list":[],"missing_kind_pairs":[]}])",
       {CategoryScheme("a", "c", {{9, "R"}})}},
      {"kinds complete the missing set",
       R"([{"id":"a","concept":"c","mapping_pairs":[[9,"R"]],"missing_kind_pairs":[[9,"refused"]]}])",
       {CategoryScheme("a", "c", {{9, "R"}},
                       {.missing = CodeSet{9}, .missing_kinds = MissingKindMap{{9, MissingKind::REFUSED}}})}},
      {"unknown members ignored, any member order, any layout",
       "[ {\"extra\": {\"x\": [1]}, \"concept\": \"c\",\n \"ordered\": true, \"id\": \"a\", \"locale\": \"fr\"} ]",
       {CategoryScheme("a", "c", {}, {.locale = "fr", .ordered = true})}},
      {"escaped text", R"([{"id":"\u00e9","concept":"c","mapping_pairs":[["\u00e9","\u00e8"]]}])",
       {CategoryScheme("\u00e9", "c", {{"\u00e9", "\u00e8"}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const LabellingCatalog cat = LabellingCatalog::from_bytes(c.doc);
    // No name was passed, so the default applies; the catalog's locale stays unset even when a
    // scheme in the document has one.
    EXPECT_EQ(cat.name(), "loaded");
    EXPECT_EQ(cat.locale(), std::nullopt);
    EXPECT_EQ(cat.list({.locale = ""}), c.schemes);
  }
  // A repeated code or scheme id is refused (see the strict reader's table),
  // never merged.
}

TEST(CatalogFile, StrictReaderRefusesMalformedDocuments) {
  struct Case {
    const char* label;
    std::string doc;
    // Only a part of the detail is compared, because the message may also carry a prefix such as
    // the index of the scheme.
    std::string detail_part;
  };
  // Ends in a comma so that it can stand in front of another array element; the case with the
  // repeated id strips that comma from its second copy.
  const std::string ok = R"({"id":"ok","concept":"c"},)";
  // The integer cases sit on the limits. 18446744073709551615 is 2^64 - 1, which parses as an
  // unsigned number but is refused as a code; one more no longer fits in 64 bits and is refused
  // with a different message. -9223372036854775809 is one below the smallest signed 64-bit value.
  // For duplicates, codes compare by value across types: 1, 1.0 and true all count as the same
  // code, so any second one is refused.
  const Case cases[] = {
      {"empty bytes", "", "parse error"},
      {"not JSON", "{oops", "parse error"},
      {"not an array", R"({"id":"a","concept":"c"})", "the document must be a JSON array, got object"},
      {"element not an object", "[1]", "scheme 0: a scheme must be a JSON object, got number"},
      {"missing concept", "[" + ok + R"({"id":"a"}])", "scheme 1: the required member 'concept' is missing"},
      {"missing id", R"([{"concept":"c"}])", "the required member 'id' is missing"},
      {"id not text", R"([{"id":1,"concept":"c"}])", "'id' must be a string, got number"},
      {"locale not text", R"([{"id":"a","concept":"c","locale":5}])", "'locale' must be a string, got number"},
      {"mapping_pairs true", R"([{"id":"a","concept":"c","mapping_pairs":true}])",
       "'mapping_pairs' must be an array or null, got boolean"},
      {"mapping_pairs a text", R"([{"id":"a","concept":"c","mapping_pairs":"ab"}])",
       "'mapping_pairs' must be an array or null, got string"},
      {"mapping_pairs an object", R"([{"id":"a","concept":"c","mapping_pairs":{"1":"a"}}])",
       "'mapping_pairs' must be an array or null, got object"},
      {"mapping_pairs zero", R"([{"id":"a","concept":"c","mapping_pairs":0}])",
       "'mapping_pairs' must be an array or null, got number"},
      {"three-element pair", R"([{"id":"a","concept":"c","mapping_pairs":[[1,"a",3]]}])",
       "element 0 of 'mapping_pairs' must be an array of two values, got an array of 3"},
      {"pair given as a text", R"([{"id":"a","concept":"c","mapping_pairs":["ab"]}])",
       "element 0 of 'mapping_pairs' must be an array of two values, got string"},
      {"array code", R"([{"id":"a","concept":"c","mapping_pairs":[[[1],"a"]]}])",
       "a code in 'mapping_pairs' must be a string, a number or a flag, got array"},
      {"null code", R"([{"id":"a","concept":"c","mapping_pairs":[[null,"a"]]}])",
       "a code in 'mapping_pairs' must be a string, a number or a flag, got null"},
      {"value label not text", R"([{"id":"a","concept":"c","mapping_pairs":[[1,2]]}])",
       "a value label in 'mapping_pairs' must be a string, got number"},
      {"integer code out of range", R"([{"id":"a","concept":"c","mapping_pairs":[[18446744073709551615,"a"]]}])",
       "the integer code 18446744073709551615 in 'mapping_pairs' is out of range"},
      {"real out of range", R"([{"id":"a","concept":"c","mapping_pairs":[[1e400,"a"]]}])", "number overflow"},
      {"missing_list an object", R"([{"id":"a","concept":"c","missing_list":{}}])",
       "'missing_list' must be an array or null, got object"},
      {"kind by member name",
       R"([{"id":"a","concept":"c","mapping_pairs":[[8,"x"]],"missing_kind_pairs":[[8,"DONT_KNOW"]]}])",
       "'DONT_KNOW' is not a valid MissingKind"},
      {"kind not text", R"([{"id":"a","concept":"c","mapping_pairs":[[8,"x"]],"missing_kind_pairs":[[8,1]]}])",
       "a kind in 'missing_kind_pairs' must be a string, got number"},
      {"ordered as the text false", R"([{"id":"a","concept":"c","ordered":"false"}])",
       "'ordered' must be true, false or null, got string"},
      {"ordered as a number", R"([{"id":"a","concept":"c","ordered":1}])",
       "'ordered' must be true, false or null, got number"},
      {"missing code outside the mapping", R"([{"id":"a","concept":"c","mapping_pairs":[[1,"x"]],"missing_list":[99]}])",
       "Invalid missing codes"},
      {"repeated key", R"([{"id":"a","concept":"c","id":"b"}])", "the key 'id' appears twice in one object"},
      {"repeated key in a nested object", R"([{"id":"a","concept":"c","x":{"k":1,"k":2}}])",
       "the key 'k' appears twice in one object"},
      {"integer beyond 64 bits", R"([{"id":"a","concept":"c","mapping_pairs":[[18446744073709551616,"a"]]}])",
       "the integer 18446744073709551616 does not fit in 64 bits"},
      {"negative integer beyond 64 bits",
       R"([{"id":"a","concept":"c","mapping_pairs":[[-9223372036854775809,"a"]]}])",
       "the integer -9223372036854775809 does not fit in 64 bits"},
      {"code repeated as a real", R"([{"id":"a","concept":"c","mapping_pairs":[[1,"a"],[1.0,"b"]]}])",
       "the code 1.0 appears more than once in 'mapping_pairs'"},
      {"code repeated as a flag", R"([{"id":"a","concept":"c","mapping_pairs":[[1,"a"],[true,"b"]]}])",
       "the code True appears more than once in 'mapping_pairs'"},
      {"missing code repeated", R"([{"id":"a","concept":"c","mapping_pairs":[[1,"x"]],"missing_list":[1,1]}])",
       "the code 1 appears more than once in 'missing_list'"},
      {"kind code repeated",
       R"([{"id":"a","concept":"c","mapping_pairs":[[1,"x"]],"missing_list":[1],"missing_kind_pairs":[[1,"dnk"],[true,"dnk"]]}])",
       "appears more than once in 'missing_kind_pairs'"},
      {"scheme id repeated", "[" + ok + ok.substr(0, ok.size() - 1) + "]",
       "scheme 1: the id 'ok' is used by an earlier scheme"},
      {"scheme id repeated later",
       R"([{"id":"a","concept":"first"},{"id":"b","concept":"b"},{"id":"a","concept":"second"}])",
       "scheme 2: the id 'a' is used by an earlier scheme"},
      {"kind outside the missing set",
       R"([{"id":"a","concept":"c","mapping_pairs":[[1,"x"],[8,"y"]],"missing_list":[1],"missing_kind_pairs":[[8,"dnk"]]}])",
       "LABEL_INCONSISTENT_MISSING_KINDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto err = label_error_of([&] { (void)LabellingCatalog::from_bytes(c.doc); });
    // Fatal, because the lines below dereference err. It ends the whole test, so the remaining
    // cases do not run after a case that throws nothing.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), "LABEL_SERIALIZATION_ERROR");
    EXPECT_EQ(err->title(), "Label catalog serialization failed");
    EXPECT_EQ(err->where(), "labels.LabellingCatalog.from_bytes");
    EXPECT_EQ(err->hint(), "Ensure mapping keys are JSON-serializable and sets are encoded as lists/tuples.");
    // Bytes have no path to report; the errors of save and load do fill extra, with the path.
    EXPECT_FALSE(err->extra());
    EXPECT_NE(err->detail().find(c.detail_part), std::string::npos) << err->detail();
    EXPECT_TRUE(err->cause());
  }
}

TEST(CatalogFile, WriterRefusesValuesWithoutJsonForm) {
  struct Case {
    const char* label;
    CategoryScheme scheme;
    std::string detail_part;
  };
  // The schemes are built outside label_error_of, so constructing them must succeed even with
  // infinite or NaN codes. The refusal has to come from to_bytes, whichever of the three code
  // lists holds the value.
  const Case cases[] = {
      {"infinite mapping code", CategoryScheme("a", "c", {{kInf, "x"}}), "the real code inf has no JSON form"},
      {"NaN missing code", CategoryScheme("a", "c", {{1, "x"}}, {.missing = CodeSet{kNaN}}),
       "the real code nan has no JSON form"},
      {"negative infinite kind code",
       CategoryScheme("a", "c", {{1, "x"}}, {.missing_kinds = MissingKindMap{{-kInf, MissingKind::SYSTEM}}}),
       "the real code -inf has no JSON form"},
      {"text that is not UTF-8", CategoryScheme("a", "c", {{1, std::string("\xff\xfe")}}), "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LabellingCatalog cat({c.scheme});
    const auto err = label_error_of([&] { (void)cat.to_bytes(); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), "LABEL_SERIALIZATION_ERROR");
    EXPECT_EQ(err->where(), "labels.LabellingCatalog.to_bytes");
    EXPECT_NE(err->detail().find(c.detail_part), std::string::npos) << err->detail();
  }
}

TEST(CatalogFile, SaveAndLoad) {
  TempDir dir;
  const std::string path = dir.file("labels.json");
  LabellingCatalog cat({mixed_scheme()});
  // No id is given here; it is derived from the concept and the locale, giving marital_status:fr,
  // which the lookup after loading relies on.
  cat.add_scheme("Marital Status", {{1, "Married"}, {9, "Refused"}}, {.locale = "fr", .missing = CodeSet{9}});
  cat.save(path);
  // The file holds exactly the bytes of to_bytes, without a trailing newline.
  EXPECT_EQ(read_file(path), cat.to_bytes());
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"labels.json"}));

  const LabellingCatalog back = LabellingCatalog::load(path, "mine", {.locale = "en"});
  EXPECT_EQ(back.name(), "mine");
  EXPECT_EQ(back.locale(), "en");
  EXPECT_EQ(back.list({.locale = ""}), cat.list({.locale = ""}));
  EXPECT_EQ(back.get("marital_status:fr").locale(), "fr");
  EXPECT_EQ(LabellingCatalog::load(path).name(), "loaded");

  // Replacing a file keeps its permissions.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // An empty catalog differs from the earlier content, so the check for [] proves that the file
  // was really replaced before its permissions are compared.
  LabellingCatalog().save(path);
  EXPECT_EQ(read_file(path), "[]");
  // The mask limits the comparison to the read, write and execute bits of owner, group and others.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Saving through a link replaces the linked file and keeps the link.
  const std::string link = dir.file("link.json");
  fs::create_symlink(path, link);
  // The target holds [] at this point, so finding the full catalog under the original path shows
  // that the write went through the link.
  cat.save(link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(path), cat.to_bytes());
}

TEST(CatalogFile, SaveTakesANameAsLongAsTheFileSystemAllows) {
  TempDir dir;
  // 250 letters plus the 5 of .json make 255, a common limit for one file name. A helper file
  // named after the target with a suffix added would exceed it.
  const std::string path = dir.file(std::string(250, 'c') + ".json");  // 255 bytes
  LabellingCatalog cat({mixed_scheme()});
  cat.save(path);
  // The first save creates the file and the second replaces it, so both paths are tried with the
  // long name.
  cat.save(path);
  EXPECT_EQ(read_file(path), cat.to_bytes());
  EXPECT_EQ(folder_entries(dir.path()).size(), 1u);
}

TEST(CatalogFile, FailedSaveLeavesTheExistingFile) {
  TempDir dir;
  const std::string path = dir.file("labels.json");
  // Valid but shorter than what the writer would emit, as it leaves out the optional members. Any
  // rewrite, even of the same scheme, would therefore change the bytes.
  const std::string before = R"([{"id":"keep","concept":"keep"}])";
  write_file(path, before);

  // The document cannot be built: nothing is written.
  LabellingCatalog bad({CategoryScheme("a", "c", {{kInf, "x"}})});
  const auto err = label_error_of([&] { bad.save(path); });
  ASSERT_TRUE(err);
  // The outer error names save, the method that was called; the failure in to_bytes appears only
  // inside the detail.
  EXPECT_EQ(err->where(), "labels.LabellingCatalog.save");
  ASSERT_TRUE(err->extra());
  EXPECT_EQ(err->extra()->at("path"), Value(path));
  // The reason is the text form of the error of to_bytes.
  EXPECT_NE(err->detail().find("LABEL_SERIALIZATION_ERROR"), std::string::npos) << err->detail();
  EXPECT_NE(err->detail().find("the real code inf has no JSON form"), std::string::npos);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"labels.json"}));

  // A missing folder is not created; a folder is not a file.
  const std::string nested = dir.file("no/such/folder/labels.json");
  const auto missing_dir = label_error_of([&] { LabellingCatalog().save(nested); });
  ASSERT_TRUE(missing_dir);
  EXPECT_EQ(missing_dir->extra()->at("path"), Value(nested));
  // Checks the topmost absent folder, so even a partly created path would be noticed.
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
  EXPECT_TRUE(label_error_of([&] { LabellingCatalog().save(dir.path().string()); }));

  // A folder that cannot be written to (root may write anywhere).
  if (::geteuid() != 0) {
    // Read and execute still allow listing and entering the folder, but not adding entries. The
    // existing file keeps its own permissions, so the expected failure depends on save needing to
    // create an entry in the folder instead of overwriting in place.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(label_error_of([&] { LabellingCatalog().save(path); }));
    // Write access is given back so that the folder's contents can be deleted again.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(read_file(path), before);
  }
}

TEST(CatalogFile, LoadFailures) {
  TempDir dir;
  const std::string absent = dir.file("absent.json");
  const auto err = label_error_of([&] { (void)LabellingCatalog::load(absent); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), "LABEL_SERIALIZATION_ERROR");
  EXPECT_EQ(err->where(), "labels.LabellingCatalog.load");
  EXPECT_EQ(err->extra()->at("path"), Value(absent));
  // The operating system's own reason must reach the detail, so that an absent file can be told
  // from a malformed one.
  EXPECT_NE(err->detail().find("No such file or directory"), std::string::npos) << err->detail();

  // Errors nest: the load error's reason is the text of the from_bytes error.
  const std::string garbage = dir.file("garbage.json");
  write_file(garbage, "not json");
  const auto nested = label_error_of([&] { (void)LabellingCatalog::load(garbage); });
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->where(), "labels.LabellingCatalog.load");
  EXPECT_NE(nested->detail().find("labels.LabellingCatalog.from_bytes"), std::string::npos) << nested->detail();
  EXPECT_NE(nested->detail().find("parse error"), std::string::npos);

  // A folder exists and may even be opened for reading on some systems, yet loading it must still
  // end in a label error.
  EXPECT_TRUE(label_error_of([&] { (void)LabellingCatalog::load(dir.path().string()); }));
}

TEST(CatalogFile, SchemeObjectsConvertBothWays) {
  // ordered_json keeps the order of insertion, whereas the default json type sorts its keys; the
  // key check below depends on that.
  const nlohmann::ordered_json j = detail::_scheme_to_jsonable(mixed_scheme());
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "concept", "mapping_pairs", "locale", "title", "ordered",
                                            "missing_list", "missing_kind_pairs"}));
  EXPECT_EQ(detail::_scheme_from_jsonable(j), mixed_scheme());
}

}  // namespace
}  // namespace oru::questionnaire
