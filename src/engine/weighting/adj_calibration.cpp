#include "engine/weighting/adj_calibration.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

#include "frame/detail/column_impl.hpp"
#include "oru/exceptions.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORU_CALIBRATION_AVX2 1
#endif

namespace oru::engine::weighting {

namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

#ifdef ORU_CALIBRATION_AVX2
/// A[a0..a0+3][b0..b0+4M) += Σ_j z_j[a]·z_j[b] over the `len` rows of Z
/// (row stride kp, a multiple of 4), with the 4·M accumulators held in
/// registers across the rows.
template <int M>
__attribute__((target("avx2,fma"))) void gram_tile(const double* Z, std::size_t len, std::size_t kp, std::size_t a0,
                                                    std::size_t b0, double* A) {
  __m256d acc[4][M];
  for (int r = 0; r < 4; ++r)
    for (int q = 0; q < M; ++q) acc[r][q] = _mm256_setzero_pd();
  for (std::size_t j = 0; j < len; ++j) {
    const double* z = Z + j * kp;
    __m256d zb[M];
    for (int q = 0; q < M; ++q) zb[q] = _mm256_loadu_pd(z + b0 + 4 * static_cast<std::size_t>(q));
    for (int r = 0; r < 4; ++r) {
      const __m256d a = _mm256_broadcast_sd(z + a0 + static_cast<std::size_t>(r));
      for (int q = 0; q < M; ++q) acc[r][q] = _mm256_fmadd_pd(a, zb[q], acc[r][q]);
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int q = 0; q < M; ++q) {
      double* d = A + (a0 + static_cast<std::size_t>(r)) * kp + b0 + 4 * static_cast<std::size_t>(q);
      _mm256_storeu_pd(d, _mm256_add_pd(_mm256_loadu_pd(d), acc[r][q]));
    }
}

/// The lower block triangle of A += Zᵀ·Z (kp × kp, row-major), in tiles of
/// 4 rows by up to 12 columns.
__attribute__((target("avx2,fma"))) void gram_avx2(const double* Z, std::size_t len, std::size_t kp, double* A) {
  for (std::size_t a0 = 0; a0 < kp; a0 += 4) {
    const std::size_t end = a0 + 4;
    for (std::size_t b0 = 0; b0 < end;) {
      const std::size_t left = (end - b0) / 4;
      if (left >= 3) {
        gram_tile<3>(Z, len, kp, a0, b0, A);
        b0 += 12;
      } else if (left == 2) {
        gram_tile<2>(Z, len, kp, a0, b0, A);
        b0 += 8;
      } else {
        gram_tile<1>(Z, len, kp, a0, b0, A);
        b0 += 4;
      }
    }
  }
}

bool has_avx2_fma() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}
#endif

/// Refuses totals whose number is not the number of auxiliary columns;
/// `in_domain` names the domain (" of domain 'S'") or is empty.
void check_totals_count(std::size_t totals, std::size_t columns, const std::string& in_domain) {
  if (totals != columns)
    throw ValueError("The control totals" + in_domain + " (" + std::to_string(totals) +
                     ") must match the auxiliary columns (" + std::to_string(columns) +
                     "): give one total per column.");
}

std::string rows_mismatch(std::size_t rows, std::size_t weights) {
  return "aux_vars must have one row per record: " + std::to_string(rows) + " rows for " + std::to_string(weights) +
         " weights.";
}

/// The totals of one control (keys of a mapping are not read).
std::vector<double> totals_of(const DomainControl& c, const Value& key) {
  if (const auto* d = std::get_if<double>(&c)) return {*d};
  if (const auto* m = std::get_if<KeyMap<double>>(&c)) {
    std::vector<double> out;
    for (const auto& [k, v] : *m) out.push_back(v);
    return out;
  }
  throw TypeError("Invalid control type for domain " + key.str());
}

/// The weighted totals of a group as the calibrated weights give them, next
/// to the scale each is judged on: for column j, Σ|x_ij·w_i| over the group
/// plus |t_j|. That scale carries the column's unit (and the weights'), so a
/// miss is weighed the same in any unit, and a total near 0 against the
/// column's own size rather than against 1.
struct TotalsCheck {
  std::vector<double> got;
  std::vector<double> size;
  explicit TotalsCheck(std::size_t k) : got(k, 0.0), size(k, 0.0) {}
  void add(const double* x, double w, double wg) {
    for (std::size_t j = 0; j < got.size(); ++j) {
      got[j] += x[j] * wg;
      size[j] += std::fabs(x[j] * w);
    }
  }
  /// The largest miss relative to its scale. A total made non-finite by the
  /// weights themselves (an overflow, a NaN weight) is not judged here: such
  /// weights are the caller's to refuse.
  [[nodiscard]] double worst(std::span<const double> tx) const {
    double worst = 0.0;
    for (std::size_t j = 0; j < got.size(); ++j) {
      if (!std::isfinite(got[j])) continue;
      const double miss = std::fabs(got[j] - tx[j]);
      if (miss == 0.0) continue;
      const double d = miss / (size[j] + std::fabs(tx[j]));
      if (!(d <= worst)) worst = d;
    }
    return worst;
  }
};

}  // namespace

