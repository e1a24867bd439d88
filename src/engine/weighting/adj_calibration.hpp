#pragma once
// Linear calibration kernel: g-weights g = 1 + (X·λ) / s such that the
// weighted column totals of X with w·g meet the given totals, over all
// records or separately per domain (one k × k solve per domain).
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "oru/core/matrix.hpp"
#include "engine/weighting/labels.hpp"
#include "oru/weighting/types.hpp"

namespace oru::engine::weighting {

/// A scale: one number for every record, or one per record.
using ScaleArg = std::variant<double, std::vector<double>>;

/// The auxiliary values of the records as the kernel reads them, row i
/// holding record i's k values: a row-major n × k matrix read in place, or
/// k columns of n entries each, read where they are and gathered into rows a
/// block at a time, so that no n × k copy is made of them.
class AuxRows {
 public:
  /// One column of the values. Exactly one of the pointers is set.
  struct Column {
    /// Reals; a NaN reads as 0.
    const double* reals = nullptr;
    /// Reals read as they are.
    const double* raw = nullptr;
    /// Integers, read as reals.
    const std::int64_t* ints = nullptr;
    /// Codes: 1 where the code is `level`, else 0.
    const std::uint32_t* codes = nullptr;
    std::uint32_t level = 0;
    /// With `reals` or `ints`: 0 marks a missing entry, which reads as 0;
    /// null when every entry is present.
    const std::uint8_t* valid = nullptr;

    [[nodiscard]] double at(std::size_t i) const noexcept {
      if (raw != nullptr) return raw[i];
      if (codes != nullptr) return codes[i] == level ? 1.0 : 0.0;
      if (valid != nullptr && valid[i] == 0) return 0.0;
      if (ints != nullptr) return static_cast<double>(ints[i]);
      const double v = reals[i];
      return v == v ? v : 0.0;
    }
  };

  /// The rows of `m`, read in place (the matrix must outlive the view).
  explicit AuxRows(const Matrix& m) : rows_(m.rows), cols_(m.cols), matrix_(m.data.data()) {}
  /// `rows` records of the given columns (whose buffers must outlive the view).
  AuxRows(std::size_t rows, std::vector<Column> columns)
      : rows_(rows), cols_(columns.size()), columns_(std::move(columns)) {}

  [[nodiscard]] std::size_t rows() const noexcept { return rows_; }
  [[nodiscard]] std::size_t cols() const noexcept { return cols_; }
  /// The matrix read in place, or null for columns.
  [[nodiscard]] const double* matrix() const noexcept { return matrix_; }
  [[nodiscard]] const std::vector<Column>& columns() const noexcept { return columns_; }
  /// Records first .. first + len − 1 (or rows[first .. first + len − 1]
  /// when `rows` is not empty), row after row: in place when the view is a
  /// matrix and the records follow each other, else written to `buf` (len × k).
  [[nodiscard]] const double* block(std::size_t first, std::size_t len, std::span<const std::size_t> rows,
                                    double* buf) const;
  /// The values of record i: in place for a matrix, else written to `buf` (k).
  [[nodiscard]] const double* row(std::size_t i, double* buf) const;

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  const double* matrix_ = nullptr;
  std::vector<Column> columns_{};
};

struct CalibrateArgs {
  std::span<const double> samp_weight{};
  /// n × k, row-major.
  const Matrix* aux_vars = nullptr;
  /// The same values as a view, read when `aux_vars` is null.
  const AuxRows* aux_rows = nullptr;
  MatrixControl control{};
  /// Null: one calibration over all records.
  const DomainLabels* domain = nullptr;
  ScaleArg scale = 1.0;
  bool bounded = false;
  bool additive = false;
};

/// The calibrated weights w·g (or g itself when `additive`). Records of a
/// domain without a control keep g = 1. ValueError "The control totals (2)
/// must match the auxiliary columns (1): give one total per column." (with
/// " of domain 'S'" after "totals" in a domain) and for a scale that is not
/// a finite number; a scale of 0 or less counts as 1e-10 of the largest
/// scale. When the system is singular the pseudo-inverse is used. Whatever
/// the route, if the weights miss a total by more than 1e-6 of that total's
/// own scale (Σ|x_ij·w_i| over the group, plus |t_j|), ValueError
/// "Calibration cannot meet the control totals ..." instead of returning
/// unmet controls.
[[nodiscard]] std::vector<double> _calibrate(const CalibrateArgs& args);

/// λ of one group: the solution of (Xᵀ·diag(w/s)·X)·λ = tx − Xᵀ·w; `s`
/// holds one scale per record or one for every record. `rows` selects the
/// records (all when empty). The rank is decided on the equilibrated system,
/// so that it does not depend on the unit of any column. Sets *singular when
/// the pseudo-inverse was needed.
[[nodiscard]] std::vector<double> _core_matrix(std::span<const double> w, const Matrix& X, std::span<const double> s,
                                               std::span<const double> tx, std::span<const std::size_t> rows = {},
                                               bool* singular = nullptr);
/// The same over a view of the auxiliary values.
[[nodiscard]] std::vector<double> _core_matrix(std::span<const double> w, const AuxRows& X, std::span<const double> s,
                                               std::span<const double> tx, std::span<const std::size_t> rows = {},
                                               bool* singular = nullptr);

}  // namespace oru::engine::weighting
