// GLM.fit: term coding, row selection, domain checks, the engine call and
// the published statistics (coefficient t tests, model Wald F tests,
// deviance, R-squared and information criteria with normalised weights).
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Eigenvalues>

#include "core/sample_internals.hpp"
#include "engine/regression/glm_internal.hpp"
#include "estimation/base_internal.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/warnings.hpp"
#include "oru/errors/model_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/aggregate.hpp"
#include "oru/logging/logger.hpp"
#include "oru/regression/glm.hpp"
#include "regression/glm_steps.hpp"
#include "oru/utils/checks.hpp"
#include "oru/utils/distributions.hpp"

namespace oru {

namespace regression {

namespace {

/// One mean from one predictor, without clipping; an unknown name gives eta.
double front_mean(double eta, std::string_view link) noexcept {
  if (link == "logit") return 1.0 / (1.0 + std::exp(-eta));
  if (link == "log") return std::exp(eta);
  if (link == "inverse") return 1.0 / eta;
  if (link == "inverse_squared") return 1.0 / std::sqrt(eta);
  return eta;
}

/// The front end's deviance with the means given per row by `mean(i)` and
/// the weights w_i * scale; 0.0 for an unknown family, and for gamma and
/// inverse Gaussian when any response is 0 or below.
template <class Mean>
double front_deviance(std::string_view family, std::span<const double> y, std::span<const double> w, double scale,
                      const Mean& mean) {
  const auto fam = engine::regression::detail::family_of(family);
  if (!fam) return 0.0;
  if (*fam == DistFamily::GAMMA || *fam == DistFamily::INVERSE_GAUSSIAN) {
    for (const double v : y)
      if (v <= 0) return 0.0;
  }
  double s = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) s += w[i] * scale * engine::regression::detail::deviance_term(y[i], mean(i), *fam);
  return engine::regression::detail::deviance_factor(*fam) * s;
}

/// front_deviance at one mean for every row. The term depends on the
/// response alone, so a run of equal responses (counts, 0/1 outcomes)
/// reuses it.
double front_deviance_at(std::string_view family, std::span<const double> y, std::span<const double> w, double scale,
                         double mean) {
  const auto fam = engine::regression::detail::family_of(family);
  if (!fam) return 0.0;
  if (*fam == DistFamily::GAMMA || *fam == DistFamily::INVERSE_GAUSSIAN) {
    for (const double v : y)
      if (v <= 0) return 0.0;
  }
  constexpr std::size_t kMemo = 4;
  std::array<double, kMemo> seen_y{};
  std::array<double, kMemo> seen_t{};
  std::size_t n_seen = 0;
  double s = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double yi = y[i];
    double t = 0.0;
    std::size_t k = 0;
    while (k < n_seen && !(seen_y[k] == yi)) ++k;
    if (k < n_seen) {
      t = seen_t[k];
    } else {
      t = engine::regression::detail::deviance_term(yi, mean, *fam);
      if (n_seen < kMemo) {
        seen_y[n_seen] = yi;
        seen_t[n_seen] = t;
        ++n_seen;
      }
    }
    s += w[i] * scale * t;
  }
  return engine::regression::detail::deviance_factor(*fam) * s;
}

}  // namespace

std::vector<double> _inverse_link(std::string_view link, std::span<const double> eta) {
  std::vector<double> out(eta.size());
  for (std::size_t i = 0; i < eta.size(); ++i) out[i] = front_mean(eta[i], link);
  return out;
}

double _calculate_deviance(std::string_view family, std::span<const double> y, std::span<const double> mu,
                           std::span<const double> w) {
  if (engine::regression::detail::family_of(family) && (y.size() != mu.size() || y.size() != w.size())) {
    throw ValueError("_calculate_deviance: y, mu and w need the same length.");
  }
  return front_deviance(family, y, w, 1.0, [&](std::size_t i) { return mu[i]; });
}

}  // namespace regression

