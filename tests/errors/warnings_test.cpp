/*
 * Exercises warnings from the single record up to the store that collects them. A record has a key
 * for spotting repeats, a full equality, an export and an error form used for drawing. A store
 * takes records through add or extend, drops repeats, caps each code and logs what it keeps; it
 * can then filter, count, export or escalate them as one OruWarningsError. The store tests share a
 * logger with a capturing handler, so log output is checked together with the stored content.
 */
#include "oru/core/warnings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/warnings_access.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/logging/logging.hpp"

namespace {

using oru::OruError;
using oru::OruWarning;
using oru::OruWarningsError;
using oru::Severity;
using oru::Timestamp;
using oru::Value;
using oru::ValueDict;
using oru::WarnCode;
using oru::WarningStore;
namespace lg = oru::logging;
using namespace std::chrono_literals;

// A fixed UTC instant. Tests that compare whole records or exported text need it, because a record
// without a given time stamp takes the current time.
const Timestamp kNoon = Timestamp(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1)) + 12h;

// ordered_json keeps insertion order, so comparing this list checks the order of the keys as well
// as their presence.
std::vector<std::string> keys_of(const nlohmann::ordered_json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

// ---- the record ---------------------------------------------------------------------

TEST(OruWarning, SeverityAndCodes) {
  EXPECT_EQ(oru::severity_name(Severity::INFO), "INFO");
  EXPECT_EQ(oru::severity_name(Severity::WARNING), "WARNING");
  EXPECT_EQ(oru::severity_name(Severity::ERROR), "ERROR");
  // A level without a name is written as its number. Such levels are accepted elsewhere too, so
  // code that switches on Severity needs a path for them.
  EXPECT_EQ(oru::severity_name(static_cast<Severity>(25)), "25");
  EXPECT_LT(Severity::INFO, Severity::WARNING);
  EXPECT_EQ(static_cast<int>(Severity::ERROR), 30);
  EXPECT_EQ(oru::enum_value(WarnCode::STRATUM_WITH_ONE_PSU), "STRATUM_WITH_ONE_PSU");
  EXPECT_TRUE(WarnCode::ZERO_WEIGHT == "ZERO_WEIGHT");
  EXPECT_EQ(oru::enum_from_value<WarnCode>("DESIGN_INCOMPLETE"), WarnCode::DESIGN_INCOMPLETE);
}

TEST(OruWarning, IsoTimeStamps) {
  // The fraction appears only when it is not zero, and then with six digits: 250 ms gives .250000
  // and 7 us gives .000007. One microsecond before the epoch must land in the previous day, which
  // holds only if the split into days rounds down instead of towards zero.
  const std::vector<std::pair<Timestamp, std::string>> cases = {
      {Timestamp{}, "1970-01-01T00:00:00+00:00"},
      {kNoon, "2024-05-01T12:00:00+00:00"},
      {kNoon + 250ms, "2024-05-01T12:00:00.250000+00:00"},
      {kNoon + 7us, "2024-05-01T12:00:00.000007+00:00"},
      {Timestamp{} - 1us, "1969-12-31T23:59:59.999999+00:00"},
  };
  for (const auto& [ts, text] : cases) EXPECT_EQ(oru::iso_text(ts), text);
}

TEST(OruWarning, Defaults) {
  // The two clock readings bracket the construction, so the default time stamp can be checked
  // without knowing it.
  const auto before = std::chrono::system_clock::now();
  const OruWarning w("X", "T", "D");
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(w.level(), Severity::WARNING);
  // The system clock may be finer than a microsecond, so the lower bound is floored and one
  // microsecond of slack is allowed; otherwise a truncated time stamp could fall just before the
  // first reading.
  EXPECT_GE(w.ts() + 1us, std::chrono::floor<std::chrono::microseconds>(before));
  EXPECT_LE(w.ts(), after);
  EXPECT_FALSE(w.where() || w.param() || w.expected() || w.got() || w.hint() || w.docs_url() || w.extra() ||
               w.var() || w.rows());

  const auto d = w.to_dict();
  EXPECT_EQ(keys_of(d), std::vector<std::string>{"warning"});
  const auto& p = d["warning"];
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"code", "title", "detail", "where", "param", "expected", "got",
                                                  "hint", "docs_url", "extra", "level", "ts", "var", "rows"}));
  EXPECT_EQ(p["level"], "WARNING");
  EXPECT_EQ(p["ts"], oru::iso_text(w.ts()));
  // Unset fields are exported as null and not left out, so readers can rely on the same 14 keys in
  // each payload.
  EXPECT_TRUE(p["var"].is_null());
  EXPECT_TRUE(p["rows"].is_null());
  // The extra mapping is filled even when the caller gave none, and its order differs from the
  // outer one: ts comes last here.
  EXPECT_EQ(keys_of(p["extra"]), (std::vector<std::string>{"level", "var", "rows", "ts"}));
}