const double* AuxRows::block(std::size_t first, std::size_t len, std::span<const std::size_t> rows,
                             double* buf) const {
  const std::size_t k = cols_;
  if (matrix_ != nullptr) {
    if (rows.empty()) return matrix_ + first * k;
    for (std::size_t j = 0; j < len; ++j) std::copy_n(matrix_ + rows[first + j] * k, k, buf + j * k);
    return buf;
  }
  // Column by column into the block's rows: each column is read in order.
  for (std::size_t c = 0; c < k; ++c) {
    const Column& col = columns_[c];
    double* out = buf + c;
    if (!rows.empty()) {
      for (std::size_t j = 0; j < len; ++j) out[j * k] = col.at(rows[first + j]);
    } else if (col.raw != nullptr) {
      const double* v = col.raw + first;
      for (std::size_t j = 0; j < len; ++j) out[j * k] = v[j];
    } else if (col.codes != nullptr) {
      const std::uint32_t* v = col.codes + first;
      for (std::size_t j = 0; j < len; ++j) out[j * k] = v[j] == col.level ? 1.0 : 0.0;
    } else if (col.valid != nullptr) {
      for (std::size_t j = 0; j < len; ++j) out[j * k] = col.at(first + j);
    } else if (col.ints != nullptr) {
      const std::int64_t* v = col.ints + first;
      for (std::size_t j = 0; j < len; ++j) out[j * k] = static_cast<double>(v[j]);
    } else {
      const double* v = col.reals + first;
      for (std::size_t j = 0; j < len; ++j) out[j * k] = v[j] == v[j] ? v[j] : 0.0;
    }
  }
  return buf;
}

const double* AuxRows::row(std::size_t i, double* buf) const {
  if (matrix_ != nullptr) return matrix_ + i * cols_;
  for (std::size_t c = 0; c < cols_; ++c) buf[c] = columns_[c].at(i);
  return buf;
}

std::vector<double> _core_matrix(std::span<const double> w, const Matrix& X, std::span<const double> s,
                                 std::span<const double> tx, std::span<const std::size_t> rows, bool* singular) {
  return _core_matrix(w, AuxRows(X), s, tx, rows, singular);
}