namespace {

namespace est = engine::estimation;
namespace eng = engine::regression;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kIntercept = "_intercept_";
constexpr std::string_view kNullToken = "__Null__";

const logging::Logger& logger() {
  static const logging::Logger& l = logging::get_logger("oru.regression.glm");
  return l;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string capitalized(const std::string& s) {
  std::string out = lower(s);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// ---------------------------------------------------------------------------
// Term coding

/// A column factorised once: per row its group; per group its value and
/// whether it is the null group. The codes are the sample's kept ones when
/// it has them, else computed here.
struct Factor {
  std::span<const std::uint32_t> ids{};
  std::vector<std::uint32_t> ids_owned{};
  std::shared_ptr<const est::Labels> shared{};
  std::vector<Category> level{};
  std::vector<bool> is_null{};
};

/// The sample's kept codes serve when the column has no nulls and is not
/// real (reals group NaN and signed zeros their own way).
bool kept_codes_serve(const frame::Column& c) {
  return !c.has_nulls() && !c.dtype().is_real();
}

Factor factorise(const frame::Column& c, const Sample& sample, const std::string& name) {
  Factor f;
  if (kept_codes_serve(c)) {
    f.shared = detail::internals(sample)._column_codes(name);
    f.ids = f.shared->codes();
    f.level = f.shared->levels();
    f.is_null.assign(f.level.size(), false);
    return f;
  }
  const frame::TypeId id = c.dtype().id();
  if (id == frame::TypeId::Categorical || id == frame::TypeId::Enum) {
    const frame::DictData& dd = c.dict();
    f.ids_owned = dd.codes;
    for (const auto& t : *dd.dictionary) {
      f.level.emplace_back(t);
      f.is_null.push_back(false);
    }
    if (c.has_nulls()) {
      const auto null_id = static_cast<std::uint32_t>(f.level.size());
      f.level.emplace_back(std::string(kNullToken));
      f.is_null.push_back(true);
      for (std::size_t i = 0; i < f.ids_owned.size(); ++i)
        if (c.is_null(i)) f.ids_owned[i] = null_id;
    }
    f.ids = f.ids_owned;
    return f;
  }
  const frame::Column* keys[] = {&c};
  frame::Groups g = frame::group_rows(keys);
  f.ids_owned = std::move(g.ids);
  f.ids = f.ids_owned;
  for (const std::size_t r : g.first_row) {
    const Value v = c.value(r);
    f.is_null.push_back(v.is_null());
    f.level.push_back(v.is_null() ? Category(std::string(kNullToken)) : Category::from_value(v));
  }
  return f;
}

/// How one design-matrix column is computed from the data.
struct Recipe {
  enum class Kind : std::uint8_t { column, dummy, product };
  Kind kind = Kind::column;
  std::string col{};
  std::uint32_t group = 0;
  std::shared_ptr<const Factor> factor{};
  std::shared_ptr<const Recipe> left{};
  std::shared_ptr<const Recipe> right{};
};

struct Coded {
  std::string name;
  std::shared_ptr<const Recipe> recipe;
};

std::string feature_type_name(const Feature& f) {
  if (f.holds<RE>()) return "RE";
  if (f.holds<Cat>()) return "Cat";
  if (f.holds<Cross>()) return "Cross";
  return "str";
}

/// "GLM.fit: Reference level 'zzz' not found in 'g'. Levels: ['a', 'b']."
/// (the first ten levels, in order, then "...").
std::string ref_not_found(const Category& ref, const std::string& column, const Factor& factor,
                          const std::vector<std::uint32_t>& groups) {
  constexpr std::size_t kShown = 10;
  std::string levels;
  for (std::size_t k = 0; k < groups.size() && k < kShown; ++k) {
    if (k) levels += ", ";
    levels += factor.level[groups[k]].repr();
  }
  if (groups.size() > kShown) levels += ", ...";
  return "GLM.fit: Reference level '" + ref.str() + "' not found in '" + column + "'. Levels: [" + levels + "].";
}

class Coder {
 public:
  Coder(const Sample& sample, const frame::DataFrame& data, const std::vector<std::uint8_t>& wmask,
        std::set<std::string>& required)
      : sample_(sample), data_(data), wmask_(wmask), required_(required) {}

  std::vector<Coded> code(const Feature& feat) {
    if (const auto* name = feat.get_if<std::string>()) {
      required_.insert(*name);
      auto r = std::make_shared<Recipe>();
      r->col = *name;
      return {Coded{*name, r}};
    }
    if (const auto* cat = feat.get_if<Cat>()) return code_cat(*cat);
    if (const auto* cross = feat.get_if<Cross>()) {
      const std::vector<Coded> left = code(cross->left());
      const std::vector<Coded> right = code(cross->right());
      if (left.empty() || right.empty()) return {};
      std::vector<Coded> out;
      for (const auto& a : left) {
        for (const auto& b : right) {
          auto r = std::make_shared<Recipe>();
          r->kind = Recipe::Kind::product;
          r->left = a.recipe;
          r->right = b.recipe;
          out.push_back(Coded{a.name + ":" + b.name, r});
        }
      }
      return out;
    }
    throw TypeError("Unknown feature type: " + feature_type_name(feat));
  }

 private:
  std::vector<Coded> code_cat(const Cat& cat) {
    const std::string& c = cat.name();
    required_.insert(c);
    auto factor = std::make_shared<Factor>(factorise(data_.column(c).column(), sample_, c));
    // Levels present among the rows with a usable weight, nulls left out.
    std::vector<std::uint8_t> present(factor->level.size(), 0);
    const std::size_t n = factor->ids.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!wmask_.empty() && !wmask_[i]) continue;
      present[factor->ids[i]] = 1;
    }
    std::vector<std::uint32_t> groups;
    for (std::size_t g = 0; g < present.size(); ++g)
      if (present[g] && !factor->is_null[g]) groups.push_back(static_cast<std::uint32_t>(g));
    std::stable_sort(groups.begin(), groups.end(), [&](std::uint32_t a, std::uint32_t b) {
      return category_less(factor->level[a], factor->level[b]);
    });
    // A reference level the column does not hold is a mistake in the model,
    // not a request for the default: it is refused before anything is fitted.
    auto ref_it = groups.end();
    if (cat.ref()) {
      ref_it = std::find_if(groups.begin(), groups.end(),
                            [&](std::uint32_t g) { return factor->level[g] == *cat.ref(); });
      if (ref_it == groups.end()) throw ValueError(ref_not_found(*cat.ref(), c, *factor, groups));
    }
    if (groups.size() < 2) {
      logger().warning("Categorical '%s' has < 2 levels. Dropped.", c);
      return {};
    }
    if (ref_it != groups.end()) {
      const std::uint32_t ref = *ref_it;
      groups.erase(ref_it);
      groups.insert(groups.begin(), ref);
    }
    std::vector<Coded> out;
    for (std::size_t k = 1; k < groups.size(); ++k) {
      auto r = std::make_shared<Recipe>();
      r->kind = Recipe::Kind::dummy;
      r->col = c;
      r->group = groups[k];
      r->factor = factor;
      out.push_back(Coded{c + "_" + factor->level[groups[k]].str(), r});
    }
    return out;
  }

  const Sample& sample_;
  const frame::DataFrame& data_;
  const std::vector<std::uint8_t>& wmask_;
  std::set<std::string>& required_;
};

/// A column's reals over the selected rows (`rows` empty: every row): a view
/// of the column when it already holds them, else a gathered copy kept in
/// `owned` (nulls read as NaN).
std::span<const double> selected_reals(const frame::Column& c, const std::vector<std::size_t>& rows,
                                       std::vector<double>& owned) {
  if (rows.empty() && c.dtype().id() == frame::TypeId::Float64 && !c.has_nulls()) return c.values<double>();
  std::vector<double> all = c.to_doubles();
  if (rows.empty()) {
    owned = std::move(all);
  } else {
    owned.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) owned[i] = all[rows[i]];
  }
  return owned;
}

