/*
 * Keeps the content of an error in one Record behind a shared pointer and renders it in several
 * forms. The constructors fill the record and turn null Values into unset ones, the setters change
 * it in place, and the renderers read it afresh on each call, so a change shows in the next
 * rendering. Plain text, repr, summary, JSON, terminal, Markdown and HTML forms differ mainly in
 * which unset fields they leave out and how far they shorten values. what() also stores what it
 * rendered, because its caller receives a bare pointer.
 */
#include "oru/errors/base_errors.hpp"

#include <deque>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/text_util.hpp"

namespace oru {

namespace ed = errors_detail;

// what_mutex covers what_texts alone. The setters and renderers touch title, detail and the
// options without locking, so changing an error while another thread reads it needs locking by the
// caller.
struct OruError::Record {
  std::string title;
  std::string detail;
  ErrorOptions o;

  // what() hands out pointers that must stay valid for the error's life,
  // even when a field changes afterwards: every distinct text it produced
  // is kept (a deque never moves its elements).
  std::mutex what_mutex;
  // Grows only through what(). Elements must not be removed or edited while the record lives,
  // since earlier callers may still hold their c_str().
  std::deque<std::string> what_texts;
};

namespace {

// A null Value given as got or expected means "not given".
std::optional<Value> drop_null(std::optional<Value> v) {
  // With null folded into nullopt here, the renderers need only test whether the optional is set.
  if (v && v->is_null()) return std::nullopt;
  return v;
}

// Set but empty counts as absent for the forms that use this test: text, summary, ansi, markdown
// and html. repr() and to_dict() test only for presence, so there an empty text still shows up.
bool non_empty(const std::optional<std::string>& s) noexcept { return s && !s->empty(); }

// The text of `got` as text() and summary() show it: longer than 120
// characters, its first 117 and "…".
std::string got_text(const Value& got) { return ed::cut(got.str(), 120, 117); }

}  // namespace

OruError::OruError(std::string title, std::string detail, ErrorOptions options)
    : rec_(std::make_shared<Record>()) {
  rec_->title = std::move(title);
  rec_->detail = std::move(detail);
  rec_->o = std::move(options);
  // The setters for these two fields apply the same step, so a stored got or expected is never a
  // null Value.
  rec_->o.got = drop_null(std::move(rec_->o.got));
  rec_->o.expected = drop_null(std::move(rec_->o.expected));
}

// Each argument moves a different member of init, so the order in which they are evaluated does
// not matter.
OruError::OruError(ErrorInit init) : OruError(std::move(init.title), std::move(init.detail), std::move(init.options)) {}

// ---- fields -----------------------------------------------------------------

const std::string& OruError::title() const noexcept { return rec_->title; }
// These accessors return references into the record, not snapshots: a reference taken before a
// setter call shows the new value afterwards. Copy the value to keep the old one.
const std::string& OruError::detail() const noexcept { return rec_->detail; }
const std::string& OruError::code() const noexcept { return rec_->o.code; }
const std::optional<std::string>& OruError::where() const noexcept { return rec_->o.where; }
const std::optional<std::string>& OruError::param() const noexcept { return rec_->o.param; }
const std::optional<Value>& OruError::got() const noexcept { return rec_->o.got; }
const std::optional<Value>& OruError::expected() const noexcept { return rec_->o.expected; }
const std::optional<std::string>& OruError::hint() const noexcept { return rec_->o.hint; }
const std::optional<std::string>& OruError::docs_url() const noexcept { return rec_->o.docs_url; }
const std::optional<ValueDict>& OruError::extra() const noexcept { return rec_->o.extra; }
int OruError::http_status() const noexcept { return rec_->o.http_status; }
const std::optional<std::string>& OruError::panel_border_override() const noexcept {
  return rec_->o.panel_border_override;
}
const std::optional<std::string>& OruError::header_style_override() const noexcept {
  return rec_->o.header_style_override;
}
const std::optional<std::string>& OruError::title_style_override() const noexcept {
  return rec_->o.title_style_override;
}
const std::exception_ptr& OruError::cause() const noexcept { return rec_->o.cause; }

// Setters return the error itself so that calls can be chained. Pointers handed out earlier by
// what() keep their old text.
OruError& OruError::set_title(std::string v) {
  rec_->title = std::move(v);
  return *this;
}
OruError& OruError::set_detail(std::string v) {
  rec_->detail = std::move(v);
  return *this;
}
OruError& OruError::set_code(std::string v) {
  rec_->o.code = std::move(v);
  return *this;
}
OruError& OruError::set_where(std::optional<std::string> v) {
  rec_->o.where = std::move(v);
  return *this;
}
OruError& OruError::set_param(std::optional<std::string> v) {
  rec_->o.param = std::move(v);
  return *this;
}
// Passing a null Value clears the field, just as passing nullopt does.
OruError& OruError::set_got(std::optional<Value> v) {
  rec_->o.got = drop_null(std::move(v));
  return *this;
}
OruError& OruError::set_expected(std::optional<Value> v) {
  rec_->o.expected = drop_null(std::move(v));
  return *this;
}
OruError& OruError::set_hint(std::optional<std::string> v) {
  rec_->o.hint = std::move(v);
  return *this;
}
OruError& OruError::set_docs_url(std::optional<std::string> v) {
  rec_->o.docs_url = std::move(v);
  return *this;
}
// An empty mapping is stored as it is. repr() and to_dict() treat it like an unset one, while
// full_repr() prints it.
OruError& OruError::set_extra(std::optional<ValueDict> v) {
  rec_->o.extra = std::move(v);
  return *this;
}
// The number is stored without a range check.
OruError& OruError::set_http_status(int v) {
  rec_->o.http_status = v;
  return *this;
}
OruError& OruError::set_panel_border_override(std::optional<std::string> v) {
  rec_->o.panel_border_override = std::move(v);
  return *this;
}
OruError& OruError::set_header_style_override(std::optional<std::string> v) {
  rec_->o.header_style_override = std::move(v);
  return *this;
}
OruError& OruError::set_title_style_override(std::optional<std::string> v) {
  rec_->o.title_style_override = std::move(v);
  return *this;
}
OruError& OruError::set_cause(std::exception_ptr v) {
  rec_->o.cause = std::move(v);
  return *this;
}

// Replaces only the generic code, so a specific one survives: MISSING_COLUMNS stays, while
// ORU_ERROR becomes DIMENSION_ERROR when DimensionError stamps it. If several constructors in a
// class chain stamp, the one nearest the base wins, because the later ones no longer find
// ORU_ERROR.
void OruError::stamp_family_code(std::string_view family_code) {
  if (rec_->o.code == "ORU_ERROR") rec_->o.code = std::string(family_code);
}

// ---- plain forms --------------------------------------------------------------

std::string OruError::text(int indent, bool surround) const {
  const ErrorOptions& o = rec_->o;
  std::string body;
  body += "\u274C ";
  body += rec_->title;
  body += " [";
  body += o.code;
  body += "]\n";
  body += rec_->detail;
  // The line break goes before each entry, so the body ends without one whichever entries are
  // present.
  auto line = [&body](std::string_view label, std::string_view value) {
    body += '\n';
    body += label;
    body += value;
  };
  if (non_empty(o.where)) line("- where: ", *o.where);
  if (non_empty(o.param)) line("- param: ", *o.param);
  // The expected value is printed whole; only got goes through the 120-character cut.
  if (o.expected) line("- expected: ", o.expected->str());
  if (o.got) line("- got: ", got_text(*o.got));
  if (non_empty(o.hint)) line("Hint: ", *o.hint);
  if (non_empty(o.docs_url)) line("Docs: ", *o.docs_url);
  // The sign test comes before the cast because a negative indent would turn into a huge unsigned
  // count. Zero and negative values leave the body as it is.
  if (indent > 0) body = ed::indent_lines(body, static_cast<std::size_t>(indent));
  // Added after indenting, so the surrounding line breaks carry no indentation of their own.
  if (surround) return ed::cat("\n", body, "\n");
  return body;
}

// Building the text allocates and may throw, which a noexcept function must not let out. The
// fallback is a string literal, so it needs no allocation and stays valid for good.
const char* OruError::what() const noexcept {
  try {
    std::string t = text();
    const std::lock_guard<std::mutex> lock(rec_->what_mutex);
    // Compares with the latest text only. Repeated calls on an unchanged error reuse one entry,
    // whereas going from title A to B and back to A, with what() called each time, stores three.
    if (rec_->what_texts.empty() || rec_->what_texts.back() != t) rec_->what_texts.push_back(std::move(t));
    return rec_->what_texts.back().c_str();
  } catch (...) {
    return "OruError";
  }
}

// Short form for debugging: title, detail and code come first in any case, the other fields only
// when set, each with its own length limit.
std::string OruError::repr() const {
  const ErrorOptions& o = rec_->o;
  std::string out(type_name());
  out += '(';
  bool first = true;
  auto item = [&](std::string_view name, const std::string& value_repr, std::size_t limit) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += '=';
    // A value over the limit keeps limit - 1 characters and the ellipsis, so 80 leaves 79 plus the
    // mark. The test for zero stops the unsigned subtraction from wrapping round.
    out += ed::cut(value_repr, limit, limit == 0 ? 0 : limit - 1);
  };
  auto opt_text = [](const std::optional<std::string>& s) { return s ? repr_text(*s) : std::string("None"); };
  item("title", repr_text(rec_->title), 80);
  item("detail", repr_text(rec_->detail), 120);
  item("code", repr_text(o.code), 40);
  if (o.where) item("where", opt_text(o.where), 80);
  if (o.param) item("param", opt_text(o.param), 60);
  if (o.expected) item("expected", o.expected->repr(), 80);
  if (o.got) item("got", o.got->repr(), 80);
  if (o.hint) item("hint", opt_text(o.hint), 100);
  if (o.docs_url) item("docs_url", opt_text(o.docs_url), 100);
  if (o.extra && !o.extra->empty()) {
    // A long mapping is left out whole rather than cut.
    std::string r = Value(*o.extra).repr();
    // The length is counted in code points, not bytes, so accented text is not penalised. A repr
    // of 200 is printed, one of 201 is dropped.
    if (ed::code_points(r) <= 200) item("extra", r, 200);
  }
  // Status 400 is taken as the ordinary case and left out; 404 would appear as http_status=404.
  if (o.http_status != 400) item("http_status", std::to_string(o.http_status), 120);
  out += ')';
  return out;
}