TEST(OruWarning, KeysLeaveOutSeverityAndTimeStamp) {
  const OruWarning a(WarnCode::ZERO_WEIGHT, "T", "D", {.where = "w", .param = "p", .var = "v"});
  // Differs from a in title, level, expected, got, hint, docs_url, extra, rows and time stamp, and
  // gives the code as text instead of an enum member. None of this may change the key.
  const OruWarning b("ZERO_WEIGHT", "Other title", "D",
                     {.where = "w", .level = Severity::ERROR, .param = "p", .expected = 1, .got = 2, .hint = "h",
                      .docs_url = "u", .extra = ValueDict{{"k", 1}}, .var = "v",
                      .rows = std::vector<std::int64_t>{1}, .ts = kNoon});
  EXPECT_EQ(a.key(), b.key());
  EXPECT_EQ(a.code(), "ZERO_WEIGHT");
  EXPECT_EQ(a.to_dict()["warning"]["code"], b.to_dict()["warning"]["code"]);
  struct Case {
    const char* name;
    OruWarning other;
  };
  // Each row changes exactly one part of a's key, so a part dropped from the key fails under its
  // own name. An unset var also differs from a set one.
  const std::vector<Case> differ = {
      {"code", OruWarning("OTHER", "T", "D", {.where = "w", .param = "p", .var = "v"})},
      {"where", OruWarning("ZERO_WEIGHT", "T", "D", {.where = "x", .param = "p", .var = "v"})},
      {"param", OruWarning("ZERO_WEIGHT", "T", "D", {.where = "w", .param = "q", .var = "v"})},
      {"var", OruWarning("ZERO_WEIGHT", "T", "D", {.where = "w", .param = "p", .var = std::nullopt})},
      {"detail", OruWarning("ZERO_WEIGHT", "T", "E", {.where = "w", .param = "p", .var = "v"})},
  };
  for (const Case& c : differ) EXPECT_FALSE(a.key() == c.other.key()) << c.name;
}

TEST(OruWarning, EqualityComparesEveryField) {
  // Unlike the key, equality includes level and time stamp, so both sides need the same fixed ts
  // to compare equal.
  const OruWarning a("X", "T", "D", {.ts = kNoon});
  EXPECT_EQ(a, OruWarning("X", "T", "D", {.ts = kNoon}));
  EXPECT_FALSE(a == OruWarning("X", "T", "D", {.ts = kNoon + 1us}));
  EXPECT_FALSE(a == OruWarning("X", "T", "D", {.level = Severity::INFO, .ts = kNoon}));
}

