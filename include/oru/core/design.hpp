#pragma once
// The sampling design of a survey sample: which data columns hold the strata,
// the weights, the selection probabilities, the sampling units and so on, and
// the description of the replicate weights when the sample has them.
//
// Both records are immutable values. A design names columns and holds no
// data: whether the columns exist is checked when a design meets its data.
//
//   oru::Design d({.stratum = "region",
//                  .wgt = "w",
//                  .psu = std::vector<std::string>{"district", "village"},
//                  .wr = true});
//   oru::Design d2 = d.update({.stratum = oru::unset, .wgt = "w2"});
//   oru::Design d3 = d.update_rep_weights({.method = oru::EstMethod::BRR, .prefix = "brr_", .n_reps = 4});
//
// The changes given to update, fill_missing and update_rep_weights are
// declared in oru/core/design_changes.hpp.
//
// A multi-name role (stratum, psu, ssu) is one name or a tuple of names, and
// the two stay distinct: "region" is one name, std::vector<std::string>{"region"}
// a tuple holding one name, and designs built from them are not equal.
//
// Using the drawing of render() needs oru/ui/console.hpp;
// setting Design::PRINT_WIDTH needs oru/ui/printing.hpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/arg.hpp"
#include "oru/core/enumerations.hpp"

namespace oru::console {
class Renderable;
}  // namespace oru::console

namespace oru::ui::printing {
class PrintWidthSetting;
}  // namespace oru::ui::printing

namespace oru {

namespace detail {
struct DesignAccess;
}  // namespace detail

// ---------------------------------------------------------------------------
// Column names of a multi-name role

/// Unset, one column name, or a tuple of column names (kept in order, repeats
/// included). A design refuses an empty name, an empty tuple and a tuple with
/// an empty name; the value itself holds whatever it is given.
class NameSpec {
 public:
  NameSpec() noexcept = default;
  NameSpec(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor): unset
  NameSpec(Unset) noexcept {}           // NOLINT(google-explicit-constructor): unset
  /// One name; a null pointer is unset.
  NameSpec(const char* name) {  // NOLINT(google-explicit-constructor)
    if (name != nullptr) *this = NameSpec(std::string(name));
  }
  NameSpec(std::string name) noexcept : kind_(Kind::Name), name_(std::move(name)) {}  // NOLINT
  NameSpec(std::string_view name) : NameSpec(std::string(name)) {}                    // NOLINT
  /// A tuple of names, even of one name.
  NameSpec(std::vector<std::string> names) noexcept  // NOLINT(google-explicit-constructor)
      : kind_(Kind::Tuple), items_(std::move(names)) {}

  [[nodiscard]] bool is_unset() const noexcept { return kind_ == Kind::Unset; }
  [[nodiscard]] bool is_name() const noexcept { return kind_ == Kind::Name; }
  [[nodiscard]] bool is_tuple() const noexcept { return kind_ == Kind::Tuple; }
  /// The single name (empty unless is_name()).
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  /// The members of the tuple (empty unless is_tuple()).
  [[nodiscard]] const std::vector<std::string>& items() const noexcept { return items_; }
  /// Every name in order: the single name, the tuple's members, or nothing.
  [[nodiscard]] std::vector<std::string> names() const;

  /// The quoted form: 'region', ('region',), ('district', 'village'); None when unset.
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::size_t hash() const noexcept;

  /// A name never equals a tuple, not even a tuple of that one name.
  friend bool operator==(const NameSpec&, const NameSpec&) = default;

 private:
  enum class Kind : std::uint8_t { Unset, Name, Tuple };
  Kind kind_ = Kind::Unset;
  std::string name_;
  std::vector<std::string> items_;
};

// ---------------------------------------------------------------------------
// Replicate weights

struct RepWeightsOptions {
  /// Fay's coefficient ρ, 0 ≤ ρ < 1.
  double fay_coef = 0.0;
  /// Degrees of freedom of the replicate variance, at least 1; unset when not known.
  std::optional<std::int64_t> df{};
  /// The variance coefficient of each replicate, when the method's single
  /// coefficient does not fit every replicate (a stratified jackknife weighs
  /// the replicates of stratum h by (n_h - 1) / n_h). Unset: the method's.
  std::optional<std::vector<double>> rep_coefs{};
};

/// The replicate weights of a design: the replication method, the prefix of
/// the replicate columns, their number, Fay's coefficient and the degrees of
/// freedom. The columns are the prefix followed by 1 to n_reps (rw1 … rw12).
class RepWeights {
 public:
  /// Throws oru::ValueError, checking in this order: the method is BRR,
  /// BOOTSTRAP or JACKKNIFE; the prefix holds a character that is not
  /// whitespace; n_reps >= 2; 0 <= fay_coef < 1; df unset or > 0; rep_coefs
  /// unset or n_reps finite, non-negative numbers.
  RepWeights(EstMethod method, std::string prefix, std::int64_t n_reps, RepWeightsOptions options = {});