/// One design-matrix column, read from arrays over the selected rows.
struct ColumnPlan {
  enum class Kind : std::uint8_t { ones, reals, dummy, product };
  Kind kind = Kind::ones;
  std::span<const double> reals{};
  std::span<const std::uint32_t> codes{};
  std::uint32_t group = 0;
  const std::vector<std::uint8_t>* null_group = nullptr;
  /// Whether the factor has a null group at all.
  bool any_null = false;
  std::shared_ptr<const ColumnPlan> left{};
  std::shared_ptr<const ColumnPlan> right{};

  /// Rows [b, b + m) into out (m is at most one block).
  void fill(std::size_t b, std::size_t m, double* out) const {
    switch (kind) {
      case Kind::ones: std::fill(out, out + m, 1.0); return;
      case Kind::reals: std::copy_n(reals.data() + b, m, out); return;
      case Kind::dummy: {
        const std::uint32_t* c = codes.data() + b;
        if (!any_null) {
          for (std::size_t i = 0; i < m; ++i) out[i] = c[i] == group ? 1.0 : 0.0;
          return;
        }
        for (std::size_t i = 0; i < m; ++i) out[i] = (*null_group)[c[i]] ? kNaN : (c[i] == group ? 1.0 : 0.0);
        return;
      }
      case Kind::product: {
        std::array<double, eng::detail::kRowBlock> tmp;  // NOLINT: filled below
        left->fill(b, m, out);
        right->fill(b, m, tmp.data());
        for (std::size_t i = 0; i < m; ++i) out[i] *= tmp[i];
        return;
      }
    }
  }
};

/// The design matrix of a fit, built block by block from its columns' plans.
class PlanSource final : public eng::detail::XSource {
 public:
  PlanSource(std::vector<ColumnPlan> cols, std::size_t n) : cols_(std::move(cols)), n_(n) { plan_structure(); }
  [[nodiscard]] std::size_t rows() const noexcept override { return n_; }
  [[nodiscard]] std::size_t cols() const noexcept override { return cols_.size(); }
  void block(std::size_t b, std::size_t m, double* out, std::size_t ld) const override {
    for (std::size_t j = 0; j < cols_.size(); ++j) cols_[j].fill(b, m, out + j * ld);
  }

  /// With dummy columns, the passes over the rows read the category codes
  /// instead of the dummies.
  [[nodiscard]] const eng::detail::CodedColumns* coded() const noexcept override {
    return structured_ ? &coded_ : nullptr;
  }

 private:
  void plan_structure() {
    bool any_dummy = false;
    auto& factors = coded_.factors;
    for (std::size_t j = 0; j < cols_.size(); ++j) {
      const ColumnPlan& c = cols_[j];
      switch (c.kind) {
        case ColumnPlan::Kind::ones: coded_.dense.push_back({j, nullptr}); break;
        case ColumnPlan::Kind::reals: coded_.dense.push_back({j, c.reals.data()}); break;
        case ColumnPlan::Kind::dummy: {
          if (c.any_null || !c.null_group) return;
          any_dummy = true;
          auto it = std::find_if(factors.begin(), factors.end(),
                                 [&](const eng::detail::CodedColumns::Factor& f) { return f.codes == c.codes.data(); });
          if (it == factors.end()) {
            factors.push_back({c.codes.data(), std::vector<std::int64_t>(c.null_group->size(), -1)});
            it = std::prev(factors.end());
          }
          if (c.group >= it->column.size() || it->column[c.group] >= 0) return;
          it->column[c.group] = static_cast<std::int64_t>(j);
          break;
        }
        case ColumnPlan::Kind::product: return;
      }
    }
    structured_ = any_dummy;
  }

