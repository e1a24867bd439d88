#pragma once
// Formatters and handlers of oru::logging.
#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "oru/logging/record.hpp"

namespace oru::logging {

/// Turns a record into one line of text through a format string of
/// %(field)<conversion> tokens, such as "%(levelname)s: %(message)s".
///
/// Fields: name (the logger's name), levelname, levelno, message, asctime
/// (the record's local time through the date format), msecs (the millisecond
/// part of the time), created (seconds since the epoch, as a real), and any
/// extra field of the record by its key; a standard field wins over an extra
/// field of the same name. A token naming a field the record does not have
/// stays in the text as written.
/// Conversions are those of format_message (s, r, d, i, f with flags, width
/// and precision: "%(msecs)03d", "%(levelname)-8s"); "%%" is a percent sign.
///
/// The date format is strftime's ("%H:%M:%S", "[%X]"); the empty default
/// gives "%Y-%m-%d %H:%M:%S" followed by a comma and the milliseconds
/// ("2024-05-01 14:03:07,042").
///
/// When the record carries an exception, its description (describe_exception)
/// follows the formatted text on a new line.
class Formatter {
 public:
  /// ValueError when `format` holds a "%" that starts no valid token.
  explicit Formatter(std::string_view format = "%(message)s", std::string_view date_format = {});
  // Copies share the parsed format; moving copies, so no Formatter is ever empty.
  Formatter(const Formatter&) = default;
  Formatter& operator=(const Formatter&) = default;
  ~Formatter() = default;

  [[nodiscard]] const std::string& format_string() const noexcept;
  [[nodiscard]] const std::string& date_format() const noexcept;

  [[nodiscard]] std::string format(const LogRecord& record) const;
  /// The record's time through the date format.
  [[nodiscard]] std::string format_time(const LogRecord& record) const;

 private:
  struct Parsed;
  std::shared_ptr<const Parsed> parsed_;
};

/// Receives the records a logger lets through and emits those at or above its
/// own level. Handlers are shared (std::shared_ptr) and may be attached to
/// several loggers; emission is serialised per handler, so one handler never
/// sees two records at once.
class Handler {
 public:
  Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  virtual ~Handler();

  /// NOTSET (the default) lets every record through. ValueError when negative.
  void set_level(int level);
  [[nodiscard]] int level() const noexcept { return level_.load(std::memory_order_relaxed); }

  /// A null formatter restores the default one ("%(message)s").
  void set_formatter(std::shared_ptr<const Formatter> formatter);
  [[nodiscard]] std::shared_ptr<const Formatter> formatter() const;
  /// The record's text through this handler's formatter.
  [[nodiscard]] std::string format(const LogRecord& record) const;

  /// Emits `record` when its level is at or above the handler's level.
  virtual void handle(const LogRecord& record);

 protected:
  /// Writes one record; called with the handler's lock held.
  virtual void emit(const LogRecord& record) = 0;
  /// The lock that serialises emit; held again by derived classes that keep state.
  std::recursive_mutex& mutex() const noexcept { return mutex_; }

 private:
  std::atomic<int> level_{NOTSET};
  mutable std::recursive_mutex mutex_;
  std::shared_ptr<const Formatter> formatter_;
};

/// Discards every record without formatting it.
class NullHandler final : public Handler {
 public:
  void handle(const LogRecord& record) override;

 protected:
  void emit(const LogRecord& record) override;
};

/// Writes each record's text and a newline to a stream, flushing after each
/// record. The stream must outlive the handler.
class StreamHandler final : public Handler {
 public:
  /// Writes to std::cerr.
  StreamHandler();
  explicit StreamHandler(std::ostream& stream);

 protected:
  void emit(const LogRecord& record) override;

 private:
  std::ostream* stream_;
};

/// Keeps copies of the records it receives, with their formatted text: for
/// tests and for callers that inspect what was logged.
class CapturingHandler final : public Handler {
 public:
  [[nodiscard]] std::vector<LogRecord> records() const;
  /// The formatted text of each record, as the formatter gave it when the record arrived.
  [[nodiscard]] std::vector<std::string> lines() const;
  /// The message of each record.
  [[nodiscard]] std::vector<std::string> messages() const;
  [[nodiscard]] std::size_t size() const;
  void clear();

 protected:
  void emit(const LogRecord& record) override;

 private:
  std::vector<LogRecord> records_;
  std::vector<std::string> lines_;
};

/// Passes each record to a function, for handlers that draw records their own
/// way (such as a styled console). The function may call format() on the
/// handler it belongs to.
class CallbackHandler final : public Handler {
 public:
  using Callback = std::function<void(const LogRecord&)>;
  /// ValueError for an empty function.
  explicit CallbackHandler(Callback callback);

 protected:
  void emit(const LogRecord& record) override;

 private:
  Callback callback_;
};

}  // namespace oru::logging
