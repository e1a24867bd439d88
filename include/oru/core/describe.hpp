#pragma once
// Column description: one summary record per described column, chosen by the
// column's measurement type, gathered in a DescribeResult together with the
// options of the call.
//
//   oru::DescribeResult d = sample.describe();                       // every visible column
//   oru::DescribeResult w = sample.describe({{"age", "sex"}}, {.weighted = true});
//   std::cout << d;                                                  // the sectioned panel
//   for (const oru::DescribeItem& item : d.items) {
//     if (const auto* c = std::get_if<oru::DescribeContinuous>(&item)) use(c->mean);
//   }
//
// Statistics are computed over the non-missing entries of a column (a NaN of
// a real column is a value, not a missing entry). Quantiles follow the
// nearest-rank rule: the sorted values indexed from 0, the value at position
// (k - 1) * p rounded half away from zero.
//
// Frequency rows carry real counts (or weight sums) and a share of all kept
// rows of the column: with drop_nulls false the missing entries are one level
// and count in the denominator, and with weights the denominator is the
// weight of all kept rows, so a share never depends on top_k.
//
// Rendering (render(), to_string(), operator<<) needs oru/ui/console.hpp
// only for render(); setting DescribeResult::PRINT_WIDTH needs
// oru/ui/printing.hpp.
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "oru/core/enumerations.hpp"
#include "oru/value.hpp"

namespace oru::console {
class Renderable;
}  // namespace oru::console
namespace oru::frame {
class DataFrame;
}  // namespace oru::frame
namespace oru::ui::printing {
class PrintWidthSetting;
}  // namespace oru::ui::printing

namespace oru {

class Measurement;
class Schema;
namespace detail {
struct DescribeResultAccess;
}  // namespace detail

/// The probabilities of the quantile list by default (a compile-time
/// constant: nothing runs when a program that includes this header starts).
inline constexpr std::array<double, 5> DEFAULT_PERCENTILES{0.05, 0.25, 0.5, 0.75, 0.95};

/// A point in time as a column holds it: a date, a date with time (an instant,
/// optionally marked with the time zone of its column), a time of day, or a
/// duration.
struct TemporalValue {
  enum class Kind : std::uint8_t { Date, Datetime, Time, Duration };
  Kind kind = Kind::Datetime;
  /// Date: days since 1970-01-01; Datetime: microseconds since 1970-01-01T00:00
  /// UTC; Time: nanoseconds since midnight; Duration: microseconds.
  std::int64_t value = 0;
  /// The time zone of a Datetime column; unset for naive values.
  std::optional<std::string> time_zone{};

  friend bool operator==(const TemporalValue&, const TemporalValue&) = default;
};

/// One quantile point: the probability as requested and the quantile there
/// (unset when it was not computed).
struct Quantile {
  double p = 0.0;
  std::optional<double> value{};

  friend bool operator==(const Quantile&, const Quantile&) = default;
};

/// One row of a frequency table: the level (null for the level of missing
/// entries), the rows holding it or the sum of their weights, and its share.
struct Freq {
  Value level{};
  double count = 0.0;
  double prop = 0.0;

  friend bool operator==(const Freq&, const Freq&) = default;
};

/// The fields every summary has. Never built for itself; summaries of
/// different kinds do not compare (see the deleted operator below).
struct DescribeBase {
  std::string name{};
  MeasurementType mtype = MeasurementType::STRING;
  /// Rows of the table, missing entries included.
  std::int64_t n = 0;
  std::int64_t n_missing = 0;
  /// The caller's options, recorded whether or not weights were applied.
  bool weighted = false;
  bool drop_nulls = true;

  bool operator==(const DescribeBase&) const = default;
};

/// The statistics a continuous and a discrete column share.
struct DescribeNumeric : DescribeBase {
  std::optional<double> mean{};
  std::optional<double> std{};
  std::optional<double> var{};
  std::optional<double> min{};
  std::optional<double> p25{};
  std::optional<double> p50{};
  std::optional<double> p75{};
  std::optional<double> max{};
  std::optional<double> sum{};

  bool operator==(const DescribeNumeric&) const = default;
};

/// Summary of a continuous column. Only mean and sum are ever weighted; with
/// weighting asked for, the quantile list carries no values.
struct DescribeContinuous : DescribeNumeric {
  std::vector<Quantile> percentiles{};

