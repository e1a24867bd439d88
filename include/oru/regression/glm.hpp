#pragma once
// The survey GLM: a generalized linear model fitted by IRLS with a
// design-based (sandwich) covariance, reached through the Sample.
//
//   oru::GLM m = sample.glm();
//   m.fit("y", {.x = {"age", oru::Cat("region"), oru::Cross("age", oru::Cat("sex"))},
//               .family = oru::DistFamily::BINOMIAL});
//   std::cout << m;                      // statistics grid and coefficient table
//   for (const auto& c : m.coefs()) ...  // term, est, se, lci, uci, wald, wald_adj
//
// The accessor holds a reference to its sample, never a copy; each
// sample.glm() is a new, unfitted accessor, so keep the one that fit()
// returns. Records (GLMCoef, GLMStats, GLMFit) are immutable values.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oru/core/containers.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/core/terms.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/regression/glm_pred.hpp"
#include "oru/ui/printing.hpp"
#include "oru/ui/renderable.hpp"
#include "oru/value.hpp"

namespace oru {

class Sample;
class ModelComparison;

// ---------------------------------------------------------------------------
// Records

/// A single row in a regression table.
class GLMCoef {
 public:
  struct Init {
    std::string term{};
    double est = 0.0;
    double se = 0.0;
    double lci = 0.0;
    double uci = 0.0;
    std::optional<TDist> wald{};
    std::optional<TDist> wald_adj{};
  };
  explicit GLMCoef(Init init) : v_(std::move(init)) {}

  [[nodiscard]] const std::string& term() const noexcept { return v_.term; }
  [[nodiscard]] double est() const noexcept { return v_.est; }
  [[nodiscard]] double se() const noexcept { return v_.se; }
  [[nodiscard]] double lci() const noexcept { return v_.lci; }
  [[nodiscard]] double uci() const noexcept { return v_.uci; }
  [[nodiscard]] const std::optional<TDist>& wald() const noexcept { return v_.wald; }
  [[nodiscard]] const std::optional<TDist>& wald_adj() const noexcept { return v_.wald_adj; }

  /// {"term", "est", "se", "lci", "uci", "wald", "wald_adj"}.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;

 private:
  Init v_;
};

/// Model-level goodness-of-fit statistics.
class GLMStats {
 public:
  struct Init {
    std::int64_t n = 0;
    FDist wald{0.0, 0.0, 0.0, 1.0};
    FDist wald_adj{0.0, 0.0, 0.0, 1.0};
    double scale = 1.0;
    double deviance = 0.0;
    std::optional<double> aic{};
    std::optional<double> bic{};
    std::optional<double> r_squared{};
    std::optional<double> r_squared_adj{};
    std::optional<std::int64_t> iterations{};
  };
  explicit GLMStats(Init init) : v_(std::move(init)) {}

  [[nodiscard]] std::int64_t n() const noexcept { return v_.n; }
  [[nodiscard]] const FDist& wald() const noexcept { return v_.wald; }
  [[nodiscard]] const FDist& wald_adj() const noexcept { return v_.wald_adj; }
  [[nodiscard]] double scale() const noexcept { return v_.scale; }
  [[nodiscard]] double deviance() const noexcept { return v_.deviance; }
  [[nodiscard]] const std::optional<double>& aic() const noexcept { return v_.aic; }
  [[nodiscard]] const std::optional<double>& bic() const noexcept { return v_.bic; }
  [[nodiscard]] const std::optional<double>& r_squared() const noexcept { return v_.r_squared; }
  [[nodiscard]] const std::optional<double>& r_squared_adj() const noexcept { return v_.r_squared_adj; }
  [[nodiscard]] const std::optional<std::int64_t>& iterations() const noexcept { return v_.iterations; }

  /// The field named `name` as a value: null when unset; an F record as its
  /// statistic; nullopt when the record has no field of that name.
  [[nodiscard]] std::optional<Value> field(std::string_view name) const;

  /// {"n", "wald", "wald_adj", "scale", "deviance", "aic", "bic",
  ///  "r_squared", "r_squared_adj", "iterations"}.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;

 private:
  Init v_;
};

/// The immutable container for fit results.
class GLMFit {
 public:
  struct Init {
    std::string y{};
    /// The family name with its first letter upper-cased ("Gaussian", "Inversegaussian").
    std::string family{};
    /// The link name in lower case.
    std::string link{};
    GLMStats stats{GLMStats::Init{}};
    std::vector<GLMCoef> coefs{};
  };
  explicit GLMFit(Init init) : v_(std::move(init)) {}

  [[nodiscard]] const std::string& y() const noexcept { return v_.y; }
  [[nodiscard]] const std::string& family() const noexcept { return v_.family; }
  [[nodiscard]] const std::string& link() const noexcept { return v_.link; }
  [[nodiscard]] const GLMStats& stats() const noexcept { return v_.stats; }
  [[nodiscard]] const std::vector<GLMCoef>& coefs() const noexcept { return v_.coefs; }

