#pragma once
// Warnings: findings that do not stop an operation (rows dropped for invalid
// weights, singleton groups left after a filter ...).
//
// OruWarning is an immutable record with the descriptive fields of an
// OruError plus a severity, the variable and rows concerned and a time stamp;
// it renders through an OruError built from it, so warnings and errors look
// alike. A sample collects its warnings in a WarningStore, which drops
// repeats, caps the number kept per code, logs each kept warning through the
// logger "oru.core.warnings" at the level of its severity, and can filter,
// count, escalate (throw one OruWarningsError) and export them.
//
//   store.add(oru::OruWarning("ZERO_WEIGHT", "Zero weights", "3 rows have weight 0.",
//                             {.where = "sample.weighting", .var = "w"}));
//   store.raise_if_errors();
#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oru/core/enumerations.hpp"
#include "oru/errors/base_errors.hpp"
#include "oru/value.hpp"

namespace oru::frame {
class DataFrame;
}

namespace oru {

namespace detail {
struct OruWarningAccess;
}  // namespace detail

// ---------------------------------------------------------------------------
// Severity and codes

/// Warning levels; they order by their integer values.
enum class Severity : int { INFO = 10, WARNING = 20, ERROR = 30 };

/// "INFO", "WARNING", "ERROR"; any other level as its integer.
[[nodiscard]] std::string severity_name(Severity level);

/// Standard warning codes; each member's text is its own name. Codes are
/// open: any text is accepted wherever a code is.
enum class WarnCode : std::uint8_t {
  MISSING_LABELS,
  UNKNOWN_CATEGORY,
  ZERO_WEIGHT,
  NEGATIVE_WEIGHT,
  SINGLETON_PSU,
  STRATUM_WITH_ONE_PSU,
  COLLAPSED_STRATA,
  POSTSTRATA_EMPTY,
  CONTROL_MISMATCH,
  DESIGN_INCOMPLETE,
};

template <>
struct EnumTraits<WarnCode> {
  using enum_type = WarnCode;
  static constexpr bool defined = true;
  static constexpr bool text = true;
  static constexpr std::string_view type_name = "WarnCode";
  static constexpr std::array<EnumEntry<WarnCode>, 10> entries{{
      {WarnCode::MISSING_LABELS, "MISSING_LABELS", "MISSING_LABELS"},
      {WarnCode::UNKNOWN_CATEGORY, "UNKNOWN_CATEGORY", "UNKNOWN_CATEGORY"},
      {WarnCode::ZERO_WEIGHT, "ZERO_WEIGHT", "ZERO_WEIGHT"},
      {WarnCode::NEGATIVE_WEIGHT, "NEGATIVE_WEIGHT", "NEGATIVE_WEIGHT"},
      {WarnCode::SINGLETON_PSU, "SINGLETON_PSU", "SINGLETON_PSU"},
      {WarnCode::STRATUM_WITH_ONE_PSU, "STRATUM_WITH_ONE_PSU", "STRATUM_WITH_ONE_PSU"},
      {WarnCode::COLLAPSED_STRATA, "COLLAPSED_STRATA", "COLLAPSED_STRATA"},
      {WarnCode::POSTSTRATA_EMPTY, "POSTSTRATA_EMPTY", "POSTSTRATA_EMPTY"},
      {WarnCode::CONTROL_MISMATCH, "CONTROL_MISMATCH", "CONTROL_MISMATCH"},
      {WarnCode::DESIGN_INCOMPLETE, "DESIGN_INCOMPLETE", "DESIGN_INCOMPLETE"},
  }};
};

/// A warning code: a WarnCode member or any text, held as its text.
class WarningCode {
 public:
  WarningCode(WarnCode code) : text_(enum_value(code)) {}   // NOLINT(google-explicit-constructor)
  WarningCode(std::string code) : text_(std::move(code)) {}  // NOLINT(google-explicit-constructor)
  WarningCode(std::string_view code) : text_(code) {}        // NOLINT(google-explicit-constructor)
  WarningCode(const char* code) : text_(code) {}             // NOLINT(google-explicit-constructor)
  [[nodiscard]] const std::string& str() const noexcept { return text_; }
  friend bool operator==(const WarningCode&, const WarningCode&) = default;