TEST(OruWarning, ErrorFormExtra) {
  // Two of these keys collide with fields that the error form adds itself. The warning's values
  // win but take over the caller's positions: ts stays first and level third, while var and rows,
  // which are new, go to the end.
  const ValueDict own{{"ts", "caller"}, {"k", 1}, {"level", 0}};
  // Rows are a plain sequence: the repeated 7 and the unsorted order must survive both the error
  // form and the export.
  const OruWarning w("X", "T", "D",
                     {.level = Severity::INFO, .extra = own, .var = "age",
                      .rows = std::vector<std::int64_t>{7, 2, 7}, .ts = kNoon});
  const OruError e = oru::detail::OruWarningAccess::_as_error(w);
  EXPECT_EQ(Value(*e.extra()).repr(),
            "{'ts': '2024-05-01T12:00:00+00:00', 'k': 1, 'level': 'INFO', 'var': 'age', 'rows': [7, 2, 7]}");
  EXPECT_EQ(*w.extra(), own);  // the warning's own mapping is untouched
  const auto p = w.to_dict()["warning"];
  EXPECT_EQ(p["rows"], nlohmann::ordered_json::array({7, 2, 7}));
  EXPECT_EQ(p["var"], "age");
  EXPECT_EQ(p["level"], "INFO");
  EXPECT_EQ(e.code(), "X");
  EXPECT_EQ(e.http_status(), 400);
}

TEST(OruWarning, RendersLikeTheMatchingError) {
  const OruWarning w(WarnCode::MISSING_LABELS, "T", "D",
                     {.where = "w", .param = "p", .expected = "e", .got = Value::list({1}), .hint = "h",
                      .docs_url = "https://d", .var = "v"});
  // Has no counterpart for the warning's var, level or time stamp, so equal output in the formats
  // below means that none of them is drawn.
  const OruError e("T", "D", {.code = "MISSING_LABELS", .where = "w", .param = "p", .got = Value::list({1}),
                              .expected = "e", .hint = "h", .docs_url = "https://d"});
  EXPECT_EQ(w.text(), e.text());
  EXPECT_EQ(w.text(0, false), e.text(0, false));
  EXPECT_EQ(w.ansi(), e.ansi());
  EXPECT_EQ(w.markdown(), e.markdown());
  EXPECT_EQ(w.html(), e.html());
  // The export holds the short representation of got as a string, not a JSON array.
  EXPECT_EQ(w.to_dict()["warning"]["got"], "[1]");
}

TEST(OruWarning, ShortRepresentation) {
  const OruWarning w("X", "T", "D", {.level = Severity::ERROR, .rows = std::vector<std::int64_t>{3}, .ts = kNoon});
  // Rows print as a Python tuple, hence the comma after a single entry, whereas the error form
  // shows them as a list. The time stamp prints as quoted ISO text.
  EXPECT_EQ(w.repr(),
            "OruWarning(code='X', title='T', detail='D', where=None, level=Severity.ERROR, param=None, "
            "expected=None, got=None, hint=None, docs_url=None, extra=None, var=None, rows=(3,), "
            "ts='2024-05-01T12:00:00+00:00')");
}

// ---- escalation -----------------------------------------------------------------------

std::vector<OruWarning> numbered(int n, Severity level = Severity::WARNING) {
  std::vector<OruWarning> out;
  for (int i = 1; i <= n; ++i) {
    const std::string n = std::to_string(i);
    out.emplace_back(std::string("C").append(n), std::string("T").append(n), std::string("D").append(n),
                     oru::OruWarningOptions{.where = i % 2 ? std::optional<std::string>("w") : std::nullopt,
                                            .level = level});
  }
  return out;
}