  std::vector<ColumnPlan> cols_;
  std::size_t n_;
  eng::detail::CodedColumns coded_{};
  bool structured_ = false;
};

/// Turns recipes into plans over the selected rows, gathering each source
/// column and each factor's codes once.
class PlanBuilder {
 public:
  PlanBuilder(const frame::DataFrame& data, const std::vector<std::size_t>& rows) : data_(data), rows_(rows) {}

  ColumnPlan plan(const Recipe* r) {
    ColumnPlan out;
    if (!r) return out;
    switch (r->kind) {
      case Recipe::Kind::column: {
        out.kind = ColumnPlan::Kind::reals;
        auto it = reals_.find(r->col);
        if (it == reals_.end()) {
          auto& owned = owned_reals_[r->col];
          it = reals_.emplace(r->col, selected_reals(data_.column(r->col).column(), rows_, owned)).first;
        }
        out.reals = it->second;
        return out;
      }
      case Recipe::Kind::dummy: {
        out.kind = ColumnPlan::Kind::dummy;
        out.group = r->group;
        const Factor* f = r->factor.get();
        auto it = codes_.find(f);
        if (it == codes_.end()) {
          std::span<const std::uint32_t> view = f->ids;
          if (!rows_.empty()) {
            auto& owned = owned_codes_[f];
            owned.resize(rows_.size());
            for (std::size_t i = 0; i < rows_.size(); ++i) owned[i] = f->ids[rows_[i]];
            view = owned;
          }
          auto& nulls = null_groups_[f];
          nulls.assign(f->is_null.begin(), f->is_null.end());
          it = codes_.emplace(f, view).first;
        }
        out.codes = it->second;
        out.null_group = &null_groups_[f];
        out.any_null = std::any_of(f->is_null.begin(), f->is_null.end(), [](bool v) { return v; });
        return out;
      }
      case Recipe::Kind::product: {
        out.kind = ColumnPlan::Kind::product;
        out.left = std::make_shared<const ColumnPlan>(plan(r->left.get()));
        out.right = std::make_shared<const ColumnPlan>(plan(r->right.get()));
        return out;
      }
    }
    return out;
  }

 private:
  const frame::DataFrame& data_;
  const std::vector<std::size_t>& rows_;
  std::unordered_map<std::string, std::span<const double>> reals_;
  std::unordered_map<std::string, std::vector<double>> owned_reals_;
  std::unordered_map<const Factor*, std::span<const std::uint32_t>> codes_;
  std::unordered_map<const Factor*, std::vector<std::uint32_t>> owned_codes_;
  std::unordered_map<const Factor*, std::vector<std::uint8_t>> null_groups_;
};

// ---------------------------------------------------------------------------
// Design arrays

/// Labels of the rows of a design component from several columns, nulls
/// forming a level of their own.
est::Labels grouped_labels(const frame::DataFrame& data, const std::vector<std::string>& names) {
  std::vector<const frame::Column*> keys;
  for (const auto& n : names) keys.push_back(&data.column(n).column());
  frame::Groups g = frame::group_rows(std::span<const frame::Column* const>(keys));
  std::vector<Category> levels;
  for (const std::size_t r : g.first_row) {
    std::string text;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (j) text += "__by__";
      const Value v = keys[j]->value(r);
      text += v.is_null() ? std::string(kNullToken) : v.str();
    }
    levels.emplace_back(std::move(text));
  }
  return est::Labels::from_codes(std::move(g.ids), std::move(levels));
}

std::optional<est::Labels> rows_of(const std::optional<est::Labels>& labels, const std::vector<std::size_t>& rows) {
  if (!labels) return std::nullopt;
  if (rows.empty()) return labels;
  const auto codes = labels->codes();
  std::vector<std::uint32_t> kept(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) kept[i] = codes[rows[i]];
  return est::Labels::from_codes(std::move(kept), labels->levels());
}

bool any_nulls(const frame::DataFrame& data, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return data.column(n).null_count() > 0; });
}

// ---------------------------------------------------------------------------
// Statistics

void warn(Sample& s, const std::string& code, const std::string& title, const std::string& detail) {
  // Through the sample, which serialises concurrent fits' additions.
  s.warn(code, title, detail, "GLM.fit");
}

}  // namespace

