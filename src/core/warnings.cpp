/*
 * Builds warning records, renders them as text, JSON, dicts and frames, and collects them in a
 * store that can drop repeats and cap the number kept per code. Most renderings first turn the
 * record into an OruError and reuse that type's output. A warning enters the store through add,
 * which checks for repeats, then the cap, then stores and logs it. The store's item list, its map
 * of seen keys and its counts per code depend on each other and must change together. Escalation
 * filters the list and throws one error that carries the selected warnings.
 */
#include "oru/core/warnings.hpp"

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "errors/text_util.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/logging/logger.hpp"

namespace oru {

namespace ed = errors_detail;

namespace {

logging::Logger& logger() {
  static logging::Logger& log = logging::get_logger("oru.core.warnings");
  return log;
}

// Missing rows give a null value, while an empty vector gives an empty list, so the two stay
// distinct in the output.
Value rows_value(const std::optional<std::vector<std::int64_t>>& rows) {
  if (!rows) return {};
  Value::List items;
  items.reserve(rows->size());
  for (const std::int64_t r : *rows) items.emplace_back(r);
  return Value::list(std::move(items));
}

Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// Cut to microseconds, the finest unit that iso_text prints, so no part of a stamp is lost in its
// text.
Timestamp now_utc() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

}  // namespace

// ---- severity, codes, time stamps -----------------------------------------------

std::string severity_name(Severity level) {
  switch (level) {
    case Severity::INFO: return "INFO";
    case Severity::WARNING: return "WARNING";
    case Severity::ERROR: return "ERROR";
  }
  // Reached for a level outside the three named ones, which is shown as its number.
  return std::to_string(static_cast<int>(level));
}

std::string iso_text(Timestamp ts) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is never negative, even before 1970: one
  // microsecond before the epoch gives 1969-12-31 and 23:59:59.999999.
  const auto day = floor<days>(ts);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{ts - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // The fraction appears only when it is not zero, so the text has two possible lengths: 12:00:05
  // stays as it is, and 40 microseconds more make it 12:00:05.000040.
  if (hms.subseconds().count() != 0) out += fmt::format(".{:06d}", hms.subseconds().count());
  out += "+00:00";
  return out;
}

// Covers the key's code, where, param, var and detail. Each part is mixed into the running seed,
// so the same text in where and in param leads to different steps.
std::size_t WarningKeyHash::operator()(const WarningKey& key) const noexcept {
  const std::hash<std::string_view> h;
  // An absent text gets a fixed number and a present one a value derived from its hash, so that
  // absent and empty are told apart.
  auto opt = [&h](const std::optional<std::string>& s) { return s ? h(*s) * 31 + 1 : 0x9e3779b9U; };
  std::size_t seed = h(key.code);
  for (const std::size_t part : {opt(key.where), opt(key.param), opt(key.var), h(key.detail)}) {
    seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

// ---- the warning record ---------------------------------------------------------

OruWarning::OruWarning(WarningCode code, std::string title, std::string detail, OruWarningOptions options)
    : code_(code.str()), title_(std::move(title)), detail_(std::move(detail)), o_(std::move(options)) {
  // A null value counts as not given: after this, got and expected are either absent or hold
  // something, and equality sees no difference between the two ways of leaving them out.
  if (o_.got && o_.got->is_null()) o_.got.reset();
  if (o_.expected && o_.expected->is_null()) o_.expected.reset();
  // The renderings read the time stamp without checking it, so it must be filled in here.
  if (!o_.ts) o_.ts = now_utc();
}

// What makes two warnings repeats of each other. Level, title, time stamp, rows and the got and
// expected values are left out, so warnings that differ only in those share a key.
WarningKey OruWarning::key() const { return {code_, o_.where, o_.param, o_.var, detail_}; }

OruError OruWarning::_as_error() const {
  // Works on a copy of the caller's extra, which stays unchanged; level, var, rows and time stamp
  // travel to the error inside it.
  ValueDict extra = o_.extra ? *o_.extra : ValueDict{};
  extra.set("level", severity_name(o_.level));
  extra.set("var", opt_text(o_.var));
  extra.set("rows", rows_value(o_.rows));
  extra.set("ts", iso_text(*o_.ts));
  return OruError(title_, detail_,
                  ErrorOptions{.code = code_,
                               .where = o_.where,
                               .param = o_.param,
                               .got = o_.got,
                               .expected = o_.expected,
                               .hint = o_.hint,
                               .docs_url = o_.docs_url,
                               .extra = std::move(extra)});
}

std::string OruWarning::text(int indent, bool surround) const { return _as_error().text(indent, surround); }
std::string OruWarning::ansi() const { return _as_error().ansi(); }
std::string OruWarning::markdown() const { return _as_error().markdown(); }
std::string OruWarning::html() const { return _as_error().html(); }

// Takes the error's JSON body, adds the warning's own fields beside the error's, and files the
// result under "warning" instead of "error".
nlohmann::ordered_json OruWarning::to_dict() const {
  nlohmann::ordered_json payload = _as_error().to_dict()["error"];
  payload["level"] = severity_name(o_.level);
  payload["ts"] = iso_text(*o_.ts);
  payload["var"] = o_.var ? nlohmann::ordered_json(*o_.var) : nlohmann::ordered_json(nullptr);
  payload["rows"] = ed::to_json(rows_value(o_.rows));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["warning"] = std::move(payload);
  return out;
}

// The flat form used for log fields, frame rows and escalated errors. The got value is shortened
// here, but expected is passed on whole. Reading extra without a check relies on _as_error having
// set it.
ValueDict OruWarning::payload() const {
  const OruError e = _as_error();
  return ValueDict{{"code", e.code()},
                   {"title", e.title()},
                   {"detail", e.detail()},
                   {"where", opt_text(e.where())},
                   {"param", opt_text(e.param())},
                   {"expected", e.expected().value_or(Value())},
                   {"got", e.got() ? Value(ed::_short(*e.got())) : Value()},
                   {"hint", opt_text(e.hint())},
                   {"docs_url", opt_text(e.docs_url())},
                   {"extra", Value(*e.extra())},
                   {"level", severity_name(o_.level)},
                   {"ts", iso_text(*o_.ts)},
                   {"var", opt_text(o_.var)},
                   {"rows", rows_value(o_.rows)}};
}

std::string OruWarning::repr() const {
  auto t = [](const std::optional<std::string>& s) { return s ? repr_text(*s) : std::string("None"); };
  auto v = [](const std::optional<Value>& x) { return x ? x->repr() : std::string("None"); };
  std::string rows = "None";
  if (o_.rows) {
    Value::List items(o_.rows->begin(), o_.rows->end());
    rows = Value::tuple(std::move(items)).repr();
  }
  // A level without a name is written with its number, as in Severity(15), instead of as a member
  // of Severity.
  const std::string level = o_.level == Severity::INFO || o_.level == Severity::WARNING || o_.level == Severity::ERROR
                                ? ed::cat("Severity.", severity_name(o_.level))
                                : ed::cat("Severity(", severity_name(o_.level), ")");
  return ed::cat("OruWarning(code=", repr_text(code_), ", title=", repr_text(title_), ", detail=", repr_text(detail_),
                 ", where=", t(o_.where), ", level=", level, ", param=", t(o_.param), ", expected=", v(o_.expected),
                 ", got=", v(o_.got), ", hint=", t(o_.hint), ", docs_url=", t(o_.docs_url),
                 ", extra=", o_.extra ? Value(*o_.extra).repr() : std::string("None"), ", var=", t(o_.var),
                 ", rows=", rows, ", ts=", repr_text(iso_text(*o_.ts)), ")");
}

// Compares the whole record, time stamp included, so two warnings with the same content made at
// different moments are unequal. Spotting repeats is the job of key().
bool operator==(const OruWarning& a, const OruWarning& b) {
  return a.code_ == b.code_ && a.title_ == b.title_ && a.detail_ == b.detail_ && a.o_.where == b.o_.where &&
         a.o_.level == b.o_.level && a.o_.param == b.o_.param && a.o_.expected == b.o_.expected &&
         a.o_.got == b.o_.got && a.o_.hint == b.o_.hint && a.o_.docs_url == b.o_.docs_url &&
         a.o_.extra == b.o_.extra && a.o_.var == b.o_.var && a.o_.rows == b.o_.rows && a.o_.ts == b.o_.ts;
}

// ---- escalation -------------------------------------------------------------------

ErrorInit detail::warnings_error(const std::vector<OruWarning>& warnings, FromWarningsOptions options) {
  if (warnings.empty()) {
    return {"No warnings to escalate", "OruWarningsError.from_warnings called with an empty list.",
            ErrorOptions{.code = std::move(options.code), .where = std::move(options.where)}};
  }
  std::string detail = "Escalated warnings:";
  for (std::size_t i = 0; i < warnings.size() && i < 5; ++i) {
    const OruWarning& w = warnings[i];
    const std::string at = w.where() && !w.where()->empty() ? ed::cat(" at ", *w.where()) : std::string();
    detail += ed::cat("\n- ", severity_name(w.level()), " ", w.code(), at, ": ", w.title(), " \u2014 ", w.detail());
  }
  // With seven warnings, five are listed and this line adds "and 2 more".
  if (warnings.size() > 5) detail += ed::cat("\n\u2026 and ", std::to_string(warnings.size() - 5), " more");
  Value::List payloads;
  payloads.reserve(warnings.size());
  for (const OruWarning& w : warnings) payloads.emplace_back(w.payload());
  return {ed::cat(std::to_string(warnings.size()), " warning(s) escalated"), std::move(detail),
          ErrorOptions{.code = std::move(options.code),
                       .where = std::move(options.where),
                       .extra = ValueDict{{"warnings", Value::list(std::move(payloads))}}}};
}

// ---- the store ----------------------------------------------------------------------

WarningStore::WarningStore(WarningStoreOptions options) : options_(options) {}

// Decides whether a warning is stored, replaces an earlier one or is dropped. The repeat check
// comes before the cap, so with dedupe on, repeats do not use up their code's allowance.
void WarningStore::add(const OruWarning& w) {
  std::optional<std::size_t>* seen_slot = nullptr;
  if (options_.dedupe) {
    // The new entry starts without an index, meaning "seen but not stored". It stays so if the cap
    // drops the warning below, and store() fills it in otherwise.
    auto [it, inserted] = seen_.try_emplace(w.key());
    if (!inserted) {
      std::optional<std::size_t>& kept = it->second;
      if (kept) {
        // A repeat of higher severity takes the kept warning's place, so an
        // error is never hidden behind an earlier warning with the same key.
        if (w.level() > items_[*kept].level()) {
          // Replaced in place: the position, the indexes held in seen_ and the count for the code
          // all stay valid.
          items_[*kept] = w;
          log_warning(w);
        }
        return;
      }
      // Dropped by the cap earlier: only an error gets past it now.
      if (w.level() < Severity::ERROR) return;
      store(w, &kept);
      return;
    }
    seen_slot = &it->second;
  }
  // Errors skip the cap and are not counted towards it.
  if (options_.max_per_code && w.level() < Severity::ERROR) {
    std::size_t& n = per_code_[w.code()];
    if (n > *options_.max_per_code) return;
    // The count goes one past the cap to record that the notice was logged. With a cap of 2, the
    // first two warnings are stored, the third logs the notice and sets the count to 3, and later
    // ones return silently above.
    if (n == *options_.max_per_code) {
      ++n;
      logger().info("Supressing further warnings for code: %s", w.code());
      return;
    }
    ++n;
  }
  store(w, seen_slot);
}

void WarningStore::store(const OruWarning& w, std::optional<std::size_t>* seen_slot) {
  items_.push_back(w);
  // The index is taken after the push, so it points at the warning just added; add() uses it to
  // find the kept warning when a repeat arrives.
  if (seen_slot) *seen_slot = items_.size() - 1;
  log_warning(w);
}

void WarningStore::log_warning(const OruWarning& w) {
  // Compared by range, so a level between two named ones is logged as the lower of them.
  const int level = w.level() >= Severity::ERROR     ? logging::ERROR
                    : w.level() >= Severity::WARNING ? logging::WARNING
                                                     : logging::INFO;
  logging::Logger& log = logger();
  // Checked first because the payload below builds a complete error object, which is wasted work
  // if the level is off.
  if (!log.is_enabled_for(level)) return;
  logging::Fields fields;
  for (const auto& [key, value] : w.payload()) fields.emplace_back(key.as_text(), value);
  const std::string message = ed::cat("[", w.code(), "] ", w.title(), " - ", w.detail(), " (var=",
                                      ed::text_or_none(w.var()), ")");
  // The message is passed as an argument and not as the format, so a percent sign in a title or
  // detail is printed as it stands.
  log.log_extra(level, fields, "%s", message);
}

// All three go together: seen_ holds indexes into items_, and a count left behind would cap
// warnings that are no longer there.
void WarningStore::clear() {
  items_.clear();
  seen_.clear();
  per_code_.clear();
}

// Returns copies, in stored order, of the warnings that pass every filter given; a filter left
// unset lets everything through.
std::vector<OruWarning> WarningStore::list(const WarningFilter& filter) const {
  std::vector<OruWarning> out;
  // An empty search text means no filter. Without this test it would still drop the warnings that
  // have no where.
  const bool by_where = filter.where_contains && !filter.where_contains->empty();
  for (const OruWarning& w : items_) {
    if (filter.min_level && w.level() < *filter.min_level) continue;
    if (filter.code && w.code() != filter.code->str()) continue;
    if (by_where && (!w.where() || w.where()->find(*filter.where_contains) == std::string::npos)) continue;
    out.push_back(w);
  }
  return out;
}

WarningCounts WarningStore::counts() const {
  WarningCounts c;
  for (const OruWarning& w : items_) {
    switch (w.level()) {
      case Severity::INFO: ++c.info; break;
      case Severity::WARNING: ++c.warning; break;
      case Severity::ERROR: ++c.error; break;
    }
  }
  // Taken from the list and not from the sum, so a warning whose level has no name counts in the
  // total alone.
  c.total = items_.size();
  return c;
}

void WarningStore::raise_if_errors() const { escalate(Severity::ERROR); }

// Throws one error for all stored warnings at or above the level and does nothing if there are
// none. The store is left as it was, so a second call throws again.
void WarningStore::escalate(Severity min_level) const {
  std::vector<OruWarning> selected = list({.min_level = min_level, .code = {}, .where_contains = {}});
  if (!selected.empty()) throw OruWarningsError::from_warnings(selected);
}

std::vector<nlohmann::ordered_json> WarningStore::to_dicts() const {
  std::vector<nlohmann::ordered_json> out;
  out.reserve(items_.size());
  for (const OruWarning& w : items_) out.push_back(w.to_dict());
  return out;
}

std::string WarningStore::to_json() const {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const OruWarning& w : items_) arr.push_back(w.to_dict());
  // Caller text that is not valid UTF-8 is written as U+FFFD rather than failing.
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// One row per stored warning, with the keys of payload() as columns.
frame::DataFrame WarningStore::to_frame() const {
  std::vector<ValueDict> rows;
  rows.reserve(items_.size());
  for (const OruWarning& w : items_) rows.push_back(w.payload());
  return frame::DataFrame::from_rows(rows);
}

}  // namespace oru
