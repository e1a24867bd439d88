/*
 * Provides level names, the %-style conversion of arguments, the text form of exceptions and the
 * log record itself. format_message finds each "%", lets parse_spec read the conversion and
 * convert apply it; the record formatter uses the same two functions. A bad format or a wrong
 * number of arguments does not throw but is noted in the message. A record made by a logger
 * borrows its format and arguments and turns them into text on the first call of message(), which
 * copying and moving a record also trigger.
 */
#include <cxxabi.h>
#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <typeinfo>

#include "logging/format.hpp"
#include "oru/exceptions.hpp"
#include "oru/logging/record.hpp"

namespace oru::logging {

// ---- level names ----------------------------------------------------------------

namespace {

// The flag turns true with the first custom name and never goes back.
struct LevelNames {
  std::mutex mutex;
  std::map<int, std::string> custom;
  std::atomic<bool> any{false};  // lets the standard names skip the lock
};

LevelNames& level_names() {
  static auto* names = new LevelNames();  // never destroyed: logging may run during shutdown
  return *names;
}

}  // namespace

// Custom names are looked up first, so they can also replace the standard ones. The acquire load
// pairs with the release store in add_level_name. A number n without any name gives "Level n".
std::string level_name(int level) {
  auto& names = level_names();
  if (names.any.load(std::memory_order_acquire)) {
    std::lock_guard lock(names.mutex);
    if (auto it = names.custom.find(level); it != names.custom.end()) return it->second;
  }
  switch (level) {
    case NOTSET: return "NOTSET";
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARNING: return "WARNING";
    case ERROR: return "ERROR";
    case CRITICAL: return "CRITICAL";
    default: return "Level " + std::to_string(level);
  }
}

// A second name for the same level replaces the first. Records already made keep the old one,
// since they store the name when constructed.
void add_level_name(int level, std::string_view name) {
  if (level < 0) throw ValueError("invalid log level: " + std::to_string(level) + " (levels are not negative)");
  if (name.empty()) throw ValueError("a log level name must not be empty");
  auto& names = level_names();
  std::lock_guard lock(names.mutex);
  names.custom[level] = std::string(name);
  names.any.store(true, std::memory_order_release);
}

// ---- the conversion engine --------------------------------------------------

namespace detail {

// Writes to a separate stream first, so out stays unchanged if the writer throws.
void append_streamed(std::string& out, const void* object, void (*write)(std::ostream&, const void*)) {
  std::ostringstream os;
  write(os, object);
  out += os.str();
}

namespace {

// Caps both width and precision, which bounds the padding a format can ask for.
constexpr int kMaxWidth = 9999;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é" count
// as one. Malformed text is not detected.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0U) != 0x80U;
  return n;
}

/// The first `n` code points of `s`.
std::string_view first_code_points(std::string_view s, std::size_t n) {
  // Stops at the byte that starts code point n + 1, so a character is never cut in half. For "aéb"
  // and n = 2 it stops at byte 3 and returns "aé". A shorter text comes back whole.
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0U) != 0x80U) {
      if (seen == n) break;
      ++seen;
    }
  }
  return s.substr(0, i);
}

// Gives Python-style type names for the error notes; signed and unsigned integers are both "int".
std::string_view type_of(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Kind::Null: return "NoneType";
    case FormatArg::Kind::Bool: return "bool";
    case FormatArg::Kind::Int:
    case FormatArg::Kind::UInt: return "int";
    case FormatArg::Kind::Real: return "float";
    case FormatArg::Kind::Text: return "str";
    case FormatArg::Kind::Value: return static_cast<const Value*>(a.object)->type_name();
    case FormatArg::Kind::Custom: return "object";
  }
  return "object";
}