GLM& GLM::fit(const std::string& y, const GLMFitOptions& o) {
  eng::detail::check_irls_controls(o.tol, o.max_iter);
  // 1. Family and link names.
  const std::string fam_str = std::holds_alternative<DistFamily>(o.family)
                                  ? lower(std::string(enum_value(std::get<DistFamily>(o.family))))
                                  : lower(std::get<std::string>(o.family));
  std::string link_str;
  if (!o.link) {
    link_str = (fam_str == "binomial" || fam_str == "logit") ? "logit" : "identity";
  } else if (std::holds_alternative<LinkFunction>(*o.link)) {
    link_str = lower(std::string(enum_value(std::get<LinkFunction>(*o.link))));
  } else {
    link_str = lower(std::get<std::string>(*o.link));
  }

  const frame::DataFrame& data = detail::internals(*_sample)._data();
  const Design& design = detail::internals(*_sample)._design();
  const std::size_t N = data.height();

  // 2. Weights: rows with a weight above 0, present and finite.
  std::vector<std::uint8_t> wmask;
  std::vector<double> w_owned_all;
  std::span<const double> w_all;
  const frame::Column* wcol = nullptr;
  if (design.wgt() && !design.wgt()->empty()) {
    const frame::Column& wc = data.column(*design.wgt()).column();
    wcol = &wc;
    w_all = selected_reals(wc, {}, w_owned_all);
    // The mask is built only once an unusable weight is found.
    auto usable = [&](std::size_t i) { return !wc.is_null(i) && w_all[i] > 0 && std::isfinite(w_all[i]); };
    std::size_t first_bad = 0;
    while (first_bad < N && usable(first_bad)) ++first_bad;
    if (first_bad < N) {
      wmask.assign(N, 1);
      for (std::size_t i = first_bad; i < N; ++i) wmask[i] = usable(i) ? 1 : 0;
    }
  }

  // 3. Terms.
  std::set<std::string> required{y};
  std::vector<Coded> features;
  if (o.intercept) features.push_back(Coded{std::string(kIntercept), nullptr});
  Coder coder(*_sample, data, wmask, required);
  for (const Feature& term : o.x) {
    std::vector<Coded> cols = coder.code(term);
    features.insert(features.end(), std::make_move_iterator(cols.begin()), std::make_move_iterator(cols.end()));
  }
  {
    std::unordered_set<std::string> seen{y};
    if (design.wgt()) seen.insert(*design.wgt());
    for (const auto& f : features) {
      if (!seen.insert(f.name).second) {
        throw ValueError("GLM.fit: the column '" + f.name +
                         "' would enter the model twice (as the response, the weight or a term).");
      }
    }
  }

  // 4. Rows: the weight filter, then missing, NaN and infinite values in the
  // model's columns, dropped (drop_nulls) or refused as the tables do.
  std::vector<std::string> model_cols{y};
  for (const auto& name : required)
    if (name != y) model_cols.push_back(name);
  const frame::DataFrame model = data.select(model_cols);
  // Only columns with such values are read row by row.
  std::vector<std::string> unclean;
  for (const auto& name : model_cols)
    if (model.column(name).null_count() > 0 || detail::internals(*_sample)._has_non_finite(name))
      unclean.push_back(name);
  std::vector<std::uint8_t> keep = wmask;
  if (o.drop_nulls) {
    const std::vector<std::uint8_t> clean = rows_without_missing(model, unclean, {.treat_infinite_as_missing = true});
    if (!clean.empty() && keep.empty()) keep.assign(N, 1);
    for (std::size_t i = 0; i < clean.size(); ++i) keep[i] &= clean[i];
  } else if (!unclean.empty()) {
    assert_no_missing(wmask.empty() ? model : model.filter(frame::Column::from_bool(wmask)), unclean);
  }
  std::vector<std::size_t> rows;
  if (!keep.empty()) {
    for (std::size_t i = 0; i < N; ++i)
      if (keep[i]) rows.push_back(i);
  }
  const std::size_t n = keep.empty() ? N : rows.size();
  if (n == 0) {
    throw ValueError("GLM.fit: no rows left to fit " + repr_text(y) +
                     " after removing rows with an unusable weight or a missing value.");
  }
  auto row = [&](std::size_t i) { return rows.empty() ? i : rows[i]; };

  // 5. Response and its domain.
  const frame::Column& yc = data.column(y).column();
  const frame::DataType& ydt = yc.dtype();
  const bool y_numeric = ydt.is_integer() || ydt.is_real() || ydt.id() == frame::TypeId::Boolean;
  const std::string where = "GLM.fit(family=" + fam_str + ")";
  std::vector<double> y_owned;
  std::span<const double> yv;
  if (y_numeric) yv = selected_reals(yc, rows, y_owned);
  if (fam_str == "binomial") {
    std::vector<Value> found;
    std::unordered_set<double> seen_bad;
    bool null_seen = false;
    for (std::size_t i = 0; i < n && found.size() < 5; ++i) {
      const std::size_t r = row(i);
      if (y_numeric && !yc.is_null(r)) {
        const double v = yv[i];
        if (v == 0.0 || v == 1.0) continue;
        if (seen_bad.insert(std::isnan(v) ? -0.123456789e300 : v).second) found.push_back(yc.value(r));
      } else if (yc.is_null(r)) {
        if (!null_seen) found.emplace_back();
        null_seen = true;
      } else {
        const Value v = yc.value(r);
        if (std::find(found.begin(), found.end(), v) == found.end()) found.push_back(v);
      }
    }
    if (!found.empty()) {
      throw ModelError::domain_violation(
          where, fam_str, "contains non-binary values",
          {.found_values = Value::list(found),
           .hint = "Binomial targets must be 0 or 1. Use 'Gaussian' for continuous targets."});
    }
  }
  if (!y_numeric) yv = selected_reals(yc, rows, y_owned);  // TypeError for a response that is not numeric
  if (fam_str == "gamma" || fam_str == "inversegaussian" || fam_str == "poisson") {
    double lo = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isnan(yv[i])) lo = std::min(lo, yv[i]);
    if (fam_str == "poisson" && lo < 0) {
      throw ModelError::domain_violation(where, fam_str, "contains negative values (< 0)",
                                         {.hint = "Poisson models require non-negative integer targets."});
    }
    if (fam_str != "poisson" && lo <= 0) {
      throw ModelError::domain_violation(where, fam_str, "contains non-positive values (<= 0)",
                                         {.hint = capitalized(fam_str) + " models require strictly positive targets."});
    }
  }

  // 6. Design matrix (read block by block from the columns and codes),
  // weights and design arrays.
  const std::size_t p = features.size();
  PlanBuilder builder(data, rows);
  std::vector<ColumnPlan> plans;
  plans.reserve(p);
  for (const auto& f : features) plans.push_back(builder.plan(f.recipe.get()));
  const PlanSource X(std::move(plans), n);
  std::vector<double> w_owned;
  std::span<const double> w;
  if (wcol) {
    w = selected_reals(*wcol, rows, w_owned);
  } else {
    w_owned.assign(n, 1.0);
    w = w_owned;
  }
  const std::vector<std::string> s_names = design.stratum().names();
  const std::vector<std::string> p_names = design.psu().names();
  std::optional<est::Labels> S;
  std::optional<est::Labels> P;
  est::Fpc fpc;
  // The sample's design index serves when every row is fitted; a subset of
  // rows is indexed on its own (with the correction and the strata left out
  // that the index over all rows settles), and design columns with missing
  // values group them as a level, keyed by the sample's key texts.
  std::shared_ptr<const detail::EstimationCache> cache;
  const est::detail::DesignIndex* index = nullptr;
  const bool design_nulls = any_nulls(data, s_names) || any_nulls(data, p_names);
  if (!design_nulls) {
    if (rows.empty()) {
      cache = detail::internals(*_sample)._design_index();
    } else {
      std::vector<std::string> used = s_names;
      used.insert(used.end(), p_names.begin(), p_names.end());
      for (const auto& name : design.ssu().names()) used.push_back(name);
      if (design.wgt()) used.push_back(*design.wgt());
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      const frame::DataFrame work = data.select(used).take(rows);
      cache = detail::build_estimation_cache(work, design, detail::settings_for_rows_of(*_sample));
    }
    if (cache->index) {
      index = &*cache->index;
    } else {
      S = cache->stratum;
      P = cache->psu;
      fpc = cache->fpc;
    }
  } else {
    if (wcol) detail::check_weight_total(w, *design.wgt());
    if (!s_names.empty()) S = rows_of(grouped_labels(data, s_names), rows);
    if (!p_names.empty()) P = rows_of(grouped_labels(data, p_names), rows);
    // The same rule as on the other roads: the levels are the key texts.
    const detail::VarianceSettings settings = detail::settings_for_rows_of(*_sample);
    std::vector<std::string> keys;
    if (S) {
      for (const Category& level : S->levels()) keys.push_back(level.as_text());
    }
    fpc = detail::variance_factors(S ? &*S : nullptr, keys, settings.fpc, design.wr(), settings.skipped);
  }

  // 7. Engine.
  const eng::GLMEngineResult res =
      eng::detail::fit_arrays(X, yv, w, fam_str, link_str, S ? &*S : nullptr, P ? &*P : nullptr,
                              fpc, o.tol, o.max_iter, o.intercept, index, true);
  if (!wmask.empty()) {
    const auto removed = std::count(wmask.begin(), wmask.end(), std::uint8_t{0});
    warn(*_sample, "INVALID_WEIGHT_ROWS_REMOVED", "Rows removed due to invalid weights",
         "Removed " + std::to_string(removed) + " row(s) where " + repr_text(*design.wgt()) + " was NaN/inf/<=0.");
  }

  // 8. Deviance, R-squared and criteria with the weights normalised to n.
  const auto n_obs = static_cast<double>(res.n_obs);
  double w_sum_raw = 0.0;
  for (const double v : w) w_sum_raw += v;
  // The normalised weights are w_i * w_scale.
  const double w_scale = w_sum_raw > 0 ? n_obs / w_sum_raw : 1.0;
  Eigen::VectorXd b(static_cast<Eigen::Index>(p));
  for (std::size_t j = 0; j < p; ++j) {
    // An aliased column adds nothing.
    b(static_cast<Eigen::Index>(j)) = std::isnan(res.params[j]) ? 0.0 : res.params[j];
  }
  const double model_dev = eng::detail::deviance_at(X, yv, w, w_scale, b, eng::detail::require_family(fam_str),
                                                    eng::detail::require_link(link_str));

  std::vector<std::size_t> test_indices;
  for (std::size_t j = 0; j < p; ++j)
    if (features[j].name != kIntercept) test_indices.push_back(j);
  // The adjusted R-squared, like the criteria below, counts the coefficients
  // the data estimate: an aliased column (NaN) costs no degree of freedom.
  const auto p_model = static_cast<double>(std::count_if(
      test_indices.begin(), test_indices.end(), [&](std::size_t j) { return !std::isnan(res.params[j]); }));

  std::optional<double> r_squared;
  std::optional<double> r_squared_adj;
  {
    double ws = 0.0;
    double wy = 0.0;
    double wyy = 0.0;
    double plain = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double wi = w[i] * w_scale;
      ws += wi;
      wy += wi * yv[i];
      wyy += wi * yv[i] * yv[i];
      plain += yv[i];
    }
    const double null_mean = ws > 0 ? wy / ws : plain / static_cast<double>(n);
    const double null_dev = regression::front_deviance_at(fam_str, yv, w, w_scale, null_mean);
    if (eng::detail::null_deviance_counts(null_dev, wyy, null_mean, eng::detail::require_family(fam_str))) {
      r_squared = 1.0 - model_dev / null_dev;
      if (n_obs > p_model + 1) r_squared_adj = 1.0 - (1.0 - *r_squared) * (n_obs - 1) / (n_obs - p_model - 1);
    }
  }
  // The criteria count the coefficients the data estimate: an aliased
  // column (NaN) adds no parameter, so a model with a repeated column scores
  // as the model without it.
  const auto k_rank = static_cast<double>(
      std::count_if(res.params.begin(), res.params.end(), [](double b) { return !std::isnan(b); }));
  const double aic = fam_str == "gaussian" && n_obs > 0 ? n_obs * std::log(model_dev / n_obs) + 2.0 * k_rank
                                                        : model_dev + 2.0 * k_rank;
  const std::optional<double> bic =
      n_obs > 0 ? std::optional<double>(aic - 2.0 * k_rank + k_rank * std::log(n_obs)) : std::nullopt;

  // 9. Model Wald tests over the non-intercept coefficients that are estimable.
  const double df_den = res.df_resid;
  std::vector<std::string> aliased;
  std::vector<std::size_t> tested;
  for (std::size_t j = 0; j < p; ++j) {
    if (std::isnan(res.params[j])) {
      aliased.push_back(features[j].name);
    } else if (features[j].name != kIntercept) {
      tested.push_back(j);
    }
  }
  double rank = 0.0;
  // The model's residual degrees of freedom: the design's, plus one, less
  // the estimable coefficients. At 0 or below the model has used up every
  // degree of freedom of the design (one coefficient per primary unit, say):
  // the covariance holds nothing to test against, only rounding noise.
  const double df_model_resid = df_den + 1.0 - k_rank;
  // A model without tested columns (intercept only) has no model test.
  FDist wald(0.0, df_den, kNaN, kNaN);
  FDist wald_adj(0.0, df_den, kNaN, kNaN);
  if (!test_indices.empty()) {
    double W = kNaN;
    if (!tested.empty()) {
      const auto m = static_cast<Eigen::Index>(tested.size());
      Eigen::MatrixXd C(m, m);
      Eigen::VectorXd b(m);
      bool finite = true;
      for (Eigen::Index a = 0; a < m; ++a) {
        b(a) = res.params[tested[static_cast<std::size_t>(a)]];
        for (Eigen::Index c = 0; c < m; ++c) {
          C(a, c) = res.cov_params.data[tested[static_cast<std::size_t>(a)] * p + tested[static_cast<std::size_t>(c)]];
          finite = finite && std::isfinite(C(a, c));
        }
      }
      if (finite && b.allFinite()) {
        // The tested coefficients carry the units of their columns (an
        // income in dollars, a share), so their covariance mixes scales
        // far apart: its rank and its inverse are taken on the correlation
        // form R = D C D, D = diag(1 / se), where every coefficient has the
        // same weight, and W = (D b)' R^+ (D b). A coefficient without
        // variance drops out.
        Eigen::VectorXd d(m);
        for (Eigen::Index a = 0; a < m; ++a) d(a) = C(a, a) > 0 ? 1.0 / std::sqrt(C(a, a)) : 0.0;
        const Eigen::MatrixXd R = d.asDiagonal() * C * d.asDiagonal();
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(R);
        const Eigen::VectorXd& lam = es.eigenvalues();
        const double big = lam.cwiseAbs().maxCoeff();
        // Eigenvalues of a rank-deficient covariance come out at rounding
        // level, where the order of the sums decides how far above zero:
        // the cut sits well clear of it.
        const double cut = big * 1e-10;
        Eigen::VectorXd inv(m);
        for (Eigen::Index k = 0; k < m; ++k) {
          const bool keep_k = big > 0 && lam(k) > cut;
          inv(k) = keep_k ? 1.0 / lam(k) : 0.0;
          rank += keep_k ? 1.0 : 0.0;
        }
        const Eigen::VectorXd u = es.eigenvectors().transpose() * d.cwiseProduct(b);
        W = u.cwiseProduct(inv).dot(u);
      }
    }
    if (!(rank > 0 && std::isfinite(W))) {
      wald = FDist(rank, df_den, kNaN, kNaN);
      wald_adj = FDist(rank, df_den, kNaN, kNaN);
      warn(*_sample, "GLM_WALD_UNAVAILABLE", "Model Wald test unavailable",
           "The covariance of the tested coefficients has no usable part; the model Wald tests are NaN.");
    } else if (df_model_resid <= 0) {
      wald = FDist(rank, df_den, kNaN, kNaN);
      wald_adj = FDist(rank, df_den - rank + 1.0, kNaN, kNaN);
      warn(*_sample, "GLM_NONPOSITIVE_DF", "Model Wald test unavailable",
           "The design has too few degrees of freedom (" + number_repr(Number(df_den)) + ") for " +
               std::to_string(static_cast<std::int64_t>(k_rank)) + " estimable coefficients: the model has " +
               number_repr(Number(df_model_resid)) + " residual degrees of freedom, so the model Wald tests are NaN.");
    } else {
      const double F = W / rank;
      wald = FDist(rank, df_den, F, dist::f_sf(F, rank, df_den));
      const double df_adj = df_den - rank + 1.0;
      if (df_adj > 0) {
        const double F_adj = (df_den - rank + 1.0) / (df_den * rank) * W;
        wald_adj = FDist(rank, df_adj, F_adj, dist::f_sf(F_adj, rank, df_adj));
      } else {
        wald_adj = FDist(rank, df_adj, kNaN, kNaN);
        warn(*_sample, "GLM_NONPOSITIVE_DF", "Adjusted Wald test unavailable",
             "The design has too few degrees of freedom (" + number_repr(Number(df_den)) + ") for " +
                 number_repr(Number(rank)) + " tested coefficients; the adjusted tests are NaN.");
      }
    }
  }
  const double df_den_adj = df_den - rank + 1.0;
  if (!aliased.empty()) {
    std::string list;
    for (const auto& a : aliased) list += (list.empty() ? "'" : ", '") + a + "'";
    warn(*_sample, "GLM_ALIASED_COEFFICIENTS", "Aliased coefficients",
         "The columns " + list +
             " are linear combinations of earlier columns (or hold no variation); their coefficients are NaN.");
  }

  // 10. Coefficient table.
  const double crit = dist::t_ppf(0.975, df_den);
  std::vector<GLMCoef> coefs;
  coefs.reserve(p);
  std::vector<std::string> zero_se;
  const bool adj_ok = df_den_adj > 0;
  for (std::size_t j = 0; j < p; ++j) {
    const double est = res.params[j];
    const double se = std::sqrt(res.cov_params.data[j * p + j]);
    double t = kNaN;
    double pv = kNaN;
    double pv_adj = kNaN;
    if (!std::isnan(est)) {
      // A standard error at rounding level of its own coefficient (a
      // response without variation) gives no test.
      if (se > 1e-12 * std::fabs(est)) {
        t = est / se;
        pv = 2.0 * dist::t_sf(std::fabs(t), df_den);
        if (adj_ok) pv_adj = 2.0 * dist::t_sf(std::fabs(t), df_den_adj);
      } else {
        zero_se.push_back(features[j].name);
      }
    }
    coefs.emplace_back(GLMCoef::Init{.term = features[j].name,
                                     .est = est,
                                     .se = se,
                                     .lci = est - crit * se,
                                     .uci = est + crit * se,
                                     .wald = TDist(df_den, t, pv),
                                     .wald_adj = TDist(df_den_adj, t, pv_adj)});
  }
  if (!zero_se.empty()) {
    std::string list;
    for (const auto& a : zero_se) list += (list.empty() ? "'" : ", '") + a + "'";
    warn(*_sample, "GLM_ZERO_STD_ERROR", "Zero standard error",
         "The coefficients " + list + " have a standard error of 0; their t tests are NaN.");
  }

  GLMStats stats(GLMStats::Init{.n = res.n_obs,
                                .wald = wald,
                                .wald_adj = wald_adj,
                                .scale = res.scale,
                                .deviance = model_dev,
                                .aic = aic,
                                .bic = bic,
                                .r_squared = r_squared,
                                .r_squared_adj = r_squared_adj,
                                .iterations = res.iterations});
  fitted_ = std::make_shared<const GLMFit>(GLMFit::Init{.y = y,
                                                        .family = capitalized(fam_str),
                                                        .link = link_str,
                                                        .stats = std::move(stats),
                                                        .coefs = std::move(coefs)});
  return *this;
}

}  // namespace oru