TEST(OruWarningsError, FromWarnings) {
  // Also the start of the detail for six warnings, where only the tail line is added.
  const std::string five_lines =
      "Escalated warnings:\n- WARNING C1 at w: T1 \u2014 D1\n- WARNING C2: T2 \u2014 D2\n- WARNING C3 at w: T3 \u2014 D3\n"
      "- WARNING C4: T4 \u2014 D4\n- WARNING C5 at w: T5 \u2014 D5";
  struct Case {
    const char* name;
    OruWarningsError error;
    std::string title;
    std::string detail;
    std::size_t payloads;
  };
  // At most five warnings are spelled out. With six, the detail lists C1 to C5 and ends with a
  // line counting the 1 left over, while the title still says 6. An empty where is treated like an
  // unset one and adds no location.
  const std::vector<Case> cases = {
      {"none", OruWarningsError::from_warnings({}), "No warnings to escalate",
       "OruWarningsError.from_warnings called with an empty list.", 0},
      {"one", OruWarningsError::from_warnings(numbered(1)), "1 warning(s) escalated",
       "Escalated warnings:\n- WARNING C1 at w: T1 \u2014 D1", 1},
      {"five: no tail", OruWarningsError::from_warnings(numbered(5)), "5 warning(s) escalated", five_lines, 5},
      {"six: a tail line", OruWarningsError::from_warnings(numbered(6)), "6 warning(s) escalated",
       five_lines + "\n\u2026 and 1 more", 6},
      {"empty where gives no location",
       OruWarningsError::from_warnings({OruWarning("SINGLETONS_DETECTED", "Singleton PSUs/strata detected after filtering",
                                                   "Found 2 singleton group(s).", {.where = ""})}),
       "1 warning(s) escalated",
       "Escalated warnings:\n- WARNING SINGLETONS_DETECTED: Singleton PSUs/strata detected after filtering \u2014 "
       "Found 2 singleton group(s).",
       1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.title(), c.title) << c.name;
    EXPECT_EQ(c.error.detail(), c.detail) << c.name;
    EXPECT_EQ(c.error.code(), "ORU_WARNINGS_ERROR") << c.name;
    EXPECT_FALSE(c.error.where()) << c.name;
    if (c.payloads == 0) {
      // With no warnings the extra is absent altogether, not a mapping with an empty list, so
      // callers must test it before looking up warnings.
      EXPECT_FALSE(c.error.extra()) << c.name;
    } else {
      // The payloads are not shortened with the detail: six warnings give six entries.
      EXPECT_EQ(c.error.extra()->at("warnings").items().size(), c.payloads) << c.name;
    }
  }
  const auto e = OruWarningsError::from_warnings(numbered(2), {.where = "sample.x", .code = "MINE"});
  EXPECT_EQ(e.where(), "sample.x");
  EXPECT_EQ(e.code(), "MINE");
  // These payloads are flat, with code at the top level, unlike to_dict, which nests the fields
  // under warning.
  EXPECT_EQ(e.extra()->at("warnings").items()[1].as_dict().at("code"), Value("C2"));
  // The ORU_WARNINGS_ERROR code comes from from_warnings; an error constructed directly keeps the
  // general default.
  EXPECT_EQ(OruWarningsError("T", "D").code(), "ORU_ERROR");
}

// ---- the store ----------------------------------------------------------------------------

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opens the logger down to DEBUG so that INFO records reach the handler as well.
    log_.set_level(lg::DEBUG);
    log_.add_handler(captured_);
  }
  void TearDown() override {
    // The logger outlives the fixture, so the handler and the level must be undone here, or they
    // would carry over into later tests.
    log_.remove_handler(captured_);
    log_.set_level(lg::NOTSET);
  }
  std::vector<std::string> messages() const { return captured_->messages(); }

  lg::Logger& log_ = lg::get_logger("oru.core.warnings");
  // GoogleTest builds a new fixture for each test, so every test starts with an empty capture.
  std::shared_ptr<lg::CapturingHandler> captured_ = std::make_shared<lg::CapturingHandler>();
};

// The title is fixed and param and var stay unset, so two results share a key exactly when code,
// detail and where agree.
OruWarning warn(std::string code, std::string detail, Severity level = Severity::WARNING,
                std::optional<std::string> where = std::nullopt) {
  return OruWarning(std::move(code), "T", std::move(detail), {.where = std::move(where), .level = level});
}