void append_text(std::string& out, const FormatArg& a, bool repr) {
  switch (a.kind) {
    case FormatArg::Kind::Null: out += "None"; return;
    case FormatArg::Kind::Bool: out += a.flag ? "True" : "False"; return;
    case FormatArg::Kind::Int: out += std::to_string(a.integer); return;
    case FormatArg::Kind::UInt: out += std::to_string(a.uinteger); return;
    case FormatArg::Kind::Real: out += format_real(a.real); return;
    case FormatArg::Kind::Text:
      if (repr) {
        out += repr_text(a.text);
      } else {
        out += a.text;
      }
      return;
    case FormatArg::Kind::Value: {
      const auto& v = *static_cast<const Value*>(a.object);
      out += repr ? v.repr() : v.str();
      return;
    }
    // A custom argument without a repr writer falls back to write_str, which therefore must be
    // set.
    case FormatArg::Kind::Custom:
      if (repr && a.write_repr != nullptr) {
        a.write_repr(out, a.object);
      } else {
        a.write_str(out, a.object);
      }
      return;
  }
}

/// The argument as a number for %d and %f: false when it is none.
bool as_number(const FormatArg& a, bool& is_real, long long& i, unsigned long long& u, bool& is_unsigned,
               double& d) {
  // On success the flags tell which output holds the number: d if is_real, u if is_unsigned, else
  // i. The others are left untouched, so callers initialise them. Text is never parsed, so "12" is
  // no number here.
  is_real = false;
  is_unsigned = false;
  switch (a.kind) {
    case FormatArg::Kind::Bool: i = a.flag ? 1 : 0; return true;
    case FormatArg::Kind::Int: i = a.integer; return true;
    case FormatArg::Kind::UInt:
      u = a.uinteger;
      is_unsigned = true;
      return true;
    case FormatArg::Kind::Real:
      d = a.real;
      is_real = true;
      return true;
    case FormatArg::Kind::Value: {
      const auto& v = *static_cast<const Value*>(a.object);
      if (v.is_bool() || v.is_int()) {
        i = v.as_int();
        return true;
      }
      if (v.is_real()) {
        d = v.as_real();
        is_real = true;
        return true;
      }
      return false;
    }
    default: return false;
  }
}

}  // namespace

std::string arg_repr(const FormatArg& arg) {
  std::string out;
  append_text(out, arg, true);
  return out;
}

// Reads the parts in a fixed order: "-08.3f" gives left, zero, width 8, precision 3 and conversion
// f. After a failure i and spec may be half advanced, so callers must give up on the format.
std::string parse_spec(std::string_view format, std::size_t& i, Spec& spec) {
  spec = Spec{};
  // Flags may come in any order and repeat. Leading zeros are used up here, so a width never
  // starts with 0.
  for (; i < format.size(); ++i) {
    if (format[i] == '-') {
      spec.left = true;
    } else if (format[i] == '0') {
      spec.zero = true;
    } else {
      break;
    }
  }
  // Fails on the fifth digit, long before n could overflow, and this also refuses leading zeros
  // such as ".00005". No digits at all count as 0, so "%.f" means precision 0.
  auto number = [&](int& target) -> bool {
    int n = 0;
    std::size_t digits = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      n = n * 10 + (format[i] - '0');
      ++i;
      if (++digits > 4 || n > kMaxWidth) return false;
    }
    target = n;
    return true;
  };
  if (i < format.size() && format[i] >= '1' && format[i] <= '9' && !number(spec.width)) {
    return "width above " + std::to_string(kMaxWidth);
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    if (!number(spec.precision)) return "precision above " + std::to_string(kMaxWidth);
  }
  if (i >= format.size()) return "incomplete format";
  const char c = format[i];
  if (c != 's' && c != 'r' && c != 'd' && c != 'i' && c != 'f') {
    return "unsupported format character '" + std::string(1, c) + "'";
  }
  spec.conversion = c;
  ++i;
  return {};
}