  [[nodiscard]] EstMethod method() const noexcept { return method_; }
  /// Stored as given, leading and trailing blanks included.
  [[nodiscard]] const std::string& prefix() const noexcept { return prefix_; }
  [[nodiscard]] std::int64_t n_reps() const noexcept { return n_reps_; }
  [[nodiscard]] double fay_coef() const noexcept { return fay_coef_; }
  [[nodiscard]] const std::optional<std::int64_t>& df() const noexcept { return df_; }
  /// Per-replicate variance coefficients, when the method's single one does not serve.
  [[nodiscard]] const std::optional<std::vector<double>>& rep_coefs() const noexcept { return rep_coefs_; }

  /// The replicate columns: prefix followed by 1, 2, … n_reps (no zero padding).
  [[nodiscard]] std::vector<std::string> columns() const;
  /// The same names as columns().
  [[nodiscard]] std::vector<std::string> wgts() const { return columns(); }

  /// The same description for other replicate columns (after a renaming or
  /// after columns left the data), keeping method, Fay's coefficient and df.
  /// The names must be one prefix followed by 1 to n_reps, and n_reps their
  /// number; otherwise oru::ValueError.
  [[nodiscard]] RepWeights clone(const std::vector<std::string>& wgts, std::int64_t n_reps) const;

  /// RepWeights(method=BRR, prefix='brr_', n_reps=4, fay=0.0): df only when
  /// set, fay only when not 0.0 or for BRR.
  [[nodiscard]] std::string repr() const;
  /// The same as repr().
  [[nodiscard]] std::string to_string() const { return repr(); }
  [[nodiscard]] std::size_t hash() const noexcept;

  friend bool operator==(const RepWeights&, const RepWeights&) = default;

 private:
  EstMethod method_;
  std::string prefix_;
  std::int64_t n_reps_;
  double fay_coef_;
  std::optional<std::int64_t> df_;
  std::optional<std::vector<double>> rep_coefs_;
};

std::ostream& operator<<(std::ostream& os, const RepWeights& rw);

// ---------------------------------------------------------------------------
// Design

/// The fields of a new design, in field order. Unset by default, wr false.
struct DesignFields {
  std::optional<std::string> row_index{};
  NameSpec stratum{};
  std::optional<std::string> wgt{};
  std::optional<std::string> prob{};
  std::optional<std::string> hit{};
  std::optional<std::string> mos{};
  NameSpec psu{};
  NameSpec ssu{};
  std::optional<std::string> pop_size{};
  bool wr = false;
  std::optional<RepWeights> rep_wgts{};
};

// The changes that update, fill_missing and update_rep_weights take (defined
// in oru/core/design_changes.hpp, which a caller that passes them includes).
struct DesignChanges;
struct RepWeightsChanges;

struct SpecifiedFieldsOptions {
  /// Role names (such as "pop_size") whose columns are left out, and column
  /// names that are never listed.
  std::vector<std::string> ignore_cols{};
};

namespace detail {
/// The ten column roles of a design, in field order.
inline constexpr std::array<std::string_view, 10> FIELDS{"row_index", "stratum", "wgt", "prob",     "hit",
                                                         "mos",       "psu",     "ssu", "pop_size", "wr"};
}  // namespace detail

/// How a survey sample was drawn. Every design that exists is valid; changed
/// designs are new values made by update, fill_missing and update_rep_weights,
/// which pass the same checks as a new design.
class Design {
 public:
  /// No role set, wr false, no replicate weights.
  Design() = default;
  /// Throws oru::ValueError for an empty name (stratum, psu, ssu first, then
  /// row_index, wgt, prob, hit, mos, pop_size), an empty tuple of names, or
  /// a tuple holding an empty name.
  explicit Design(DesignFields fields);

