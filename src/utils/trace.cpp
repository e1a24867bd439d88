/*
 * Writes the log lines of a traced step: one at its start, one at its end with the elapsed
 * milliseconds, or one on failure. Each line carries the step's fields as key=value text built by
 * _kv, which shortens long values through field_text.
 */
#include "oru/utils/trace.hpp"

#include <cstddef>
#include <exception>

#include "utils/trace_fields.hpp"

namespace oru::utils {

namespace {

constexpr std::size_t kMaxChars = 120;
// 117 code points plus the ellipsis make 118, so texts of 118 to 120 code points are left whole.
constexpr std::size_t kKeptChars = 117;

// UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts code points instead of
// bytes.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// The value's plain text form, cut to 117 code points and "…" when longer than 120.
std::string field_text(const Value& value) {
  std::string text;
  try {
    text = value.str();
  } catch (const std::exception&) {
    // A value that cannot be turned into text must not cost the whole log line.
    return "<unrepr>";
  }
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // With 117 code points already counted, i is the byte where the 118th begins, so cutting there
    // never splits a character.
    if (chars == kKeptChars) cut = i;
    ++chars;
  }
  if (chars > kMaxChars) {
    text.resize(cut);
    text += "\u2026";
  }
  return text;
}

}  // namespace

// Fields keep their order, as in "n=5 by=a"; values are not quoted, and no fields give an empty
// text.
std::string _kv(const logging::Fields& items) {
  std::string out;
  bool first = true;
  for (const auto& [key, value] : items) {
    if (!first) out.push_back(' ');
    first = false;
    out += key;
    out.push_back('=');
    out += field_text(value);
  }
  return out;
}

namespace detail {

void log_step_start(const logging::Logger& logger, std::string_view msg, const logging::Fields& fields) {
  logger.debug("%s start %s", msg, _kv(fields));
}

void log_step_done(const logging::Logger& logger, std::string_view msg, const logging::Fields& fields,
                   std::chrono::steady_clock::time_point start) {
  // The steady clock is unaffected by changes to the system time.
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  logger.debug("%s done ms=%.1f %s", msg, elapsed.count(), _kv(fields));
}

void log_step_failed(const logging::Logger& logger, std::string_view msg, const logging::Fields& fields) {
  logger.exception("%s failed %s", msg, _kv(fields));
}

}  // namespace detail

}  // namespace oru::utils