// The whole body is built before out is touched, which is what keeps out unchanged on failure.
// Padding comes last and counts code points, not bytes.
std::string convert(std::string& out, const Spec& spec, const FormatArg& arg) {
  std::string body;
  bool numeric = false;
  switch (spec.conversion) {
    case 's':
    case 'r':
      append_text(body, arg, spec.conversion == 'r');
      // Cuts by code points: "%.2s" turns "aéb" into "aé".
      if (spec.precision >= 0) body.resize(first_code_points(body, static_cast<std::size_t>(spec.precision)).size());
      break;
    case 'd':
    case 'i': {
      bool is_real = false;
      bool is_unsigned = false;
      long long i = 0;
      unsigned long long u = 0;
      double d = 0.0;
      if (!as_number(arg, is_real, i, u, is_unsigned, d)) {
        return fmt::format("%{} needs a number, not {}", spec.conversion, type_of(arg));
      }
      if (is_real) {
        if (!std::isfinite(d)) return "cannot convert " + format_real(d) + " to an integer";
        // Rounds towards zero, so -2.7 becomes -2. The value stays a double because a large one
        // would not fit a long long.
        const double t = std::trunc(d);
        // -0.3 truncates to negative zero, which would otherwise print as "-0".
        body = t == 0.0 ? std::string("0") : fmt::format("{:.0f}", t);
      } else {
        body = is_unsigned ? std::to_string(u) : std::to_string(i);
      }
      numeric = true;
      break;
    }
    case 'f': {
      bool is_real = false;
      bool is_unsigned = false;
      long long i = 0;
      unsigned long long u = 0;
      double d = 0.0;
      if (!as_number(arg, is_real, i, u, is_unsigned, d)) {
        return "%f needs a number, not " + std::string(type_of(arg));
      }
      // Integers beyond 2^53 may lose their last digits in this conversion.
      if (!is_real) d = is_unsigned ? static_cast<double>(u) : static_cast<double>(i);
      if (std::isnan(d)) {
        body = "nan";  // whatever its sign bit
      } else {
        body = fmt::format("{:.{}f}", d, spec.precision >= 0 ? spec.precision : 6);
      }
      numeric = true;
      break;
    }
    default: return "unsupported format character '" + std::string(1, spec.conversion) + "'";
  }
  const std::size_t len = code_points(body);
  // The width is only a minimum; a longer body is never cut.
  if (spec.width < 0 || len >= static_cast<std::size_t>(spec.width)) {
    out += body;
    return {};
  }
  const std::size_t pad = static_cast<std::size_t>(spec.width) - len;
  // Tested before the zero flag, so "-" wins when both are given.
  if (spec.left) {
    out += body;
    out.append(pad, ' ');
  } else if (spec.zero && numeric) {
    // Zeros go between the sign and the digits: "%06.1f" with -2.5 gives "-002.5", where padding
    // in front would give "00-2.5".
    const std::size_t sign = !body.empty() && body[0] == '-' ? 1 : 0;
    const bool digits = body.size() > sign && body[sign] >= '0' && body[sign] <= '9';
    if (digits) {
      out.append(body, 0, sign);
      out.append(pad, '0');
      out.append(body, sign);
    } else {  // nan and inf are padded with blanks
      out.append(pad, ' ');
      out += body;
    }
  } else {
    out.append(pad, ' ');
    out += body;
  }
  return {};
}

// Without arguments the format is returned unread, so "100%" needs no escaping and "%%" stays
// doubled. With arguments, "%%" becomes a single "%".
std::string format_message(std::string_view format, std::span<const FormatArg> args) {
  if (args.empty()) return std::string(format);
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  std::string error;
  for (std::size_t i = 0; i < format.size() && error.empty();) {
    const std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    error = parse_spec(format, i, spec);
    if (!error.empty()) break;
    if (next >= args.size()) {
      error = "not enough arguments";
      break;
    }
    error = convert(out, spec, args[next++]);
  }
  // Leftover arguments are an error just like missing ones.
  if (error.empty() && next < args.size()) error = "not all arguments converted";
  if (error.empty()) return out;
  // The partial output is thrown away in favour of the raw format and all arguments. "%s and %s"
  // with the single argument 5 gives "%s and %s [log format error: not enough arguments; args:
  // 5]".
  std::string note(format);
  note += " [log format error: ";
  note += error;
  note += "; args: ";
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (k > 0) note += ", ";
    note += arg_repr(args[k]);
  }
  note += ']';
  return note;
}

}  // namespace detail