  bool operator==(const DescribeContinuous&) const = default;
};

/// Summary of a discrete column: the continuous statistics and the most
/// frequent values.
struct DescribeDiscrete : DescribeNumeric {
  std::vector<Freq> levels{};

  bool operator==(const DescribeDiscrete&) const = default;
};

/// Summary of a date, date-time, time or duration column.
struct DescribeDatetime : DescribeBase {
  std::optional<TemporalValue> min{};
  std::optional<TemporalValue> max{};
  /// Always left unset by the engine.
  std::optional<std::string> tz{};

  bool operator==(const DescribeDatetime&) const = default;
};

/// The fields of a nominal or ordinal summary.
struct DescribeCategorical : DescribeBase {
  /// The most frequent levels, largest count first, at most top_k.
  std::vector<Freq> levels{};
  /// The number of rows in `levels`.
  std::int64_t n_levels = 0;
  /// The first level, unset when there are none.
  std::optional<Value> mode{};
  bool truncated = false;

  bool operator==(const DescribeCategorical&) const = default;
};

struct DescribeNominal : DescribeCategorical {
  bool operator==(const DescribeNominal&) const = default;
};

struct DescribeOrdinal : DescribeCategorical {
  bool operator==(const DescribeOrdinal&) const = default;
};

/// Summary of a boolean column: the false and the true row (unset when there
/// are no values). Missing entries kept by drop_nulls = false belong to
/// neither row but count in the shares' denominator.
struct DescribeBoolean : DescribeBase {
  std::optional<Freq> false_{};
  std::optional<Freq> true_{};

  bool operator==(const DescribeBoolean&) const = default;
};

/// Summary of a text column (and of every column whose type has no summary
/// of its own). Lengths count characters, not bytes.
struct DescribeString : DescribeBase {
  std::optional<std::int64_t> n_unique{};
  std::vector<Freq> top{};
  bool truncated = false;
  std::optional<std::int64_t> len_min{};
  std::optional<double> len_p50{};
  std::optional<double> len_mean{};
  std::optional<std::int64_t> len_max{};

  bool operator==(const DescribeString&) const = default;
};

/// Two summaries of different kinds are never equal, even with equal common
/// fields (a nominal and an ordinal record included): comparing them does
/// not compile instead of comparing their common part.
template <class A, class B>
requires(std::derived_from<A, DescribeBase>&& std::derived_from<B, DescribeBase> && !std::same_as<A, B>) bool
operator==(const A&, const B&) = delete;

/// One summary: exactly one of the seven record types.
using DescribeItem = std::variant<DescribeContinuous, DescribeDiscrete, DescribeDatetime, DescribeNominal,
                                  DescribeOrdinal, DescribeBoolean, DescribeString>;

/// The common fields of any summary.
[[nodiscard]] const DescribeBase& describe_base(const DescribeItem& item) noexcept;

/// The answer of one description call: the summaries in the order of the
/// described columns and the options in force.
class DescribeResult {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

  std::vector<DescribeItem> items{};
  bool weighted = false;
  std::optional<std::string> weight_col{};
  bool drop_nulls = true;
  std::int64_t top_k = 10;
  std::vector<double> percentiles{};
  /// When the result was made (UTC).
  TimePoint generated_at{};
  /// Free remarks; neither text form shows them.
  std::optional<std::string> notes{};

  /// The print width of every DescribeResult (unset by default; only values
  /// above 20 take effect). Set it directly: DescribeResult::PRINT_WIDTH.set(100).
  static ui::printing::PrintWidthSetting PRINT_WIDTH;

  /// One line: DescribeResult(n=4, cont=2, cat=2; weighted=False, drop_nulls=True,
  /// top_k=10, percentiles=(0.05, 0.25, 0.5, 0.75, 0.95)).
  [[nodiscard]] std::string repr() const;
  /// The panel titled "Describe": five header lines, then one table per kind
  /// of column (Numeric, Categorical, Boolean, String, Datetime).
  [[nodiscard]] console::Renderable render() const;
  /// The panel drawn at the resolved width (88 by default) with terminal
  /// styling, or six plain header lines when the drawing fails; never ends
  /// with a line break.
  [[nodiscard]] std::string to_string() const;

  bool operator==(const DescribeResult&) const = default;

 private:
  friend struct detail::DescribeResultAccess;

  /// The six plain lines of the fallback.
  [[nodiscard]] std::string _plain_text() const;
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const DescribeResult& r);

}  // namespace oru