// Unlike repr(), this cuts nothing and prints unset fields as None, including the three style
// overrides. The cause is not part of it.
std::string OruError::full_repr() const {
  const ErrorOptions& o = rec_->o;
  auto opt_text = [](const std::optional<std::string>& s) { return s ? repr_text(*s) : std::string("None"); };
  auto opt_value = [](const std::optional<Value>& v) { return v ? v->repr() : std::string("None"); };
  return ed::cat(type_name(), "(title=", repr_text(rec_->title), ", detail=", repr_text(rec_->detail),
                 ", code=", repr_text(o.code), ", where=", opt_text(o.where), ", param=", opt_text(o.param),
                 ", got=", opt_value(o.got), ", expected=", opt_value(o.expected), ", hint=", opt_text(o.hint),
                 ", docs_url=", opt_text(o.docs_url),
                 ", extra=", o.extra ? Value(*o.extra).repr() : std::string("None"),
                 ", http_status=", std::to_string(o.http_status),
                 ", _PANEL_BORDER=", opt_text(o.panel_border_override),
                 ", _HEADER_STYLE=", opt_text(o.header_style_override),
                 ", _TITLE_STYLE=", opt_text(o.title_style_override), ")");
}

// Adds no line breaks of its own, so the result is a single line as long as the fields contain
// none. It starts like "INVALID_N: Invalid row count", followed by a dash and the detail.
std::string OruError::summary() const {
  const ErrorOptions& o = rec_->o;
  std::string out = o.code;
  out += ": ";
  out += rec_->title;
  out += " \u2014 ";
  out += rec_->detail;
  if (non_empty(o.where)) out += ed::cat(" [at ", *o.where, "]");
  if (non_empty(o.param)) out += ed::cat(" [param ", *o.param, "]");
  if (o.expected) out += ed::cat(" [expected ", o.expected->str(), "]");
  if (o.got) out += ed::cat(" [got ", got_text(*o.got), "]");
  if (non_empty(o.hint)) out += ed::cat(" \u2192 ", *o.hint);
  return out;
}