std::vector<double> _core_matrix(std::span<const double> w, const AuxRows& X, std::span<const double> s,
                                 std::span<const double> tx, std::span<const std::size_t> rows, bool* singular) {
  const std::size_t k = X.cols();
  const std::size_t n = X.rows();
  if (w.size() != n) throw ValueError(rows_mismatch(n, w.size()));
  if (s.size() != n && s.size() != 1)
    throw ValueError("scale must be one number or one per record (" + std::to_string(n) + " records). Got " +
                     std::to_string(s.size()) + ".");
  check_totals_count(tx.size(), k, "");
  for (const std::size_t i : rows)
    if (i >= n) throw IndexError("Row index out of range.");
  const std::size_t N = rows.empty() ? n : rows.size();
  const bool one_scale = s.size() == 1;
  // One pass over blocks of records: each record's row is read once, while
  // cache-hot, for both Xᵀ·w and the rows of diag(√(w/s))·X that feed the
  // k × k normal matrix. The block buffers are small and reused, so no
  // record-sized temporary is made.
  constexpr std::size_t kBlock = 128;
  const auto K = static_cast<Eigen::Index>(k);
  std::vector<double> xw(k, 0.0);
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(K, K);
  // With AVX2 the scaled rows are padded to a multiple of 4 columns (the pad
  // stays 0) for a register-tiled kernel; otherwise Eigen's rank update.
  bool tiled = false;
#ifdef ORU_CALIBRATION_AVX2
  tiled = has_avx2_fma();
#endif
  const std::size_t kp = tiled ? (k + 3) / 4 * 4 : k;
  std::vector<double> Ap(tiled ? kp * kp : 0, 0.0);
  std::vector<double> buf(kBlock * std::max<std::size_t>(kp, 1), 0.0);
  std::vector<double> wsb(kBlock);
  std::vector<double> plain;
  // The rows of a block: a matrix is read in place, columns are gathered.
  const double* const matrix = X.matrix();
  std::vector<double> xbuf(matrix != nullptr ? 0 : kBlock * k);
  for (std::size_t j0 = 0; j0 < N; j0 += kBlock) {
    const std::size_t len = std::min(kBlock, N - j0);
    const bool in_place = matrix != nullptr && !rows.empty();
    const double* xb = in_place ? nullptr : X.block(j0, len, rows, xbuf.data());
    auto x_of = [&](std::size_t j) { return in_place ? matrix + rows[j0 + j] * k : xb + j * k; };
    // Xᵀ·w and the scaled rows √(w/s)·x in one read of each row; a block
    // with some w/s < 0 is redone below without the square root.
    bool non_negative = true;
    for (std::size_t j = 0; j < len; ++j) {
      const std::size_t i = rows.empty() ? j0 + j : rows[j0 + j];
      const double wi = w[i];
      const double ws = wi / (one_scale ? s[0] : s[i]);
      wsb[j] = ws;
      non_negative = non_negative && ws >= 0.0;
      const double r = ws >= 0.0 ? std::sqrt(ws) : 0.0;
      const double* x = x_of(j);
      double* acc = xw.data();
      double* z = &buf[j * kp];
      for (std::size_t c = 0; c < k; ++c) {
        acc[c] += x[c] * wi;
        z[c] = x[c] * r;
      }
    }
  const auto L = static_cast<Eigen::Index>(len);
    if (non_negative) {
      const Eigen::Map<RowMat> Z(buf.data(), L, K);
      // A sum of squares: the lower triangle only, half the work.
#ifdef ORU_CALIBRATION_AVX2
      if (tiled) {
        // The next block's rows are fetched while this one is multiplied.
        if (matrix != nullptr && rows.empty() && j0 + kBlock < N) {
          const char* next = reinterpret_cast<const char*>(matrix + (j0 + kBlock) * k);
          const std::size_t bytes = std::min(kBlock, N - j0 - kBlock) * k * sizeof(double);
          for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(next + b, 0, 3);
        }
        gram_avx2(buf.data(), len, kp, Ap.data());
        continue;
      }
#endif
      A.selfadjointView<Eigen::Lower>().rankUpdate(Z.transpose());
    } else {
      // Some w/s < 0: Xᵀ·(diag(w/s)·X) with the plain rows on the left.
      plain.resize(kBlock * k);
      const Eigen::Map<RowMat> Z(buf.data(), L, K);
      for (std::size_t j = 0; j < len; ++j) {
        const double* x = x_of(j);
        for (std::size_t c = 0; c < k; ++c) {
          plain[j * k + c] = x[c];
          buf[j * k + c] = x[c] * wsb[j];
        }
      }
      const Eigen::Map<const RowMat> P(plain.data(), L, K);
      A.triangularView<Eigen::Lower>() += P.transpose() * Z;
    }
  }
  if (tiled)
    for (std::size_t a = 0; a < k; ++a)
      for (std::size_t c = 0; c <= a; ++c) A(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(c)) += Ap[a * kp + c];
  A.triangularView<Eigen::StrictlyUpper>() = A.transpose();
  Eigen::VectorXd b(K);
  for (std::size_t j = 0; j < k; ++j) b[static_cast<Eigen::Index>(j)] = tx[j] - xw[j];
  // The system is solved in its equilibrated form D·A·D·μ = D·b, λ = D·μ,
  // with D = diag(|A_jj|)^-1/2: the diagonal of D·A·D is ±1 whatever the unit
  // of each column, so the rank is decided (by the solvers' cut-off relative
  // to their largest pivot) and the system solved alike when a column and
  // its total are multiplied by any factor. A column without weight in the
  // group (A_jj = 0) keeps a factor of 1.
  Eigen::VectorXd d(K);
  for (Eigen::Index j = 0; j < K; ++j) {
    const double a = std::fabs(A(j, j));
    d[j] = a > 0.0 && std::isfinite(a) ? 1.0 / std::sqrt(a) : 1.0;
  }
  const Eigen::MatrixXd As = d.asDiagonal() * A * d.asDiagonal();
  const Eigen::VectorXd bs = d.cwiseProduct(b);
  Eigen::VectorXd mu;
  Eigen::FullPivLU<Eigen::MatrixXd> lu(As);
  if (lu.isInvertible()) {
    mu = lu.solve(bs);
    if (singular) *singular = false;
  } else {
    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod(As);
    mu = cod.pseudoInverse() * bs;
    if (singular) *singular = true;
  }
  const Eigen::VectorXd lambda = d.cwiseProduct(mu);
  return std::vector<double>(lambda.data(), lambda.data() + lambda.size());
}