// ---- exceptions -----------------------------------------------------------------

std::string describe_exception(const std::exception_ptr& e) {
  // The exception has to be thrown again to look inside it. A std::runtime_error with the text "x"
  // gives "std::runtime_error: x"; a type not derived from std::exception gives only a fixed text.
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    const char* mangled = typeid(ex).name();
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. If it fails, the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string out = status == 0 && demangled ? demangled.get() : mangled;
    out += ": ";
    out += ex.what();
    return out;
  } catch (...) {
    return "unknown exception";
  }
}

// ---- records --------------------------------------------------------------------

LogRecord::LogRecord(std::string name, int level, std::string message, Fields extra, std::exception_ptr exception,
                     Clock::time_point time)
    : name_(std::move(name)),
      level_(level),
      level_name_(logging::level_name(level)),
      message_(std::move(message)),
      time_(time),
      extra_(std::move(extra)),
      exception_(std::move(exception)) {}

// Keeps only a pointer, so the pending message and its arguments must outlive this record or be
// turned into text first. The time is taken now, not when the message is formatted.
LogRecord::LogRecord(std::string_view name, int level, const detail::PendingMessage* pending, Fields extra,
                     std::exception_ptr exception)
    : name_(name),
      level_(level),
      level_name_(logging::level_name(level)),
      pending_(pending),
      time_(Clock::now()),
      extra_(std::move(extra)),
      exception_(std::move(exception)) {}

// Takes the finished text from other.message() instead of sharing the pending pointer, so the copy
// can outlive the logging call.
LogRecord::LogRecord(const LogRecord& other)
    : name_(other.name_),
      level_(other.level_),
      level_name_(other.level_name_),
      message_(other.message()),
      time_(other.time_),
      extra_(other.extra_),
      exception_(other.exception_) {}

// The comma expression formats the other message before moving it; otherwise a pending record
// would hand over an empty text. Formatting can throw, so the move is not noexcept and a growing
// std::vector copies records instead.
LogRecord::LogRecord(LogRecord&& other)
    : name_(std::move(other.name_)),
      level_(other.level_),
      level_name_(std::move(other.level_name_)),
      message_((static_cast<void>(other.message()), std::move(other.message_))),
      time_(other.time_),
      extra_(std::move(other.extra_)),
      exception_(std::move(other.exception_)) {}

LogRecord& LogRecord::operator=(const LogRecord& other) {
  if (this != &other) {
    // The copy is made first, so if it throws, this record is unchanged.
    LogRecord copy(other);
    *this = std::move(copy);
  }
  return *this;
}

LogRecord& LogRecord::operator=(LogRecord&& other) {
  if (this != &other) {
    // Formatting comes before any member is overwritten, so a failure here leaves this record as
    // it was.
    static_cast<void>(other.message());
    name_ = std::move(other.name_);
    level_ = other.level_;
    level_name_ = std::move(other.level_name_);
    message_ = std::move(other.message_);
    // A pending pointer left over from before would make the next message() overwrite the text
    // just moved in.
    pending_ = nullptr;
    time_ = other.time_;
    extra_ = std::move(other.extra_);
    exception_ = std::move(other.exception_);
  }
  return *this;
}

// Formats on the first call and caches the text, although the method is const. No lock is taken,
// so the first call must not run on two threads at once. The pointer is cleared only after
// formatting, so a call that throws can be repeated.
const std::string& LogRecord::message() const {
  if (pending_ != nullptr) {
    message_ = detail::format_message(pending_->format, pending_->args);
    pending_ = nullptr;
  }
  return message_;
}

// A linear search in which the first match wins. The pointer refers into this record and is valid
// only while the record lives and is not assigned to.
const Value* LogRecord::field(std::string_view key) const noexcept {
  for (const auto& [k, v] : extra_) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace oru::logging