 private:
  std::string text_;
};

/// A time stamp in UTC with microsecond resolution.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;
/// ISO 8601: "2024-05-01T12:30:00.250000+00:00" (no fraction when it is zero).
[[nodiscard]] std::string iso_text(Timestamp ts);

// ---------------------------------------------------------------------------
// The warning record

/// The de-duplication key of a warning: code, where, param, var and detail.
struct WarningKey {
  std::string code;
  std::optional<std::string> where;
  std::optional<std::string> param;
  std::optional<std::string> var;
  std::string detail;
  friend bool operator==(const WarningKey&, const WarningKey&) = default;
};
struct WarningKeyHash {
  [[nodiscard]] std::size_t operator()(const WarningKey& key) const noexcept;
};

/// The fields of a warning besides its code, title and detail. A null
/// `got` or `expected` counts as unset.
struct OruWarningOptions {
  std::optional<std::string> where{};
  Severity level = Severity::WARNING;
  std::optional<std::string> param{};
  std::optional<Value> expected{};
  std::optional<Value> got{};
  std::optional<std::string> hint{};
  std::optional<std::string> docs_url{};
  std::optional<ValueDict> extra{};
  /// The variable (column) concerned.
  std::optional<std::string> var{};
  /// The rows concerned, in the caller's order.
  std::optional<std::vector<std::int64_t>> rows{};
  /// Default: the time of construction.
  std::optional<Timestamp> ts{};
};

/// Lightweight, typed, immutable warning that can render like OruError.
/// Use (title, detail) to match OruError ergonomics.
class OruWarning {
 public:
  OruWarning(WarningCode code, std::string title, std::string detail, OruWarningOptions options = {});

  [[nodiscard]] const std::string& code() const noexcept { return code_; }
  [[nodiscard]] const std::string& title() const noexcept { return title_; }
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] const std::optional<std::string>& where() const noexcept { return o_.where; }
  [[nodiscard]] Severity level() const noexcept { return o_.level; }
  [[nodiscard]] const std::optional<std::string>& param() const noexcept { return o_.param; }
  [[nodiscard]] const std::optional<Value>& expected() const noexcept { return o_.expected; }
  [[nodiscard]] const std::optional<Value>& got() const noexcept { return o_.got; }
  [[nodiscard]] const std::optional<std::string>& hint() const noexcept { return o_.hint; }
  [[nodiscard]] const std::optional<std::string>& docs_url() const noexcept { return o_.docs_url; }
  [[nodiscard]] const std::optional<ValueDict>& extra() const noexcept { return o_.extra; }
  [[nodiscard]] const std::optional<std::string>& var() const noexcept { return o_.var; }
  [[nodiscard]] const std::optional<std::vector<std::int64_t>>& rows() const noexcept { return o_.rows; }
  [[nodiscard]] Timestamp ts() const noexcept { return *o_.ts; }

  [[nodiscard]] WarningKey key() const;

  // The renderings of the error form.
  [[nodiscard]] std::string text(int indent = 2, bool surround = true) const;
  [[nodiscard]] std::string ansi() const;
  [[nodiscard]] std::string markdown() const;
  [[nodiscard]] std::string html() const;
  /// {"warning": {"code", "title", "detail", "where", "param", "expected",
  /// "got", "hint", "docs_url", "extra", "level", "ts", "var", "rows"}}.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  /// The payload of to_dict() (the mapping under "warning") as a ValueDict.
  [[nodiscard]] ValueDict payload() const;
  /// OruWarning(code='…', title='…', …, ts='…'): every field in declared order.
  [[nodiscard]] std::string repr() const;

  /// Every field compares, the time stamp included.
  friend bool operator==(const OruWarning&, const OruWarning&);

 private:
  friend struct detail::OruWarningAccess;

  /// The error form: an OruError with the warning's fields, whose extra adds
  /// "level", "var", "rows" and "ts" to a copy of the warning's extra.
  [[nodiscard]] OruError _as_error() const;

  std::string code_;
  std::string title_;
  std::string detail_;
  OruWarningOptions o_;
};