TEST_F(Store, DeDuplication) {
  WarningStore store;
  store.add(warn("A", "d"));
  // The repeat is neither stored nor logged, and the first record stays as it was.
  store.add(OruWarning("A", "Other title", "d", {.level = Severity::INFO, .hint = "h"}));  // same key, lower level
  EXPECT_EQ(store.size(), 1U);
  EXPECT_EQ(messages().size(), 1U);

  WarningStore keep_all({.dedupe = false});
  keep_all.add(warn("A", "d"));
  keep_all.add(warn("A", "d"));
  EXPECT_EQ(keep_all.size(), 2U);
}

TEST_F(Store, RepeatOfHigherSeverityTakesThePlace) {
  WarningStore store;
  // The later ERROR for A replaces the INFO record in its old slot instead of being appended, so A
  // stays ahead of B. The counts follow the swap: info drops to 0 and error rises to 1.
  store.add(warn("A", "d", Severity::INFO));
  store.add(warn("B", "e"));
  store.add(warn("A", "d", Severity::ERROR));
  ASSERT_EQ(store.size(), 2U);
  EXPECT_EQ(store.list()[0].level(), Severity::ERROR);
  EXPECT_EQ(store.list()[1].code(), "B");
  EXPECT_THROW(store.raise_if_errors(), OruWarningsError);
  EXPECT_EQ(store.counts(), (oru::WarningCounts{.info = 0, .warning = 1, .error = 1, .total = 2}));
}

TEST_F(Store, CapPerCode) {
  WarningStore store;
  // The details 0 to 102 give 103 distinct keys. With the default cap of 100, 0 to 99 are kept and
  // 100 to 102 are dropped; the cap is per code, so OTHER still gets in and the size is 101.
  for (int i = 0; i < 103; ++i) store.add(warn("FLOOD", std::to_string(i)));
  store.add(warn("OTHER", "x"));
  EXPECT_EQ(store.size(), 101U);
  EXPECT_EQ(store.list({.code = "FLOOD"}).size(), 100U);
  EXPECT_EQ(store.list({.code = "FLOOD"}).back().detail(), "99");
  const auto msgs = messages();
  // 100 kept warnings, one notice for the first dropped one and one line for OTHER make 102. The
  // second and third dropped warnings log nothing.
  ASSERT_EQ(msgs.size(), 102U);
  EXPECT_EQ(msgs[100], "Supressing further warnings for code: FLOOD");
  EXPECT_EQ(msgs[101], "[OTHER] T - x (var=None)");
  EXPECT_EQ(captured_->records()[100].level(), lg::INFO);
  // The notice is about the code and not about one warning, so it carries no payload.
  EXPECT_TRUE(captured_->records()[100].extra().empty());

  // A capped warning was seen: adding it again is a silent duplicate; after
  // clear it is stored again and the cap message can come back.
  captured_->clear();
  store.add(warn("FLOOD", "100"));
  EXPECT_TRUE(messages().empty());
  store.clear();
  EXPECT_EQ(store.size(), 0U);
  store.add(warn("FLOOD", "100"));
  EXPECT_EQ(store.size(), 1U);
}

TEST_F(Store, ErrorsAreNeverCapped) {
  // With a cap of 2, details 0 and 1 are stored and 2 is dropped, though its key is remembered.
  WarningStore store({.max_per_code = 2});
  for (int i = 0; i < 3; ++i) store.add(warn("C", std::to_string(i)));
  EXPECT_EQ(store.size(), 2U);
  // The remembered key must not swallow this one: the severity is higher and there is no stored
  // record to replace, so it is appended. With the next error the size becomes 2 + 2 = 4.
  store.add(warn("C", "2", Severity::ERROR));  // same key as the capped third warning
  store.add(warn("C", "new", Severity::ERROR));
  EXPECT_EQ(store.size(), 4U);
  EXPECT_EQ(store.counts().error, 2U);
  try {
    store.raise_if_errors();
    // Reached only if nothing was thrown; without it the test would pass silently.
    FAIL() << "no escalation";
  } catch (const OruWarningsError& e) {
    EXPECT_EQ(e.title(), "2 warning(s) escalated");
  }
}

