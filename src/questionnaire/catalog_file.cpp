// The catalogue file: a JSON array of scheme objects. Mappings are written as
// arrays of [code, text] pairs and sets as arrays, so that every code keeps
// its JSON type (text, integer, real or flag).
//
// Reading is strict: every member is checked for its JSON type, and a
// document that does not have the expected shape is refused whole instead of
// being read into something else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <set>
#include <vector>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "oru/errors/label_errors.hpp"
#include "oru/questionnaire/labels.hpp"
#include "oru_io/atomic_file.hpp"
#include "questionnaire/catalog_file.hpp"
#include "questionnaire/catalog_state.hpp"

namespace oru::questionnaire {

namespace {

using json = nlohmann::ordered_json;

// ---- writing ----

json code_to_json(const Category& c) {
  // The kind alone decides the JSON type, so the flag true, the integer 1 and the real 1.0 are
  // written differently although they compare equal as codes.
  switch (c.kind()) {
    case Category::Kind::Bool: return json(c.as_bool());
    case Category::Kind::Int: return json(c.as_int());
    case Category::Kind::Real: {
      const double d = c.as_real();
      // JSON has no infinity or NaN, and the library would write null in their place, losing the
      // code without any error.
      if (!std::isfinite(d))
        throw ValueError(fmt::format("the real code {} has no JSON form; use a finite code", format_real(d)));
      return json(d);
    }
    case Category::Kind::Text: return json(c.as_text());
  }
  // A kind that no case handles becomes null, which code_from_json refuses as a code.
  return json();
}

// An unset text is written as an explicit null, which optional_text_member reads back as unset.
json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// ---- reading ----

[[noreturn]] void malformed(const std::string& message) { throw ValueError(message); }

// The pointer refers into obj and is valid only while obj lives unchanged.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// An array member; nullptr when absent or null.
const json* array_member(const json& obj, const char* key) {
  const json* m = member(obj, key);
  if (m == nullptr || m->is_null()) return nullptr;
  if (!m->is_array()) malformed(fmt::format("'{}' must be an array or null, got {}", key, m->type_name()));
  return m;
}

// The index i must be below arr.size(), as it is in both calling loops. The message gives the
// position and the actual shape, such as "an array of 3".
const json& pair_at(const json& arr, std::size_t i, const char* key) {
  const json& p = arr[i];
  if (!p.is_array() || p.size() != 2)
    malformed(fmt::format("element {} of '{}' must be an array of two values, got {}", i, key,
                          p.is_array() ? fmt::format("an array of {}", p.size()) : std::string(p.type_name())));
  return p;
}

Category code_from_json(const json& j, const char* key) {
  // The parser delivers 5 as number_unsigned and -5 as number_integer, so both cases are needed to
  // read ordinary integer codes.
  switch (j.type()) {
    case json::value_t::string: return Category(j.get_ref<const std::string&>());
    case json::value_t::boolean: return Category(j.get<bool>());
    case json::value_t::number_integer: return Category(static_cast<long long>(j.get<std::int64_t>()));
    case json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // The largest accepted code is 9223372036854775807. One more still fits the unsigned type,
      // but the cast below would not keep its value.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        malformed(fmt::format("the integer code {} in '{}' is out of range", u, key));
      return Category(static_cast<long long>(u));
    }
    case json::value_t::number_float: {
      const double d = j.get<double>();
      // A JSON value built in memory can hold infinity or NaN, which code_to_json would later
      // refuse to write.
      if (!std::isfinite(d)) malformed(fmt::format("a real code in '{}' is out of range", key));
      return Category(d);
    }
    // Null, arrays, objects and binary values end up here and are refused below.
    default: break;
  }
  malformed(fmt::format("a code in '{}' must be a string, a number or a flag, got {}", key, j.type_name()));
}

// Codes that compare equal (1, 1.0 and true) are one code: a list that
// names one twice is ambiguous, not something to merge silently.
[[noreturn]] void repeated_code(const Category& code, const char* key) {
  malformed(fmt::format("the code {} appears more than once in '{}' (1, 1.0 and true are one code)", code.repr(),
                        key));
}

// The document as nlohmann's own reader builds it, but refusing what that
// reader would quietly accept: a key repeated within one object (it would
// keep one of the values) and an integer too large for 64 bits (it would
// become a real).
class StrictReader {
 public:
  // The second argument makes the inner parser throw on a syntax error. It writes into out
  // directly, so out must outlive the reader.
  explicit StrictReader(json& out) : dom_(out, true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& text) {
    // The library falls back to a real when an integer literal overflows. 18446744073709551616
    // arrives here without a point or exponent and is refused, while 1.0 and 1e3 contain one of
    // the marks and pass.
    if (text.find_first_of(".eE") == std::string::npos) {
      return refuse(fmt::format("the integer {} does not fit in 64 bits", text));
    }
    return dom_.number_float(v, text);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    // Each open object has its own set of keys on this stack, so a nested object may reuse a key
    // of the one around it.
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(json::string_t& k) {
    // The check runs before the key is passed on, so the inner parser never gets to replace an
    // earlier value. Key events come only between the start and end of an object, so the stack is
    // not empty here.
    if (!keys_.back().insert(k).second) return refuse(fmt::format("the key '{}' appears twice in one object", k));
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);  // throws the reader's parse error
  }

