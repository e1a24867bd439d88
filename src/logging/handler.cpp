/*
 * Turns log records into text through a %-style template and delivers them to a stream, to memory
 * or to a callback. A Formatter parses its template once, in the constructor, and format() then
 * walks the resulting pieces for each record. Handler::handle drops records below the handler's
 * level and holds the handler's mutex while emit runs. An emit that calls format() locks that
 * mutex again on the same thread, through formatter(), so the mutex has to be a recursive one.
 */
#include "oru/logging/handler.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <utility>

#include "logging/format.hpp"
#include "oru/exceptions.hpp"

namespace oru::logging {

// ---- Formatter ------------------------------------------------------------------

namespace {

enum class Field { Literal, Name, LevelName, LevelNo, Message, AscTime, Msecs, Created, Extra };

// An unknown key is not an error: it becomes Extra and is looked up in each record. The built-in
// names win, so an extra field called "name" cannot be reached from a template.
Field field_of(std::string_view key) {
  if (key == "name") return Field::Name;
  if (key == "levelname") return Field::LevelName;
  if (key == "levelno") return Field::LevelNo;
  if (key == "message") return Field::Message;
  if (key == "asctime") return Field::AscTime;
  if (key == "msecs") return Field::Msecs;
  if (key == "created") return Field::Created;
  return Field::Extra;
}

// strftime returns 0 both for an empty result and for a buffer that is too small. With the added
// blank a success is at least 1, so 0 can only mean "grow and retry".
std::string strftime_text(const std::tm& tm, const std::string& format) {
  // A trailing blank tells an empty result from a buffer that is too small.
  const std::string with_guard = format + ' ';
  std::string buffer(std::max<std::size_t>(64, 2 * with_guard.size()), '\0');
  // The buffer grows fourfold per attempt, so a start of 64 bytes reaches 1,048,576 on the eighth
  // and last try. After that the result is empty.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), with_guard.c_str(), &tm);
    if (n > 0) {
      // Drops the guard blank again: "%Y" gives a year and a blank, n is 5, and 4 characters
      // remain.
      buffer.resize(n - 1);
      return buffer;
    }
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

}  // namespace

// Filled only by the constructor and read by the other methods, so formatting needs no lock on it.
struct Formatter::Parsed {
  struct Piece {
    Field field = Field::Literal;
    std::string text;  // the literal, or the token as written (for fields the record lacks)
    std::string key;   // the extra field's key
    detail::Spec spec;
  };
  std::string format;
  std::string date_format;
  std::vector<Piece> pieces;
  // Lets format() skip the local time conversion when the template has no asctime field.
  bool uses_time = false;
};

// Splits the template into literals and fields in order. "%(levelname)-8s %(message)s" becomes
// three pieces: a level name padded on the right to 8, a literal blank and the message. A
// malformed template throws ValueError here, so format() never meets one.
Formatter::Formatter(std::string_view format, std::string_view date_format) {
  auto parsed = std::make_shared<Parsed>();
  parsed->format.assign(format);
  parsed->date_format.assign(date_format);
  // Builds the exception and leaves the throw to the caller. The offset is that of the "%" opening
  // the token, counted in bytes.
  auto bad = [&](std::size_t at, const std::string& why) {
    return ValueError("invalid log format '" + std::string(format) + "' at offset " + std::to_string(at) + ": " +
                      why);
  };
  std::string literal;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      literal += format[i++];
      continue;
    }
    const std::size_t at = i;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      literal += '%';
      i += 2;
      continue;
    }
    if (i + 1 >= format.size() || format[i + 1] != '(') throw bad(at, "expected '%(field)' or '%%'");
    // The first ")" ends the key, so a key cannot contain one.
    const std::size_t close = format.find(')', i + 2);
    if (close == std::string_view::npos) throw bad(at, "missing ')'");
    Parsed::Piece piece;
    piece.key.assign(format.substr(i + 2, close - i - 2));
    if (piece.key.empty()) throw bad(at, "empty field name");
    std::size_t j = close + 1;
    const std::string why = detail::parse_spec(format, j, piece.spec);
    if (!why.empty()) throw bad(at, why);
    piece.field = field_of(piece.key);
    piece.text.assign(format.substr(at, j - at));
    if (piece.field == Field::AscTime) parsed->uses_time = true;
    // The literal collected so far must go in before the field, or the output order would change.
    if (!literal.empty()) {
      Parsed::Piece lit;
      lit.text = std::move(literal);
      parsed->pieces.push_back(std::move(lit));
      // A moved-from string has an unspecified value, so it is cleared before more literal text is
      // added.
      literal.clear();
    }
    parsed->pieces.push_back(std::move(piece));
    i = j;
  }
  if (!literal.empty()) {
    Parsed::Piece lit;
    lit.text = std::move(literal);
    parsed->pieces.push_back(std::move(lit));
  }
  parsed_ = std::move(parsed);
}

const std::string& Formatter::format_string() const noexcept { return parsed_->format; }

const std::string& Formatter::date_format() const noexcept { return parsed_->date_format; }

std::string Formatter::format_time(const LogRecord& record) const {
  using namespace std::chrono;
  const auto since_epoch = record.time().time_since_epoch();
  // Rounds down, not towards zero, so the remainder is never negative: 1.25 s before the epoch
  // gives -2 s and 750 ms.
  const auto secs = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  // A custom date format is used alone; the milliseconds are added only to the default one.
  if (!parsed_->date_format.empty()) return strftime_text(local, parsed_->date_format);
  std::string out = strftime_text(local, "%Y-%m-%d %H:%M:%S");
  out += fmt::format(",{:03d}", static_cast<int>(millis));
  return out;
}