TEST_F(Store, CapSettings) {
  // A cap of 0 stores nothing but still reports each code once: A is added twice and gives one
  // message.
  WarningStore none({.max_per_code = 0});
  none.add(warn("A", "1"));
  none.add(warn("A", "2"));
  none.add(warn("B", "1"));
  EXPECT_EQ(none.size(), 0U);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Supressing further warnings for code: A",
                                                  "Supressing further warnings for code: B"}));

  // An empty optional means no limit, which differs from 0; 150 entries go past the default of
  // 100.
  WarningStore unlimited({.max_per_code = std::nullopt});
  for (int i = 0; i < 150; ++i) unlimited.add(warn("A", std::to_string(i)));
  EXPECT_EQ(unlimited.size(), 150U);
}

TEST_F(Store, LogsEachKeptWarningAtItsLevel) {
  WarningStore store;
  store.add(OruWarning("SINGLETONS_DETECTED", "T", "D"));
  store.add(OruWarning("X", "T", "D", {.level = Severity::INFO, .var = "age"}));
  store.add(OruWarning("Y", "T", "D", {.level = Severity::ERROR}));
  // An unnamed level is logged at WARNING. The percent sign checks that the text reaches the
  // record as it is and is not read as a format string.
  store.add(OruWarning("Z", "T", "100% done", {.level = static_cast<Severity>(25)}));
  const auto records = captured_->records();
  ASSERT_EQ(records.size(), 4U);
  EXPECT_EQ(records[0].message(), "[SINGLETONS_DETECTED] T - D (var=None)");
  EXPECT_EQ(records[0].level(), lg::WARNING);
  EXPECT_EQ(records[1].message(), "[X] T - D (var=age)");
  EXPECT_EQ(records[1].level(), lg::INFO);
  EXPECT_EQ(records[2].level(), lg::ERROR);
  EXPECT_EQ(records[3].level(), lg::WARNING);
  EXPECT_EQ(records[3].message(), "[Z] T - 100% done (var=None)");
  // The payload travels as the record's extra fields.
  ASSERT_NE(records[1].field("var"), nullptr);
  EXPECT_EQ(*records[1].field("var"), Value("age"));
  EXPECT_EQ(*records[1].field("level"), Value("INFO"));
  // The same 14 fields as in the exported payload.
  EXPECT_EQ(records[1].extra().size(), 14U);
}