// The keys are the same for every error, with JSON null for what is unset, so a reader need not
// test for their presence. The ordered JSON type keeps them in the order of insertion.
// http_status, the cause and the style overrides are not exported.
nlohmann::ordered_json OruError::to_dict() const {
  using Json = nlohmann::ordered_json;
  const ErrorOptions& o = rec_->o;
  auto opt_text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json inner = Json::object();
  inner["code"] = o.code;
  inner["title"] = rec_->title;
  inner["detail"] = rec_->detail;
  inner["where"] = opt_text(o.where);
  inner["param"] = opt_text(o.param);
  inner["expected"] = o.expected ? ed::to_json(*o.expected) : Json(nullptr);
  // got becomes a shortened JSON string even when it was a number, whereas expected is converted
  // with its structure kept.
  inner["got"] = o.got ? Json(ed::_short(*o.got)) : Json(nullptr);
  inner["hint"] = opt_text(o.hint);
  inner["docs_url"] = opt_text(o.docs_url);
  inner["extra"] = (o.extra && !o.extra->empty()) ? ed::to_json(Value(*o.extra)) : Json(nullptr);
  Json out = Json::object();
  out["error"] = std::move(inner);
  return out;
}

std::string ed::_short(const Value& x, std::size_t limit) {
  const std::string s = x.str();
  // Must come before the cut, where limit - 1 would wrap for zero. With a limit of 10, a text of
  // 12 characters gives its first 9 and the ellipsis.
  if (limit == 0) return {};
  return ed::cut(s, limit, limit - 1);
}

