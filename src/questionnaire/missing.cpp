/*
 * Holds the missing-value codes of seven kinds in parallel lists, checked once on construction and
 * then queried, printed and compared. NaN needs its own path throughout, because it does not equal
 * itself: the constructor records its presence in a flag, which the lookup reads.
 */
#include "oru/questionnaire/missing.hpp"

#include <ostream>

#include "oru/exceptions.hpp"

namespace oru::questionnaire {

MissingSpec::MissingSpec(MissingSpecArgs args)
    : data_{std::move(args.dont_know),      std::move(args.refusal),
            std::move(args.skipped),        std::move(args.system_missing),
            std::move(args.not_applicable), std::move(args.prefer_not_to_answer),
            std::move(args.missing_by_design)} {
  // data_[k] belongs to the name kinds[k], so the initialiser above must keep the order of that
  // table.
  for (std::size_t k = 0; k < data_.size(); ++k) {
    bool kind_has_nan = false;
    for (const Category& code : data_[k]) {
      if (code.kind() == Category::Kind::Bool) {
        std::string msg = repr_text(kinds[k]);
        msg += " must be a list of strings, integers, or floats (including NaN); bool is not allowed.";
        throw TypeError(msg);
      }
      kind_has_nan = kind_has_nan || code.is_nan();
    }
    has_nan_code_ = has_nan_code_ || kind_has_nan;
  }
}

CodeSet MissingSpec::get_all_missing_codes() const {
  CodeSet out;
  // NaN is left out of the result; ask is_missing_code about it.
  for (const auto& list : data_)
    for (const Category& code : list)
      if (!code.is_nan()) out.insert(code);
  return out;
}

bool MissingSpec::is_missing_code(const Category& value) const {
  // Comparing against the lists would never find NaN, so the flag answers.
  if (value.is_nan()) return has_nan_code_;
  for (const auto& list : data_)
    for (const Category& code : list)
      if (code == value) return true;
  return false;
}

std::string MissingSpec::to_string() const {
  std::string out = "MissingSpec(";
  for (std::size_t k = 0; k < data_.size(); ++k) {
    if (k) out += ", ";
    out += kinds[k];
    out += "=[";
    for (std::size_t i = 0; i < data_[k].size(); ++i) {
      if (i) out += ", ";
      out += data_[k][i].repr();
    }
    out += "]";
  }
  out += ")";
  return out;
}

// Order counts within a kind: [1, 2] and [2, 1] differ.
bool operator==(const MissingSpec& a, const MissingSpec& b) {
  for (std::size_t k = 0; k < a.data_.size(); ++k) {
    const auto& x = a.data_[k];
    const auto& y = b.data_[k];
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Two NaN at the same position count as equal, otherwise a spec holding NaN would differ
      // from its own copy.
      if (x[i].is_nan() && y[i].is_nan()) continue;
      if (!(x[i] == y[i])) return false;
    }
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const MissingSpec& spec) { return os << spec.to_string(); }

}  // namespace oru::questionnaire
