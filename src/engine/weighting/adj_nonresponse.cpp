/*
 * Turns status codes into standard statuses and moves weight between the records of a class
 * according to them. _response gives one status per row; _adjust_nr takes those statuses, sums
 * each weight column by class and status, refuses a class whose weight would have no receiver, and
 * then multiplies each record by a factor of its class. The factors come from _scale_factor of the
 * normalisation kernel. Each weight column is worked through separately, sharing only the statuses
 * and classes.
 */
#include "engine/weighting/adj_nonresponse.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>

#include "engine/weighting/adj_normalization.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::weighting {

namespace {

// A sequence matches when one of its members equals the status, so an empty sequence matches
// nothing. Members are compared whole: a sequence nested inside another is not opened.
bool code_matches(const Value& status, const Value& code) {
  if (code.is_sequence()) {
    for (const Value& c : code.items())
      if (status == c) return true;
    return false;
  }
  return status == code;
}

// The comparison is exact, so "RR" in capitals gives None. _response relies on that None to pass
// over mapping keys that are not standard statuses.
RespStatus status_of_key(const std::string& key) {
  if (key == "rr") return RespStatus::RR;
  if (key == "nr") return RespStatus::NR;
  if (key == "in") return RespStatus::IN;
  if (key == "uk") return RespStatus::UK;
  return RespStatus::None;
}

/// num / den, where both are sums of weights; a zero den gives
/// num / (1e-10 · scale), `scale` the typical size of the weights, so that
/// the result is a ratio of weights whatever their unit (with weights of
/// size 1, num / 1e-10); 0 / 0 gives NaN.
double safe_div(double num, double den, double scale) {
  if (den != 0.0) return num / den;
  // With num 3 and scale 2 the result is 3 / 2e-10 = 1.5e10, and the sign of num is kept.
  if (num != 0.0) return num / (1e-10 * scale);
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::vector<RespStatus> _response(std::span<const Value> levels, std::span<const std::uint32_t> codes,
                                  const std::optional<RespMapping>& resp_mapping) {
  // The status is settled once per distinct level, so the loop over rows only has to look it up.
  std::vector<RespStatus> per_level(levels.size(), RespStatus::None);
  if (!resp_mapping) {
    for (std::size_t j = 0; j < levels.size(); ++j)
      if (levels[j].is_text()) per_level[j] = status_of_key(levels[j].as_text());
  } else {
    // Only the presence of the key is required; its code need not match a level of the data.
    bool has_rr = false;
    for (const auto& [k, v] : *resp_mapping) has_rr = has_rr || k == "rr";
    if (!has_rr) throw ValueError("The response dictionary must contain the key 'rr'!");
    // Entries are applied in the caller's order and overwrite each other: with "rr" as 1 followed
    // by "nr" as the list 1, 2, level 1 ends as NR.
    for (const auto& [k, code] : *resp_mapping) {
      const RespStatus st = status_of_key(k);
      if (st == RespStatus::None) continue;
      for (std::size_t j = 0; j < levels.size(); ++j)
        if (code_matches(levels[j], code)) per_level[j] = st;
    }
  }
  std::vector<RespStatus> out(codes.size());
  bool unmapped = false;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] >= per_level.size()) throw IndexError("Status code out of range.");
    out[i] = per_level[codes[i]];
    // Judged by rows, so an unmapped level that no row uses causes no warning.
    unmapped = unmapped || out[i] == RespStatus::None;
  }
  if (resp_mapping && unmapped)
    std::cout << "Warning: Some response statuses were not mapped and will be treated as neither Respondent "
                 "('rr'), Ineligible ('in'), Nonrespondent ('nr'), nor Unknown ('uk')."
              << std::endl;
  return out;
}

std::vector<double> _safe_div_arr(std::span<const double> num, std::span<const double> den, double scale) {
  if (num.size() != den.size()) throw ValueError("Numerator and denominator must have the same length.");
  std::vector<double> out(num.size(), 0.0);
  for (std::size_t i = 0; i < num.size(); ++i) {
    out[i] = safe_div(num[i], den[i], scale);
  }
  return out;
}

std::vector<std::vector<double>> _sum_by_group(const std::vector<std::span<const double>>& values,
                                               std::span<const std::uint32_t> group_ids, std::size_t n_groups) {
  std::vector<std::vector<double>> out;
  out.reserve(values.size());
  for (const auto& col : values) out.push_back(sum_by_code(col, group_ids, n_groups));
  return out;
}