std::vector<double> _calibrate(const CalibrateArgs& args) {
  if (args.bounded) throw NotImplementedError("bounded=True is not implemented in the core engine function.");
  if (args.aux_vars == nullptr && args.aux_rows == nullptr)
    throw ValueError("aux_vars must be a matrix with one row per record.");
  std::optional<AuxRows> of_matrix;
  if (args.aux_vars != nullptr) {
    const Matrix& m = *args.aux_vars;
    if (m.data.size() != m.rows * m.cols) throw ValueError("aux_vars must be a matrix with one row per record.");
    of_matrix.emplace(m);
  }
  const AuxRows& X = of_matrix ? *of_matrix : *args.aux_rows;
  const std::span<const double> w = args.samp_weight;
  const std::size_t n = X.rows();
  const std::size_t k = X.cols();
  if (w.size() != n) throw ValueError(rows_mismatch(n, w.size()));
  // A scalar scale stays one number: no per-record copy.
  std::vector<double> s;
  if (const auto* d = std::get_if<double>(&args.scale)) {
    s.assign(1, *d);
  } else {
    s = std::get<std::vector<double>>(args.scale);
    if (s.size() != n)
      throw ValueError("scale must be one number or one per record (" + std::to_string(n) + " records). Got " +
                       std::to_string(s.size()) + ".");
  }
  // A NaN or infinite scale would make every g-weight NaN or 1 whatever the
  // totals; a scale of 0 or less is taken as a tiny positive one: 1e-10 of
  // the largest scale, so that scales in any unit give the same weights (a
  // constant scale has no effect, so one alone, or all of them 0 or less,
  // may take 1e-10 itself).
  double largest = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!std::isfinite(s[i]))
      throw ValueError((s.size() == 1 ? std::string("scale") : "scale of record " + std::to_string(i + 1)) +
                       " must be a finite number. Got " + format_real(s[i]) + ".");
    largest = std::max(largest, s[i]);
  }
  const double floor = largest > 0.0 ? 1e-10 * largest : 1e-10;
  for (double& si : s)
    if (si <= 0.0) si = floor;
  auto scale_at = [&](std::size_t i) { return s.size() == 1 ? s[0] : s[i]; };

  // The g-weights (times w unless additive) of the records in `rows`, all
  // records when empty: X·λ a block at a time, finished in the cache-hot
  // block buffer and written once.
  constexpr std::size_t kBlock = 256;
  std::vector<double> gb(kBlock);
  // The rows of a block: a matrix is read in place, columns are gathered.
  const double* const matrix = X.matrix();
  std::vector<double> xbuf(matrix != nullptr ? 0 : kBlock * k);
  // The weighted totals are summed on the way, for the check below.
  auto finish = [&](std::span<const double> lambda, std::span<const std::size_t> rows, TotalsCheck& totals,
                    auto&& put) {
    const std::size_t N = rows.empty() ? n : rows.size();
    const Eigen::Map<const Eigen::VectorXd> lv(lambda.data(), static_cast<Eigen::Index>(k));
    const bool in_place = matrix != nullptr && !rows.empty();
    for (std::size_t j0 = 0; j0 < N; j0 += kBlock) {
      const std::size_t len = std::min(kBlock, N - j0);
      Eigen::Map<Eigen::VectorXd> gv(gb.data(), static_cast<Eigen::Index>(len));
      const double* xb = in_place ? nullptr : X.block(j0, len, rows, xbuf.data());
      auto x_of = [&](std::size_t j) { return in_place ? matrix + rows[j0 + j] * k : xb + j * k; };
      if (rows.empty()) {
        if (matrix != nullptr && j0 + kBlock < N) {
          const char* next = reinterpret_cast<const char*>(matrix + (j0 + kBlock) * k);
          const std::size_t bytes = std::min(kBlock, N - j0 - kBlock) * k * sizeof(double);
          for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(next + b, 0, 3);
        }
        const Eigen::Map<const RowMat> Xb(xb, static_cast<Eigen::Index>(len), static_cast<Eigen::Index>(k));
        gv.noalias() = Xb * lv;
      } else {
        for (std::size_t j = 0; j < len; ++j) {
          const Eigen::Map<const Eigen::VectorXd> xr(x_of(j), static_cast<Eigen::Index>(k));
          gb[j] = xr.dot(lv);
        }
      }
      for (std::size_t j = 0; j < len; ++j) {
        const std::size_t i = rows.empty() ? j0 + j : rows[j0 + j];
        const double gi = 1.0 + gb[j] / scale_at(i);
        totals.add(x_of(j), w[i], w[i] * gi);
        gb[j] = args.additive ? gi : w[i] * gi;
      }
      put(j0, len);
    }
  };
  std::vector<double> g;
  // Whatever the route of the solve, the totals must be met up to rounding;
  // a system whose columns are (nearly) dependent and whose totals disagree
  // with them is refused rather than returned with missed totals.
  auto check_met = [&](bool singular, const TotalsCheck& totals, std::span<const double> tx,
                       const std::string& where) {
    const double miss = totals.worst(tx);
    if (!(miss <= 1e-6))
      throw ValueError("Calibration cannot meet the control totals" + where + ": the auxiliary columns are " +
                       (singular ? "" : "nearly ") +
                       "linearly dependent and the totals are inconsistent with them (largest relative miss " +
                       format_real(miss) + "). Drop a redundant column or fix the totals.");
  };

  if (args.domain == nullptr) {
    std::vector<double> tx;
    if (const auto* v = std::get_if<std::vector<double>>(&args.control)) {
      tx = *v;
    } else if (const auto* m = std::get_if<KeyMap<double>>(&args.control)) {
      for (const auto& [key, val] : *m) tx.push_back(val);
    } else {
      for (const auto& [key, c] : std::get<KeyMap<DomainControl>>(args.control)) {
        (void)key;
        if (const auto* d = std::get_if<double>(&c)) tx.push_back(*d);
        else throw TypeError("Without `by`, `control` must hold one number per auxiliary column.");
      }
    }
    check_totals_count(tx.size(), k, "");
    bool singular = false;
    const std::vector<double> lambda = _core_matrix(w, X, s, tx, {}, &singular);
    // Appended block by block: the output column is touched once, in room
    // that is not filled first.
    frame::detail::reserve_large(g, n);
    TotalsCheck totals(k);
    finish(lambda, {}, totals, [&](std::size_t, std::size_t len) {
      g.insert(g.end(), gb.begin(), gb.begin() + static_cast<std::ptrdiff_t>(len));
    });
    check_met(singular, totals, tx, "");
  } else {
    const DomainLabels& dom = *args.domain;
    if (dom.n_rows() != n)
      throw ValueError("The domains must give one key per record: " + std::to_string(dom.n_rows()) + " keys for " +
                       std::to_string(n) + " records.");
    if (std::holds_alternative<std::vector<double>>(args.control))
      throw TypeError("With `by`, `control` must map each domain key to its totals.");
    // Rows of each domain, by one counting sort over the codes.
    const std::size_t G = dom.n_groups();
    std::vector<std::size_t> start(G + 1, 0);
    for (const std::uint32_t c : dom.codes) {
      if (c >= G) throw IndexError("Domain code out of range.");
      ++start[c + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::size_t> order(n);
    std::vector<std::size_t> pos(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) order[pos[dom.codes[i]]++] = i;
    // Records of a domain without a control keep g = 1.
    g.resize(n);
    for (std::size_t i = 0; i < n; ++i) g[i] = args.additive ? 1.0 : w[i];
    for (std::size_t gi = 0; gi < G; ++gi) {
      const Value& key = dom.levels[gi];
      std::vector<double> tx;
      if (const auto* m = std::get_if<KeyMap<double>>(&args.control)) {
        const double* v = m->find(key);
        if (v == nullptr) continue;
        tx = {*v};
      } else {
        const DomainControl* c = std::get<KeyMap<DomainControl>>(args.control).find(key);
        if (c == nullptr || std::holds_alternative<std::monostate>(*c)) continue;
        tx = totals_of(*c, key);
      }
      check_totals_count(tx.size(), k, " of domain " + key.repr());
      const std::span<const std::size_t> rows(order.data() + start[gi], start[gi + 1] - start[gi]);
      bool singular = false;
      const std::vector<double> lambda = _core_matrix(w, X, s, tx, rows, &singular);
      TotalsCheck totals(k);
      finish(lambda, rows, totals, [&](std::size_t j0, std::size_t len) {
        for (std::size_t j = 0; j < len; ++j) g[rows[j0 + j]] = gb[j];
      });
      check_met(singular, totals, tx, " in domain " + key.str());
    }
  }
  return g;
}

}  // namespace oru::engine::weighting