// The single quote passes through unchanged, so the result belongs in element text or
// double-quoted attributes, as html() places it.
std::string ed::_escape(const Value& x) {
  if (x.is_null()) return {};
  const std::string s = x.str();
  std::string out;
  out.reserve(s.size());
  // One pass over the input means the "&" of an inserted entity is not escaped again. Going byte
  // by byte is fine for UTF-8, whose multi-byte sequences contain no ASCII bytes.
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// ---- styled forms -------------------------------------------------------------

std::string OruError::ansi() const {
  static constexpr std::string_view bold = "\x1b[1m";
  static constexpr std::string_view dim = "\x1b[2m";
  static constexpr std::string_view green = "\x1b[32m";
  static constexpr std::string_view yellow = "\x1b[33m";
  static constexpr std::string_view reset = "\x1b[0m";
  const ErrorOptions& o = rec_->o;

  std::string out;
  out += bold;
  out += "\u274C ";
  out += rec_->title;
  out += reset;
  out += "  ";
  out += dim;
  out += '[';
  out += o.code;
  out += ']';
  out += reset;
  out += '\n';
  out += rec_->detail;
  out += '\n';

  bool first = true;
  // The separator is written before each part but the first, so no dot is left dangling whichever
  // fields are set.
  auto part = [&](std::string_view label, std::string_view value) {
    if (!first) out += " \u00B7 ";
    first = false;
    out += dim;
    out += label;
    out += reset;
    out += ' ';
    out += value;
  };
  if (non_empty(o.where)) part("at", *o.where);
  if (non_empty(o.param)) part("param", *o.param);
  if (o.expected) part("expected", o.expected->str());
  // A tighter cut than in text(): beyond 80 characters, the first 77 and the ellipsis.
  if (o.got) part("got", ed::cut(o.got->str(), 80, 77));
  out += '\n';
  if (non_empty(o.hint)) {
    out += green;
    out += "Hint:";
    out += reset;
    out += ' ';
    out += *o.hint;
  }
  out += '\n';
  if (non_empty(o.docs_url)) {
    out += yellow;
    out += "Docs:";
    out += reset;
    out += ' ';
    out += *o.docs_url;
  }
  // The line breaks above are written even when no part, hint or docs follow; stripping removes
  // those left at the end. An empty section in the middle still leaves a blank line.
  return std::string(ed::strip_space(out));
}

std::string OruError::markdown() const {
  const ErrorOptions& o = rec_->o;
  std::string out = ed::cat("**\u274C ", rec_->title, "** `[", o.code, "]`\n", rec_->detail);
  if (non_empty(o.where)) out += ed::cat("\n- **where**: `", *o.where, "`");
  if (non_empty(o.param)) out += ed::cat("\n- **param**: `", *o.param, "`");
  if (o.expected) out += ed::cat("\n- **expected**: `", o.expected->str(), "`");
  // Shortened with the default limit of _short, while expected is given in full.
  if (o.got) out += ed::cat("\n- **got**: `", ed::_short(*o.got), "`");
  if (non_empty(o.hint)) out += ed::cat("\n> \U0001F4A1 **Hint:** ", *o.hint);
  if (non_empty(o.docs_url)) out += ed::cat("\n[Docs](", *o.docs_url, ")");
  return out;
}

namespace {

// Only web addresses become live links: a docs address can carry caller
// text, and a "javascript:" or "data:" address must not be clickable.
bool is_web_address(std::string_view url) noexcept {
  auto starts = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace

std::string OruError::html() const {
  const ErrorOptions& o = rec_->o;
  auto esc_opt = [](const std::optional<std::string>& s) { return s ? ed::_escape(Value(*s)) : std::string(); };
  auto li = [](std::string_view label, const std::string& value) {
    return ed::cat("<li><span class=\"text-slate-500\">", label, "</span> ", value, "</li>");
  };
  const std::string where = non_empty(o.where) ? li("Where:", esc_opt(o.where)) : std::string();
  const std::string param = non_empty(o.param) ? li("Param:", esc_opt(o.param)) : std::string();
  const std::string expected = o.expected ? li("Expected:", ed::_escape(*o.expected)) : std::string();
  // Shortening comes before escaping. The other way round, the cut could fall inside an entity
  // such as "&amp;" and leave a broken one.
  const std::string got = o.got ? li("Got:", ed::_escape(Value(ed::_short(*o.got)))) : std::string();
  std::string hint;
  if (non_empty(o.hint)) {
    hint = ed::cat("<p class=\"text-sm mt-2\"><span class=\"font-semibold text-teal-700\">Hint:</span> ",
                   esc_opt(o.hint), "</p>");
  }
  std::string docs;
  if (non_empty(o.docs_url)) {
    docs = "<a ";
    // Any other address gets the same "Docs" anchor without an href, so it is displayed but leads
    // nowhere.
    if (is_web_address(*o.docs_url)) docs += ed::cat("href=\"", esc_opt(o.docs_url), "\" ");
    docs += "class=\"text-sm text-blue-700 underline mt-2 inline-block\">Docs</a>";
  }

  std::string out = "\n";
  out += "<div role=\"alert\" class=\"rounded-xl border border-rose-200 bg-white p-4 text-rose-800 shadow-sm\">\n";
  out += "  <div class=\"flex items-start gap-3\">\n";
  out += "    <div class=\"mt-1\">\u274C</div>\n";
  out += "    <div class=\"flex-1\">\n";
  out += ed::cat("      <p class=\"font-semibold\">", ed::_escape(Value(rec_->title)), " <span class=\"text-slate-500\">[",
                 ed::_escape(Value(o.code)), "]</span></p>\n");
  out += ed::cat("      <p class=\"text-sm mt-1\">", ed::_escape(Value(rec_->detail)), "</p>\n");
  out += "      <ul class=\"text-sm text-slate-700 mt-2 space-y-1\">\n";
  // An unset field is an empty string here and leaves a line holding just the indentation, which
  // HTML ignores.
  for (const std::string* item : {&where, &param, &expected, &got}) out += ed::cat("        ", *item, "\n");
  out += "      </ul>\n";
  out += ed::cat("      ", hint, "\n");
  out += ed::cat("      ", docs, "\n");
  out += "    </div>\n";
  out += "  </div>\n";
  out += "</div>\n";
  return out;
}

// Streams whatever to_string() gives, so a change to that form also changes streamed output.
std::ostream& operator<<(std::ostream& os, const OruError& e) { return os << e.to_string(); }

}  // namespace oru