  [[nodiscard]] const std::string& refusal() const noexcept { return refusal_; }

 private:
  // Returning false from an event makes sax_parse stop at once and return false. The reason is
  // kept in refusal_ so that parse_strictly can raise it.
  bool refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<std::set<std::string>> keys_;
  std::string refusal_;
};

json parse_strictly(std::string_view data) {
  json doc;
  StrictReader reader(doc);
  // There are two ways to fail: syntax errors, including text after the document, are thrown from
  // parse_error, while a refusal only ends the parse and becomes a ValueError here.
  if (!json::sax_parse(data.begin(), data.end(), &reader) && !reader.refusal().empty()) malformed(reader.refusal());
  return doc;
}

// The result refers to the string inside j, so j must outlive it.
const std::string& text_from_json(const json& j, const char* what) {
  if (!j.is_string()) malformed(fmt::format("{} must be a string, got {}", what, j.type_name()));
  return j.get_ref<const std::string&>();
}

std::optional<std::string> optional_text_member(const json& obj, const char* key) {
  const json* m = member(obj, key);
  if (m == nullptr || m->is_null()) return std::nullopt;
  // The temporary message text lives until the call has returned, so passing its c_str is sound.
  // The returned reference points into the JSON value, not into that text.
  return text_from_json(*m, fmt::format("'{}'", key).c_str());
}

const std::string& required_text_member(const json& obj, const char* key) {
  // Only an absent member counts as missing. A null one gets past this test and is refused as not
  // being a string.
  const json* m = member(obj, key);
  if (m == nullptr) malformed(fmt::format("the required member '{}' is missing", key));
  return text_from_json(*m, fmt::format("'{}'", key).c_str());
}

// ---- files ----

std::string os_message(int err) { return std::error_code(err, std::generic_category()).message(); }

// The commit is reached only after the write has reported success; a failed write throws first,
// with the reason that AtomicFile recorded.
void write_file_atomically(const std::string& path, std::string_view bytes) {
  oru_io::detail::AtomicFile file(path);
  if (!file.write(bytes.data(), bytes.size())) {
    throw RuntimeError(fmt::format("cannot write '{}': {}", path, file.failure()));
  }
  file.commit();
}

std::string read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw RuntimeError(fmt::format("cannot open '{}': {}", path, os_message(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    // A read may return fewer bytes than asked for, so the loop goes on until it returns 0, the
    // end of the file.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal that interrupts the read before any data arrives is no failure, so the read is
      // tried again.
      if (errno == EINTR) continue;
      // The close that follows may change errno, so the value is saved for the message.
      const int err = errno;
      ::close(fd);
      throw RuntimeError(fmt::format("cannot read '{}': {}", path, os_message(err)));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Raised from inside a catch block: the serialization error whose reason is
// the text form of the failure being handled, which it keeps as its cause.
[[noreturn]] void raise_serialization(const char* where, const std::exception& e,
                                      std::optional<ValueDict> extra = std::nullopt) {
  LabelError err = LabelError::serialization_error(where, e.what(), {.extra = std::move(extra)});
  err.set_cause(std::current_exception());
  throw err;
}

}  // namespace

// Every member is written, with null for unset ones, and the ordered JSON type keeps them in the
// order they are assigned here. _scheme_from_jsonable reads the same names back, so the two must
// change together.
json detail::_scheme_to_jsonable(const CategoryScheme& s) {
  json o = json::object();
  o["id"] = s.id();
  o["concept"] = s.concept_();
  json pairs = json::array();
  // An integer code 1 labelled "Yes" becomes [1,"Yes"] and a text code "1" becomes ["1","Yes"]; as
  // keys of a JSON object the two would collide.
  for (const auto& [code, text] : s.mapping()) pairs.push_back(json::array({code_to_json(code), json(text)}));
  o["mapping_pairs"] = std::move(pairs);
  o["locale"] = optional_text(s.locale());
  o["title"] = optional_text(s.title());
  o["ordered"] = s.ordered();
  if (s.missing()) {
    json codes = json::array();
    for (const Category& c : *s.missing()) codes.push_back(code_to_json(c));
    o["missing_list"] = std::move(codes);
  } else {
    o["missing_list"] = nullptr;
  }
  // An empty kind map is written as null, the same as an unset one, and reading gives unset for
  // both.
  if (s.missing_kinds() && !s.missing_kinds()->empty()) {
    json kinds = json::array();
    for (const auto& [code, kind] : *s.missing_kinds())
      kinds.push_back(json::array({code_to_json(code), json(std::string(enum_value(kind)))}));
    o["missing_kind_pairs"] = std::move(kinds);
  } else {
    o["missing_kind_pairs"] = nullptr;
  }
  return o;
}

// Members with names not used here are ignored. An absent or null mapping_pairs gives a scheme
// with no value labels.
CategoryScheme detail::_scheme_from_jsonable(const json& d) {
  if (!d.is_object()) malformed(fmt::format("a scheme must be a JSON object, got {}", d.type_name()));

  ValueLabels mapping;
  if (const json* pairs = array_member(d, "mapping_pairs")) {
    for (std::size_t i = 0; i < pairs->size(); ++i) {
      const json& p = pair_at(*pairs, i, "mapping_pairs");
      Category code = code_from_json(p[0], "mapping_pairs");
      // The test must come before set, so that a repeat is reported and cannot affect the earlier
      // label: [[1,"Yes"],[true,"Ja"]] is refused at its second pair.
      if (mapping.contains(code)) repeated_code(code, "mapping_pairs");
      mapping.set(code, text_from_json(p[1], "a value label in 'mapping_pairs'"));
    }
  }

  std::optional<CodeSet> missing;
  if (const json* list = array_member(d, "missing_list")) {
    CodeSet codes;
    for (const json& c : *list) {
      Category code = code_from_json(c, "missing_list");
      if (codes.contains(code)) repeated_code(code, "missing_list");
      codes.insert(code);
    }
    // An empty list is treated as no list, so [] and null give the same scheme.
    if (!codes.empty()) missing = std::move(codes);
  }

  std::optional<MissingKindMap> kinds;
  if (const json* pairs = array_member(d, "missing_kind_pairs")) {
    MissingKindMap map;
    for (std::size_t i = 0; i < pairs->size(); ++i) {
      const json& p = pair_at(*pairs, i, "missing_kind_pairs");
      Category code = code_from_json(p[0], "missing_kind_pairs");
      if (map.contains(code)) repeated_code(code, "missing_kind_pairs");
      const std::string& text = text_from_json(p[1], "a kind in 'missing_kind_pairs'");
      // Turns the text written by enum_value back into the kind.
      map.set(code, enum_from_value<MissingKind>(text));
    }
    if (!map.empty()) kinds = std::move(map);
  }

  std::string id = required_text_member(d, "id");
  std::string concept_ = required_text_member(d, "concept");
  std::optional<std::string> locale = optional_text_member(d, "locale");
  std::optional<std::string> title = optional_text_member(d, "title");
  // An absent or null member means not ordered; numbers and strings are refused, not converted.
  bool ordered = false;
  if (const json* m = member(d, "ordered"); m != nullptr && !m->is_null()) {
    if (!m->is_boolean()) malformed(fmt::format("'ordered' must be true, false or null, got {}", m->type_name()));
    ordered = m->get<bool>();
  }

  CategoryScheme s(std::move(id), std::move(concept_), std::move(mapping),
                   SchemeOptions{.locale = std::move(locale),
                                 .title = std::move(title),
                                 .ordered = ordered,
                                 .missing = std::move(missing),
                                 .missing_kinds = std::move(kinds)});
  // The LabellingCatalog constructor does not make this check, so schemes from a file must pass it
  // here. It runs on the scheme as read, before normalisation can alter it.
  validate_scheme_missing(s, {.strict = true});
  return normalize_scheme_missing(s);
}

std::string LabellingCatalog::to_bytes() const {
  try {
    // One snapshot serves the whole loop, so the bytes describe a single state of the table even
    // if schemes are registered meanwhile. The catalogue's name and default locale are not
    // written; from_bytes takes them as arguments.
    const auto table = state_->snapshot();
    json doc = json::array();
    for (const CategoryScheme& s : table->order) doc.push_back(detail::_scheme_to_jsonable(s));
    // The dump is compact, without line breaks. It throws on text that is not valid UTF-8, and the
    // handler below turns that into a serialization error.
    return doc.dump();
  } catch (const std::exception& e) {
    raise_serialization("labels.LabellingCatalog.to_bytes", e);
  }
}

LabellingCatalog LabellingCatalog::from_bytes(std::string_view data, std::string name, CatalogOptions options) {
  std::vector<CategoryScheme> schemes;
  try {
    const json doc = parse_strictly(data);
    if (!doc.is_array()) malformed(fmt::format("the document must be a JSON array, got {}", doc.type_name()));
    schemes.reserve(doc.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < doc.size(); ++i) {
      try {
        schemes.push_back(detail::_scheme_from_jsonable(doc[i]));
      } catch (const ValueError& e) {
        // Adds the scheme's position, counted from 0, to the message. The new ValueError leaves
        // the inner handler and is caught by the outer one, which wraps it; exceptions of other
        // types reach the outer handler without the position.
        malformed(fmt::format("scheme {}: {}", i, e.what()));
      }
      // A second scheme under one id would replace the first.
      if (!ids.insert(schemes.back().id()).second) {
        malformed(fmt::format("scheme {}: the id '{}' is used by an earlier scheme", i, schemes.back().id()));
      }
    }
  } catch (const std::exception& e) {
    raise_serialization("labels.LabellingCatalog.from_bytes", e);
  }
  // Nothing is built until every scheme has been read, so one bad scheme yields no catalogue at
  // all. The construction stands outside the try, so its own failures are not reported as
  // serialization errors.
  return LabellingCatalog(std::move(schemes), std::move(name), std::move(options));
}

void LabellingCatalog::save(const std::string& path) const {
  try {
    // The bytes are complete before the file is touched, so a scheme that cannot be serialised
    // leaves an existing file at this path alone.
    const std::string bytes = to_bytes();
    write_file_atomically(path, bytes);
  } catch (const std::exception& e) {
    // to_bytes knows nothing of the path, so it is added to the error here.
    raise_serialization("labels.LabellingCatalog.save", e, ValueDict{{"path", path}});
  }
}

LabellingCatalog LabellingCatalog::load(const std::string& path, std::string name, CatalogOptions options) {
  try {
    // The whole file is held in memory, and from_bytes parses it while this string is alive; the
    // schemes in the result own their texts.
    const std::string bytes = read_whole_file(path);
    return from_bytes(bytes, std::move(name), std::move(options));
  } catch (const std::exception& e) {
    raise_serialization("labels.LabellingCatalog.load", e, ValueDict{{"path", path}});
  }
}

}  // namespace oru::questionnaire