  /// {"y", "family", "link", "stats", "coefs"}.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  /// One row per coefficient: term, estimate, std_err, conf_low, conf_high,
  /// statistic, p_value, df, and adj_statistic, adj_p_value, adj_df when any
  /// row has an adjusted test.
  [[nodiscard]] frame::DataFrame to_frame() const;

  /// A titled panel around the statistics grid and the coefficient table.
  [[nodiscard]] console::Renderable render() const;
  /// The drawing at the resolved print width (88 by default), with terminal
  /// styling, trailing whitespace removed.
  [[nodiscard]] std::string to_string() const;
  /// GLMFit(n=500, family=Gaussian)
  [[nodiscard]] std::string repr() const;

 private:
  Init v_;
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const GLMFit& fit);

// ---------------------------------------------------------------------------
// The accessor

/// Options of GLM::fit.
struct GLMFitOptions {
  /// Model terms in order: column names, Cat and Cross. A Cat's reference
  /// level must be one the column holds (ValueError "GLM.fit: Reference
  /// level 'zzz' not found in 'g'. Levels: [...]." otherwise).
  std::vector<Feature> x{};
  /// Put a constant column "_intercept_" first.
  bool intercept = true;
  std::variant<DistFamily, std::string> family = std::string("gaussian");
  /// Unset: "identity", or "logit" for the binomial family.
  std::optional<std::variant<LinkFunction, std::string>> link{};
  /// Remove rows with a missing response or term value.
  bool drop_nulls = true;
  /// Convergence tolerance of the IRLS: it stops at a step of the
  /// coefficients below `tol` in units of the linear predictor (each
  /// coefficient times its column's size), so that the unit a variable is
  /// measured in does not change the iterations.
  double tol = 1e-08;
  std::int64_t max_iter = 100;
};

class GLM {
 public:
  explicit GLM(Sample& sample) noexcept : _sample(&sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return *_sample; }

  /// The latest successful fit, or null.
  [[nodiscard]] const std::shared_ptr<const GLMFit>& fitted() const noexcept { return fitted_; }
  /// This accessor's print width: unset (null) clears it; otherwise an
  /// integer above 20 (reals truncated, texts of digits read). TypeError
  /// "print width must be int or None; got ..." or ValueError "print width
  /// must be > 20 characters.".
  GLM& set_print_width(const Value& width);
  GLM& set_print_width(std::nullopt_t);
  /// The width shared by every GLM ("class print width ..." messages).
  static void set_default_print_width(const Value& width);
  static void set_default_print_width(std::nullopt_t);
  [[nodiscard]] std::optional<int> print_width() const noexcept { return _print_width; }
  static ui::printing::PrintWidthSetting PRINT_WIDTH;

  /// These four need a fit: ModelError "Model not fitted" (where
  /// "GLM.stats/coefs") naming the call that was made without one.
  [[nodiscard]] const std::vector<GLMCoef>& coefs() const { return _ensure_fitted("coefs").coefs(); }
  [[nodiscard]] const GLMStats& stats() const { return _ensure_fitted("stats").stats(); }
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  [[nodiscard]] frame::DataFrame to_frame() const { return _ensure_fitted("to_frame").to_frame(); }

  /// "<GLM: Unfitted>" or "<GLM: Fitted Gaussian (identity) on y 'y'>".
  [[nodiscard]] std::string repr() const;
  /// The fit's drawing at this accessor's print width; the short
  /// representation when unfitted.
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] console::Renderable render() const;

  /// This model beside `others`, named "Current", "Model 1", "Model 2", ...
  /// unless `names` (one per model, this one first) is given.
  [[nodiscard]] ModelComparison compare(const GLM& other,
                                        std::optional<std::vector<std::string>> names = std::nullopt) const;
  [[nodiscard]] ModelComparison compare(std::span<const GLM* const> others,
                                        std::optional<std::vector<std::string>> names = std::nullopt) const;

  /// Fits the model and keeps the fit; returns this accessor. On failure the
  /// previous fit stays.
  GLM& fit(const std::string& y, const GLMFitOptions& options = {});

  /// ModelError "Model not fitted" (where "GLM.predict") without a fit.
  [[nodiscard]] GLMPred predict(std::optional<frame::DataFrame> new_data = std::nullopt) const;

 private:
  /// The fit; without one, ModelError "Model not fitted" (where
  /// "GLM.stats/coefs") whose detail names `method`, the call that needed it.
  [[nodiscard]] const GLMFit& _ensure_fitted(const char* method) const;

  Sample* _sample;
  std::shared_ptr<const GLMFit> fitted_{};
  std::optional<int> _print_width{};
};

std::ostream& operator<<(std::ostream& os, const GLM& glm);

}  // namespace oru