std::string Formatter::format(const LogRecord& record) const {
  using namespace std::chrono;
  std::string out;
  std::string asctime;
  if (parsed_->uses_time) asctime = format_time(record);
  const auto since_epoch = record.time().time_since_epoch();
  for (const auto& piece : parsed_->pieces) {
    if (piece.field == Field::Literal) {
      out += piece.text;
      continue;
    }
    detail::FormatArg arg;
    Value extra_value;
    switch (piece.field) {
      case Field::Name: arg = detail::make_arg(record.name()); break;
      case Field::LevelName: arg = detail::make_arg(record.level_name()); break;
      case Field::LevelNo: arg = detail::make_arg(record.level()); break;
      case Field::Message: arg = detail::make_arg(record.message()); break;
      case Field::AscTime: arg = detail::make_arg(asctime); break;
      case Field::Msecs:
        arg = detail::make_arg(static_cast<long long>(
            duration_cast<milliseconds>(since_epoch - floor<seconds>(since_epoch)).count()));
        break;
      case Field::Created: arg = detail::make_arg(duration<double>(since_epoch).count()); break;
      case Field::Extra: {
        const Value* v = record.field(piece.key);
        if (v == nullptr) {
          // The record lacks the field, so the token appears as written in the template. The
          // continue leaves the switch and also skips the conversion below.
          out += piece.text;
          continue;
        }
        arg = detail::make_arg(*v);
        break;
      }
      case Field::Literal: break;
    }
    // The retry relies on convert appending nothing when it fails; otherwise the field would show
    // up twice. The plain Spec drops the width as well.
    if (!detail::convert(out, piece.spec, arg).empty()) {
      // A field the conversion cannot take (%(message)d) shows its text form.
      detail::Spec plain;
      (void)detail::convert(out, plain, arg);
    }
  }
  if (record.exception()) {
    out += '\n';
    out += describe_exception(record.exception());
  }
  return out;
}

// ---- Handler --------------------------------------------------------------------

namespace {

// Allocated once and never destroyed, so handlers without a formatter can still format during
// shutdown.
const std::shared_ptr<const Formatter>& default_formatter() {
  static const auto* f = new std::shared_ptr<const Formatter>(std::make_shared<const Formatter>());
  return *f;
}

}  // namespace

Handler::Handler() = default;

Handler::~Handler() = default;

void Handler::set_level(int level) {
  if (level < 0) throw ValueError("invalid log level: " + std::to_string(level) + " (levels are not negative)");
  level_.store(level, std::memory_order_relaxed);
}

void Handler::set_formatter(std::shared_ptr<const Formatter> formatter) {
  std::lock_guard lock(mutex_);
  formatter_ = std::move(formatter);
}

// Returns a shared copy, so a formatter replaced by set_formatter in the meantime lives until its
// last user is done. A null formatter means the default one.
std::shared_ptr<const Formatter> Handler::formatter() const {
  std::lock_guard lock(mutex_);
  return formatter_ ? formatter_ : default_formatter();
}

std::string Handler::format(const LogRecord& record) const { return formatter()->format(record); }

// The level is tested before locking, so dropped records never wait for a busy handler. What emit
// throws leaves this method after the lock is released; Logger::dispatch catches it.
void Handler::handle(const LogRecord& record) {
  if (record.level() < level()) return;
  std::lock_guard lock(mutex_);
  emit(record);
}

// Skips the level test and the lock, as there is nothing to do. The handler still counts as found
// in Logger::dispatch, which keeps the last resort quiet.
void NullHandler::handle(const LogRecord&) {}

void NullHandler::emit(const LogRecord&) {}

StreamHandler::StreamHandler() : stream_(&std::cerr) {}

// Only the address is kept, so the stream must outlive the handler.
StreamHandler::StreamHandler(std::ostream& stream) : stream_(&stream) {}

// The newline joins the text first so that each record goes out in a single write, and the flush
// leaves nothing waiting in the stream's buffer.
void StreamHandler::emit(const LogRecord& record) {
  std::string text = format(record);
  text += '\n';
  stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
  stream_->flush();
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<LogRecord> CapturingHandler::records() const {
  std::lock_guard lock(mutex());
  return records_;
}

std::vector<std::string> CapturingHandler::lines() const {
  std::lock_guard lock(mutex());
  return lines_;
}

std::vector<std::string> CapturingHandler::messages() const {
  std::lock_guard lock(mutex());
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.push_back(r.message());
  return out;
}

std::size_t CapturingHandler::size() const {
  std::lock_guard lock(mutex());
  return records_.size();
}

void CapturingHandler::clear() {
  std::lock_guard lock(mutex());
  records_.clear();
  lines_.clear();
}

// Runs with the handler's mutex held by handle. Storing the record copies it, which turns its
// message into text; the borrowed arguments are gone once dispatch returns.
void CapturingHandler::emit(const LogRecord& record) {
  lines_.push_back(format(record));
  records_.push_back(record);
}

// An empty function is refused here instead of failing on the first record.
CallbackHandler::CallbackHandler(Callback callback) : callback_(std::move(callback)) {
  if (!callback_) throw ValueError("a callback handler needs a function");
}

void CallbackHandler::emit(const LogRecord& record) { callback_(record); }

}  // namespace oru::logging