TEST_F(Store, Filtering) {
  // The details 1 to 4 serve as marks: joined in order, they show in one short string which
  // warnings a filter kept and in what sequence.
  WarningStore store;
  store.add(warn("ZERO_WEIGHT", "1", Severity::INFO, "sample.weights"));
  store.add(warn("A", "2", Severity::WARNING));
  store.add(warn("ZERO_WEIGHT", "3", Severity::ERROR, "wrangling.filter"));
  store.add(warn("A", "4", Severity::ERROR, ""));
  auto details = [](const std::vector<OruWarning>& ws) {
    std::string out;
    for (const auto& w : ws) out += w.detail();
    return out;
  };
  struct Case {
    const char* name;
    oru::WarningFilter filter;
    const char* expected;
  };
  // Conditions combine, so a warning must pass all that are set. The minimum level is inclusive.
  // The letter a occurs in both sample.weights and wrangling.filter, giving 13, while the unset
  // and the empty location drop out.
  const std::vector<Case> cases = {
      {"no filter", {}, "1234"},
      {"min level", {.min_level = Severity::WARNING}, "234"},
      {"code as text", {.code = "ZERO_WEIGHT"}, "13"},
      {"code as member", {.code = WarnCode::ZERO_WEIGHT}, "13"},
      {"empty where filter applies nothing", {.where_contains = ""}, "1234"},
      {"where substring, case-sensitive", {.where_contains = "weights"}, "1"},
      {"where filter never keeps an unset where", {.where_contains = "a"}, "13"},
      {"all together", {.min_level = Severity::ERROR, .code = "ZERO_WEIGHT", .where_contains = "filter"}, "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(details(store.list(c.filter)), c.expected) << c.name;
  std::string iterated;
  // Direct iteration applies no filter and follows insertion order.
  for (const OruWarning& w : store) iterated += w.detail();
  EXPECT_EQ(iterated, "1234");
}

TEST_F(Store, CountingAndEscalation) {
  WarningStore store;
  EXPECT_EQ(store.counts(), (oru::WarningCounts{.info = 0, .warning = 0, .error = 0, .total = 0}));
  // Must return quietly on an empty store; an exception here would fail the test.
  store.raise_if_errors();
  store.extend(std::vector<OruWarning>{warn("A", "1", Severity::INFO), warn("B", "2"),
                                        warn("C", "3", static_cast<Severity>(25))});
  // The level 25 entry belongs to no named bucket and shows up only in the total, so the three
  // counts add up to 2 while the total is 3.
  EXPECT_EQ(store.counts(), (oru::WarningCounts{.info = 1, .warning = 1, .error = 0, .total = 3}));
  store.raise_if_errors();  // nothing at ERROR
  try {
    // Everything at or above the given level is escalated: B at WARNING and C at 25, but not A at
    // INFO. C's line starts with the number, since its level has no name.
    store.escalate(Severity::WARNING);
    FAIL() << "no escalation";
  } catch (const OruWarningsError& e) {
    EXPECT_EQ(e.title(), "2 warning(s) escalated");
    EXPECT_EQ(e.detail(), "Escalated warnings:\n- WARNING B: T \u2014 2\n- 25 C: T \u2014 3");
  }
  EXPECT_EQ(store.size(), 3U);  // escalation leaves the store alone
}

TEST_F(Store, Exports) {
  WarningStore store;
  EXPECT_EQ(store.to_json(), "[]");
  EXPECT_TRUE(store.to_dicts().empty());
  // Without warnings the frame has no columns at all, not 14 empty ones, so code that selects a
  // column must check for an empty store first.
  EXPECT_EQ(store.to_frame().width(), 0U);

  // The accented letter checks that the JSON keeps UTF-8 text and does not turn it into escape
  // sequences.
  store.add(OruWarning("A", "T\u00e9", "D", {.got = 1.5, .var = "v", .rows = std::vector<std::int64_t>{2}, .ts = kNoon}));
  store.add(OruWarning("B", "T", "D", {.level = Severity::ERROR, .ts = kNoon}));
  const auto dicts = store.to_dicts();
  // Fatal, because the next line indexes the first entry.
  ASSERT_EQ(dicts.size(), 2U);
  EXPECT_EQ(dicts[0], store.list()[0].to_dict());
  const std::string json = store.to_json();
  // A search backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(json.rfind("[{\"warning\":{\"code\":\"A\",\"title\":\"T\u00e9\",\"detail\":\"D\"", 0), 0U) << json;
  EXPECT_NE(json.find("\"level\":\"ERROR\",\"ts\":\"2024-05-01T12:00:00+00:00\",\"var\":null,\"rows\":null}}]"),
            std::string::npos)
      << json;
  // The output is compact. This check works because none of the values above contains a space.
  EXPECT_EQ(json.find(' '), std::string::npos);

  const oru::frame::DataFrame df = store.to_frame();
  EXPECT_EQ(df.height(), 2U);
  // The columns are the payload keys in the same order, so a field added to the export has to be
  // added here as well.
  EXPECT_EQ(df.columns(), (std::vector<std::string>{"code", "title", "detail", "where", "param", "expected", "got",
                                                    "hint", "docs_url", "extra", "level", "ts", "var", "rows"}));
}

}  // namespace