  [[nodiscard]] const std::optional<std::string>& row_index() const noexcept { return f_.row_index; }
  [[nodiscard]] const NameSpec& stratum() const noexcept { return f_.stratum; }
  [[nodiscard]] const std::optional<std::string>& wgt() const noexcept { return f_.wgt; }
  [[nodiscard]] const std::optional<std::string>& prob() const noexcept { return f_.prob; }
  [[nodiscard]] const std::optional<std::string>& hit() const noexcept { return f_.hit; }
  [[nodiscard]] const std::optional<std::string>& mos() const noexcept { return f_.mos; }
  [[nodiscard]] const NameSpec& psu() const noexcept { return f_.psu; }
  [[nodiscard]] const NameSpec& ssu() const noexcept { return f_.ssu; }
  [[nodiscard]] const std::optional<std::string>& pop_size() const noexcept { return f_.pop_size; }
  [[nodiscard]] bool wr() const noexcept { return f_.wr; }
  [[nodiscard]] const std::optional<RepWeights>& rep_wgts() const noexcept { return f_.rep_wgts; }
  /// All eleven fields, e.g. to build a changed design by hand.
  [[nodiscard]] const DesignFields& fields() const noexcept { return f_; }

  /// TAYLOR without replicate weights, else the replicate weights' method.
  [[nodiscard]] EstMethod method() const noexcept;

  /// A copy with the given fields overwritten: a value sets, unset clears.
  [[nodiscard]] Design update(const DesignChanges& changes) const;
  /// A copy (no change given).
  [[nodiscard]] Design update() const;
  /// A copy whose unset fields take the given values; set fields are kept,
  /// except wr, which is set whenever it is given. A multi-name value is
  /// checked even where it is not used.
  [[nodiscard]] Design fill_missing(const DesignChanges& changes) const;
  /// A copy (no change given).
  [[nodiscard]] Design fill_missing() const;
  /// A copy with the replicate-weight description changed field by field;
  /// the missing fields come from the current description. Without one,
  /// method, prefix and n_reps must be given (oru::ValueError "When
  /// initializing RepWeights for the first time, 'prefix' is mandatory.");
  /// fay_coef then defaults to 0.0 and df to unset. With no change given,
  /// the copy equals this design.
  [[nodiscard]] Design update_rep_weights(const RepWeightsChanges& changes) const;
  /// The same with no change given.
  [[nodiscard]] Design update_rep_weights() const;

  /// The data columns the design references, in field order without repeats,
  /// then the replicate columns. wr is never listed; see SpecifiedFieldsOptions.
  [[nodiscard]] std::vector<std::string> specified_fields(const SpecifiedFieldsOptions& options = {}) const;

  /// Design(stratum='region', wgt='w', wr=True, rep_wgts=BRR(n_reps=4, prefix='brr_', df=None)).
  [[nodiscard]] std::string repr() const;
  /// A two-column table of the fields in a panel titled "Design".
  [[nodiscard]] console::Renderable render() const;
  /// The drawing as styled terminal text at the resolved print width (120
  /// unless PRINT_WIDTH or ORU_PRINT_WIDTH says otherwise), every line led by
  /// two blanks; an aligned plain list should the drawing fail. Never throws.
  [[nodiscard]] std::string to_string() const noexcept;
  /// Prints to_string() and a line feed to standard output, with escape codes
  /// only where it is a terminal (console::write_styled).
  void show() const;

  [[nodiscard]] std::size_t hash() const noexcept;

  /// The ten roles in field order, then the replicate weights.
  friend bool operator==(const Design& a, const Design& b);

  /// The print width of every design: unset, or a width that counts when it
  /// is above 20. A design has no width of its own.
  static ui::printing::PrintWidthSetting PRINT_WIDTH;

 private:
  friend struct detail::DesignAccess;

  /// "None" without replicate weights, else their short representation.
  [[nodiscard]] std::string _repweights_summary() const;
  /// "None" when unset; a name unchanged; a tuple as (a, b) or (a,), unquoted.
  [[nodiscard]] static std::string _fmt_tuple_names(const NameSpec& x);

  DesignFields f_{};
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const Design& d);

namespace detail {
/// The design as twelve aligned plain lines, each led by two blanks: the text
/// form used when the drawing fails.
[[nodiscard]] std::string design_plain_text(const Design& d);
}  // namespace detail

}  // namespace oru

template <>
struct std::hash<oru::NameSpec> {
  std::size_t operator()(const oru::NameSpec& x) const noexcept { return x.hash(); }
};
template <>
struct std::hash<oru::RepWeights> {
  std::size_t operator()(const oru::RepWeights& x) const noexcept { return x.hash(); }
};
template <>
struct std::hash<oru::Design> {
  std::size_t operator()(const oru::Design& x) const noexcept { return x.hash(); }
};