std::vector<std::vector<double>> _adjust_nr(const std::vector<std::span<const double>>& wgts,
                                            const DomainLabels* adj_class, std::span<const RespStatus> resp_status,
                                            bool unknown_to_inelig, std::span<const std::string> who) {
  const std::size_t n = resp_status.size();
  for (const auto& w : wgts)
    if (w.size() != n) throw ValueError("Weights and response statuses must have the same length.");
  if (!who.empty() && who.size() != wgts.size()) throw ValueError("One name per weight column is needed.");
  // Owns the codes that cls views when no classes are given, so it must live as long as cls does.
  std::vector<std::uint32_t> one_class;
  std::span<const std::uint32_t> cls;
  std::size_t G = 1;
  if (adj_class != nullptr) {
    if (adj_class->n_rows() != n) throw ValueError("Adjustment classes and response statuses must have the same length.");
    cls = adj_class->codes;
    G = adj_class->n_groups();
    // The codes index the class totals and factors below without a further check, so a bad one has
    // to be stopped here.
    for (const std::uint32_t c : cls)
      if (c >= G) throw IndexError("Class code out of range.");
  } else {
    one_class.assign(n, 0U);
    cls = one_class;
  }
  // Does not return. Indexing who[j] relies on the length check above, and levels is read only
  // when classes were given.
  auto refuse = [&](std::size_t j, std::size_t g, const std::string& what) {
    const std::string column = who.empty() ? std::string("the weights") : who[j];
    const std::string part = adj_class != nullptr ? "class " + adj_class->levels[g].repr() : std::string("the sample");
    throw ValueError("Cannot adjust " + column + " for non-response: " + part + " has " + what +
                     " that carries weight, so their weight cannot be moved." +
                     (adj_class != nullptr ? " Merge this class with another one." : ""));
  };

  std::vector<std::vector<double>> out;
  out.reserve(wgts.size());
  std::vector<double> R(G), N(G), I(G), U(G);
  for (std::size_t j = 0; j < wgts.size(); ++j) {
    const std::span<const double> w = wgts[j];
    // The totals are reused from column to column; without this reset a column would inherit the
    // weight of the one before.
    std::fill(R.begin(), R.end(), 0.0);
    std::fill(N.begin(), N.end(), 0.0);
    std::fill(I.begin(), I.end(), 0.0);
    std::fill(U.begin(), U.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      switch (resp_status[i]) {
        case RespStatus::RR: R[cls[i]] += w[i]; break;
        case RespStatus::NR: N[cls[i]] += w[i]; break;
        case RespStatus::IN: I[cls[i]] += w[i]; break;
        case RespStatus::UK: U[cls[i]] += w[i]; break;
        // Such a record enters no total, so its weight is not passed on to others.
        case RespStatus::None: break;
      }
    }
    // A class is judged by the weight its records carry, not by which records
    // it holds: a respondent of weight 0 can take no weight, and a
    // non-respondent of weight 0 has none to give. Weight that no unit of its
    // class can take would be lost: the one case where the scale factor below
    // is 0 for a total of 0. A class without any weight keeps factor 1.
    for (std::size_t g = 0; g < G; ++g) {
      if (N[g] != 0.0 && R[g] == 0.0) refuse(j, g, "non-respondents but no respondent");
      // Ineligible units alone are enough here: with I = 4, U = 2 and no other weight the class
      // passes, and f_in becomes 6 / 4 = 1.5. With unknown_to_inelig false the next check refuses
      // the same class.
      if (U[g] != 0.0 && unknown_to_inelig && R[g] + N[g] + I[g] == 0.0)
        refuse(j, g, "units of unknown eligibility but no respondent, non-respondent or ineligible unit");
      if (U[g] != 0.0 && !unknown_to_inelig && R[g] == 0.0)
        refuse(j, g, "units of unknown eligibility but no respondent");
    }
    std::vector<double> f_rr(G, 1.0);
    std::vector<double> f_in(G, 1.0);
    for (std::size_t g = 0; g < G; ++g) {
      if (unknown_to_inelig) {
        // Unknown weight is spread over all known units in proportion, and respondents then also
        // take the non-respondents' share. With R = 50, N = 30, I = 20, U = 10, adj_uk is 110 /
        // 100 = 1.1 and f_rr is 80 / 50 · 1.1 = 1.76, so respondents carry 88 and ineligibles 22,
        // together the original 110.
        const double known = I[g] + R[g] + N[g];
        const double adj_uk = _scale_factor(known, known + U[g]);
        f_rr[g] = _scale_factor(R[g], R[g] + N[g]) * adj_uk;
        f_in[g] = adj_uk;
      } else {
        // Respondents take the unknown weight alone and f_in stays 1: with the same totals f_rr is
        // 90 / 50 = 1.8, giving 90 for respondents beside the unchanged 20 of ineligibles.
        f_rr[g] = _scale_factor(R[g], R[g] + N[g] + U[g]);
      }
    }
    // Starting from 0 is what empties the records that give their weight away: NR, UK and None
    // rows are not written below.
    std::vector<double> adj(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      if (resp_status[i] == RespStatus::RR)
        adj[i] = w[i] * f_rr[cls[i]];
      else if (resp_status[i] == RespStatus::IN)
        adj[i] = w[i] * f_in[cls[i]];
    }
    out.push_back(std::move(adj));
  }
  return out;
}

}  // namespace oru::engine::weighting