// ---------------------------------------------------------------------------
// Escalation

struct FromWarningsOptions {
  std::optional<std::string> where{};
  std::string code = "ORU_WARNINGS_ERROR";
};

namespace detail {
ErrorInit warnings_error(const std::vector<OruWarning>& warnings, FromWarningsOptions options);
}

/// Escalation exception that keeps your formatting surfaces.
class OruWarningsError : public OruError {
 public:
  using OruError::OruError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "OruWarningsError"; }

  /// "N warning(s) escalated": the first five warnings as summary lines in
  /// the detail, every warning's payload under extra["warnings"].
  template <std::derived_from<OruWarningsError> Self = OruWarningsError>
  static Self from_warnings(const std::vector<OruWarning>& warnings, FromWarningsOptions options = {}) {
    return Self(detail::warnings_error(warnings, std::move(options)));
  }
};

// ---------------------------------------------------------------------------
// The store

struct WarningStoreOptions {
  /// Drop a warning whose key was seen before.
  bool dedupe = true;
  /// Warnings kept per code (unset: no cap). Warnings of ERROR severity are
  /// always kept.
  std::optional<std::size_t> max_per_code = 100;
};

struct WarningFilter {
  /// Keep warnings at this level or above.
  std::optional<Severity> min_level{};
  std::optional<WarningCode> code{};
  /// Keep warnings whose where contains this text (an empty text filters nothing).
  std::optional<std::string> where_contains{};
};

struct WarningCounts {
  std::size_t info = 0;
  std::size_t warning = 0;
  std::size_t error = 0;
  std::size_t total = 0;
  friend bool operator==(const WarningCounts&, const WarningCounts&) = default;
};

/// The warnings of one sample. Not thread-safe: one owner at a time.
///
/// Repeats (same key) are dropped, except that a repeat of higher severity
/// replaces the kept warning in its place. At most `max_per_code` warnings
/// below ERROR are kept per code; the first one dropped logs "Supressing
/// further warnings for code: <code>" at info level, later ones nothing.
class WarningStore {
 public:
  explicit WarningStore(WarningStoreOptions options = {});

  void add(const OruWarning& w);
  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, const OruWarning&>
  void extend(R&& warnings) {
    for (const OruWarning& w : warnings) add(w);
  }
  /// Forgets the warnings, the seen keys and the per-code counts.
  void clear();

  /// The stored warnings that pass every given filter, in store order.
  [[nodiscard]] std::vector<OruWarning> list(const WarningFilter& filter = {}) const;
  [[nodiscard]] WarningCounts counts() const;
  /// Throws OruWarningsError when a stored warning is at ERROR or above.
  void raise_if_errors() const;
  /// Throws OruWarningsError holding the stored warnings at `min_level` or above, if any.
  void escalate(Severity min_level = Severity::ERROR) const;

  [[nodiscard]] std::vector<nlohmann::ordered_json> to_dicts() const;
  /// Compact UTF-8 JSON array of to_dicts() ("[]" when empty).
  [[nodiscard]] std::string to_json() const;
  /// One row per stored warning, one column per payload key.
  [[nodiscard]] frame::DataFrame to_frame() const;

  [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
  [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
  [[nodiscard]] std::vector<OruWarning>::const_iterator begin() const noexcept { return items_.begin(); }
  [[nodiscard]] std::vector<OruWarning>::const_iterator end() const noexcept { return items_.end(); }

  [[nodiscard]] bool dedupe() const noexcept { return options_.dedupe; }
  [[nodiscard]] std::optional<std::size_t> max_per_code() const noexcept { return options_.max_per_code; }

 private:
  void store(const OruWarning& w, std::optional<std::size_t>* seen_slot);
  static void log_warning(const OruWarning& w);

  std::vector<OruWarning> items_;
  /// Seen keys, each with the position of its kept warning (unset: dropped by the cap).
  std::unordered_map<WarningKey, std::optional<std::size_t>, WarningKeyHash> seen_;
  std::unordered_map<std::string, std::size_t> per_code_;
  WarningStoreOptions options_;
};

}  // namespace oru
