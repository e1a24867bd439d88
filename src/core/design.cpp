// The design record, its replicate-weight description, the copy operations
// and the list of referenced columns. The renderings are in design_render.cpp.
#include "oru/core/design.hpp"

#include <utf8proc.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/design_access.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/printing.hpp"
#include "oru/value.hpp"

namespace oru {

namespace {

// Mixes one hash into the running seed. The result depends on the order of the calls, so every
// hash() below must combine its fields in one fixed order.
void hash_combine(std::size_t& seed, std::size_t h) noexcept {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6U) + (seed >> 2U);
}

// Adds quotes for error messages only; a quote inside the name is not escaped.
std::string field_quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '\'';
  out += name;
  out += '\'';
  return out;
}

/// Whitespace as a text's strip() sees it: the Unicode space separators, line
/// and paragraph separators, the ASCII controls \t \n \v \f \r, the
/// information separators U+001C..U+001F and NEL.
bool is_space(utf8proc_int32_t cp) noexcept {
  // These controls are tested by code point because Unicode puts them in the control category,
  // which the category test below does not accept.
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
  const utf8proc_category_t cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Walks the text one code point at a time and stops at the first that is not whitespace. An empty
// text counts as blank.
bool is_blank(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = -1;
    // Returns the number of bytes read, or a negative error. Passing `left` bounds the read, which
    // matters because a string_view need not end in a zero byte.
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;  // an invalid byte is not whitespace
    if (!is_space(cp)) return false;
    // Steps by the length of the code point, not by one: an em space U+2003 takes three bytes.
    p += n;
    left -= n;
  }
  return true;
}

// The message in check_rep_weights spells out the same three methods, so a new one has to be added
// in both places.
bool is_replication_method(EstMethod m) noexcept {
  return m == EstMethod::BRR || m == EstMethod::BOOTSTRAP || m == EstMethod::JACKKNIFE;
}

std::string method_text(EstMethod m) {
  if (static_cast<std::size_t>(m) < enum_size<EstMethod>) return std::string(enum_value(m));
  return std::to_string(static_cast<unsigned>(m));  // not a member: only a cast can make one
}

/// The checks of a replicate-weight description, in order. `n_reps` unset is
/// refused at its own step, after the method and the prefix.
void check_rep_weights(EstMethod method, std::string_view prefix, std::optional<std::int64_t> n_reps, double fay_coef,
                       const std::optional<std::int64_t>& df) {
  if (!is_replication_method(method)) {
    std::string msg = "Method '";
    msg += method_text(method);
    msg += "' is not a valid replication method (expected one of: ['BRR', 'Bootstrap', 'Jackknife']).";
    throw ValueError(msg);
  }
  // Runs before the replicate count is looked at, so a blank prefix together with a bad count is
  // reported as a prefix error.
  if (prefix.empty() || is_blank(prefix)) throw ValueError("RepWeights 'prefix' cannot be empty or whitespace.");
  // An unset count is reported as "Got None.", a count of 1 as "Got 1."; both stop here, before
  // the coefficient and the degrees of freedom.
  if (!n_reps || *n_reps < 2) {
    std::string msg = "n_reps must be >= 2. Got ";
    msg += n_reps ? std::to_string(*n_reps) : std::string("None");
    msg += ".";
    throw ValueError(msg);
  }
  detail::check_fay_coef(fay_coef);
  // Unset degrees of freedom pass; only a given value has to be positive.
  if (df && *df <= 0) {
    std::string msg = "df must be > 0. Got ";
    msg += std::to_string(*df);
    msg += ".";
    throw ValueError(msg);
  }
}

}  // namespace

// Accepts the half-open range from 0 up to but not including 1. Negative values are tested first
// to get their own message; NaN compares false there and falls through to the second test.
void detail::check_fay_coef(double fay_coef) {
  if (fay_coef < 0.0) {
    std::string msg = "fay_coef cannot be negative. Got ";
    msg += format_real(fay_coef);
    msg += ".";
    throw ValueError(msg);
  }
  // At 1 the BRR variance divides by (1 - rho)^2 = 0; NaN fails here too.
  if (!(fay_coef < 1.0)) {
    std::string msg = "fay_coef must be < 1. Got ";
    msg += format_real(fay_coef);
    msg += ".";
    throw ValueError(msg);
  }
}

namespace {

// ---- checks of the design's names -----------------------------------------

/// The constructor's check of a multi-name role.
void norm_spec(std::string_view name, const NameSpec& value) {
  // Only checks and changes nothing, despite its name. An unset role passes, a single name must
  // not be empty, and a tuple needs at least one item, none of them empty. A name made of blanks
  // is accepted.
  if (value.is_name()) {
    if (value.name().empty()) throw ValueError(field_quoted(name) + " must not be an empty string when provided");
  } else if (value.is_tuple()) {
    if (value.items().empty()) throw ValueError(field_quoted(name) + " sequence must not be empty");
    for (const std::string& item : value.items())
      if (item.empty()) throw ValueError(field_quoted(name) + " items must not contain empty strings");
  }
}

/// The copy operations' check of a multi-name argument: the same values
/// pass, one message differs.
void norm_multi_arg(std::string_view field_name, const Arg<NameSpec>& value) {
  // Covers both an argument that was not given and one that clears the field; neither holds names
  // to check.
  if (!value.has_value()) return;
  const NameSpec& v = value.value();
  if (v.is_name()) {
    if (v.name().empty()) throw ValueError(field_quoted(field_name) + " must not be an empty string when provided");
  } else if (v.is_tuple()) {
    if (v.items().empty()) throw ValueError(field_quoted(field_name) + " sequence must not be empty");
    for (const std::string& item : v.items())
      if (item.empty()) throw ValueError(field_quoted(field_name) + " items must not be empty");
  }
}

// Unset is fine but an empty string is refused, so later code has one way to express "no column".
void check_single_name(std::string_view name, const std::optional<std::string>& value) {
  if (value && value->empty()) throw ValueError(field_quoted(name) + " must not be an empty string when provided");
}

// ---- pick rules ------------------------------------------------------------

/// Overwrite: not given keeps, unset clears, a value replaces. Fill: a set
/// field is kept whatever is given; an unset one takes a given value.
template <class T>
std::optional<T> pick(const std::optional<T>& current, const Arg<T>& arg, bool only_if_none) {
  // In fill mode a field that is already set wins before the argument is even looked at, so
  // clearing it with unset has no effect there.
  if (only_if_none && current) return current;
  return arg.apply_to(current);
}

// A separate overload because NameSpec carries its own unset state instead of sitting in an
// optional. The rules are the same as above.
NameSpec pick(const NameSpec& current, const Arg<NameSpec>& arg, bool only_if_none) {
  if (only_if_none && !current.is_unset()) return current;
  // These two tests must come before value(), which is meant for an argument that really holds
  // one.
  if (!arg.given()) return current;
  if (arg.is_unset()) return NameSpec();
  return arg.value();
}

}  // namespace

// ---------------------------------------------------------------------------
// NameSpec

std::vector<std::string> NameSpec::names() const {
  // Lets callers treat one name and several alike: a single name comes back as a list of one.
  if (is_name()) return {name_};
  return items_;
}

std::string NameSpec::repr() const {
  switch (kind_) {
    case Kind::Unset:
      return "None";
    case Kind::Name:
      return repr_text(name_);
    case Kind::Tuple:
      break;
  }
  std::string out = "(";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += ", ";
    out += repr_text(items_[i]);
  }
  // The trailing comma keeps a tuple of one item distinct from a name in brackets.
  if (items_.size() == 1) out += ",";
  out += ")";
  return out;
}

std::size_t NameSpec::hash() const noexcept {
  // Starting from the kind separates the name "a" from the one-item tuple holding "a", which
  // otherwise combine the same text.
  std::size_t seed = static_cast<std::size_t>(kind_);
  const std::hash<std::string> h;
  if (is_name()) hash_combine(seed, h(name_));
  for (const std::string& item : items_) hash_combine(seed, h(item));
  return seed;
}

// ---------------------------------------------------------------------------
// RepWeights

RepWeights::RepWeights(EstMethod method, std::string prefix, std::int64_t n_reps, RepWeightsOptions options)
    : method_(method),
      prefix_(std::move(prefix)),
      n_reps_(n_reps),
      fay_coef_(options.fay_coef),
      df_(options.df),
      rep_coefs_(std::move(options.rep_coefs)) {
  // The checks read the members, because the `prefix` parameter has already been moved from. A
  // throw here means that no object comes into being, so every RepWeights built this way has
  // passed them.
  check_rep_weights(method_, prefix_, n_reps_, fay_coef_, df_);
  if (rep_coefs_) {
    if (static_cast<std::int64_t>(rep_coefs_->size()) != n_reps_)
      throw ValueError("rep_coefs must hold one coefficient per replicate: got " + std::to_string(rep_coefs_->size()) +
                       " for n_reps=" + std::to_string(n_reps_) + ".");
    // Written as a negated comparison so that NaN is refused along with negatives; the second test
    // catches infinity. Zero is allowed.
    for (const double c : *rep_coefs_)
      if (!(c >= 0.0) || !std::isfinite(c)) throw ValueError("rep_coefs must be finite and non-negative.");
  }
}

// Numbers the columns from 1 without padding: prefix "rw" with 3 replicates gives "rw1", "rw2",
// "rw3". clone checks given names against the same pattern.
std::vector<std::string> RepWeights::columns() const {
  std::vector<std::string> out;
  // The constructor requires at least 2 replicates, so the cast cannot turn a negative count into
  // a huge reservation.
  out.reserve(static_cast<std::size_t>(n_reps_));
  for (std::int64_t i = 1; i <= n_reps_; ++i) {
    std::string name = prefix_;
    name += std::to_string(i);
    out.push_back(std::move(name));
  }
  return out;
}

// Makes a copy for another set of columns. The prefix is derived from the names, while method, Fay
// coefficient, degrees of freedom and replicate coefficients are kept.
RepWeights RepWeights::clone(const std::vector<std::string>& wgts, std::int64_t n_reps) const {
  // The sign is tested before the cast, which would turn a negative count into a very large one.
  if (n_reps < 0 || static_cast<std::size_t>(n_reps) != wgts.size()) {
    std::string msg = "n_reps must be the number of replicate-weight columns: got n_reps=";
    msg += std::to_string(n_reps);
    msg += " for ";
    msg += std::to_string(wgts.size());
    msg += " columns.";
    throw ValueError(msg);
  }
  // Any replicate coefficients are carried over as they are, so a copy with a different number of
  // replicates is refused by the constructor when they are set.
  const RepWeightsOptions options{.fay_coef = fay_coef_, .df = df_, .rep_coefs = rep_coefs_};
  // Also protects the front() below: with a count of 0 the list is empty, and the constructor
  // throws before it is touched.
  if (n_reps < 2) return RepWeights(method_, prefix_, n_reps, options);  // refused with the count's message
  // The prefix is what precedes the "1" of the first column.
  const std::string& first = wgts.front();
  // "rw1" yields "rw". A first name such as "rw2", or a bare "1", yields an empty prefix, which
  // the loop refuses at position 1.
  std::string prefix = first.size() > 1 && first.back() == '1' ? first.substr(0, first.size() - 1) : std::string();
  for (std::int64_t i = 1; i <= n_reps; ++i) {
    std::string expected = prefix;
    expected += std::to_string(i);
    const std::string& got = wgts[static_cast<std::size_t>(i - 1)];
    // Every name is compared, not just the first: "rw1", "rw3" fails at position 2. Zero-padded
    // names pass only while they fit the pattern: "rw01" gives the prefix "rw0", so a tenth column
    // "rw10" fails against "rw010".
    if (prefix.empty() || got != expected) {
      std::string msg = "Replicate-weight columns must be one prefix followed by 1 to n_reps; got ";
      msg += repr_text(got);
      msg += " at position ";
      msg += std::to_string(i);
      msg += ".";
      throw ValueError(msg);
    }
  }
  return RepWeights(method_, std::move(prefix), n_reps, options);
}

std::string RepWeights::repr() const {
  std::string out = "RepWeights(method=";
  out += method_text(method_);
  out += ", prefix='";
  out += prefix_;
  out += "', n_reps=";
  out += std::to_string(n_reps_);
  if (df_) {
    out += ", df=";
    out += std::to_string(*df_);
  }
  // BRR shows its coefficient even at 0; the other methods show it only when it is not 0.
  // Replicate coefficients are never printed, so two records that differ only in them read the
  // same.
  if (fay_coef_ != 0.0 || method_ == EstMethod::BRR) {
    out += ", fay=";
    out += format_real(fay_coef_);
  }
  out += ")";
  return out;
}

std::size_t RepWeights::hash() const noexcept {
  std::size_t seed = static_cast<std::size_t>(method_);
  hash_combine(seed, std::hash<std::string>{}(prefix_));
  hash_combine(seed, std::hash<std::int64_t>{}(n_reps_));
  hash_combine(seed, std::hash<double>{}(fay_coef_ == 0.0 ? 0.0 : fay_coef_));  // -0.0 == 0.0
  // An unset value contributes a fixed number, so the position is always filled and later fields
  // keep their place in the sequence.
  hash_combine(seed, df_ ? std::hash<std::int64_t>{}(*df_) : 0x5bd1e995U);
  if (rep_coefs_)
    for (const double c : *rep_coefs_) hash_combine(seed, std::hash<double>{}(c == 0.0 ? 0.0 : c));
  return seed;
}

std::ostream& operator<<(std::ostream& os, const RepWeights& rw) { return os << rw.repr(); }

// ---------------------------------------------------------------------------
// Design

ui::printing::PrintWidthSetting Design::PRINT_WIDTH;

// Every copy operation that changes a field ends here, so these checks cover edited designs as
// well. They look only for empty names; whether a column exists or is used twice is not tested.
// Replicate weights were checked by their own constructor.
Design::Design(DesignFields fields) : f_(std::move(fields)) {
  norm_spec("stratum", f_.stratum);
  norm_spec("psu", f_.psu);
  norm_spec("ssu", f_.ssu);
  check_single_name("row_index", f_.row_index);
  check_single_name("wgt", f_.wgt);
  check_single_name("prob", f_.prob);
  check_single_name("hit", f_.hit);
  check_single_name("mos", f_.mos);
  check_single_name("pop_size", f_.pop_size);
}

// The method is derived, not stored: without replicate weights a design reports Taylor.
EstMethod Design::method() const noexcept { return f_.rep_wgts ? f_.rep_wgts->method() : EstMethod::TAYLOR; }

namespace {

// The common body of update and fill_missing, which differ only in the flag. It builds a fresh
// record field by field and leaves the original design untouched.
Design merge(const Design& d, const DesignChanges& c, bool only_if_none) {
  // Multi-name arguments are checked first, even those the fill rule drops.
  norm_multi_arg("stratum", c.stratum);
  norm_multi_arg("psu", c.psu);
  norm_multi_arg("ssu", c.ssu);
  // Starts from defaults, so each field has to be picked below; one that is added to DesignFields
  // but not here would be lost in every copy.
  DesignFields f;
  f.row_index = pick(d.row_index(), c.row_index, only_if_none);
  f.stratum = pick(d.stratum(), c.stratum, only_if_none);
  f.wgt = pick(d.wgt(), c.wgt, only_if_none);
  f.prob = pick(d.prob(), c.prob, only_if_none);
  f.hit = pick(d.hit(), c.hit, only_if_none);
  f.mos = pick(d.mos(), c.mos, only_if_none);
  f.psu = pick(d.psu(), c.psu, only_if_none);
  f.ssu = pick(d.ssu(), c.ssu, only_if_none);
  f.pop_size = pick(d.pop_size(), c.pop_size, only_if_none);
  // wr is overwritten in both modes; unset clears it to its default, false.
  f.wr = c.wr.given() ? c.wr.has_value() && c.wr.value() : d.wr();
  f.rep_wgts = pick(d.rep_wgts(), c.rep_wgts, only_if_none);
  // Single names are checked only now, by the constructor. An empty one that the fill rule dropped
  // is therefore not reported, unlike an empty multi-name argument.
  return Design(std::move(f));
}

}  // namespace

Design Design::update(const DesignChanges& changes) const { return merge(*this, changes, false); }

Design Design::update() const { return update(DesignChanges{}); }

// For example, with wgt set to "w" and prob unset, giving wgt "v" and prob "p" leaves "w" and adds
// "p"; update would give "v" and "p".
Design Design::fill_missing(const DesignChanges& changes) const { return merge(*this, changes, true); }

Design Design::fill_missing() const { return fill_missing(DesignChanges{}); }

Design Design::update_rep_weights() const { return update_rep_weights(RepWeightsChanges{}); }

Design Design::update_rep_weights(const RepWeightsChanges& c) const {
  // Comes before the mandatory checks, so a call without arguments also works on a design that has
  // no replicate weights.
  if (!c.method.given() && !c.prefix.given() && !c.n_reps.given() && !c.fay_coef.given() && !c.df.given() &&
      !c.rep_coefs.given())
    return *this;
  // Clearing the method removes the whole replicate description; any other arguments of the call
  // are ignored.
  if (c.method.is_unset()) return update({.rep_wgts = unset});

  const std::optional<RepWeights>& current = f_.rep_wgts;
  // Builds the error but leaves the throw to the caller, so each test below visibly ends the
  // function when it fires.
  auto mandatory = [&](std::string_view arg_name) {
    std::string msg = "When initializing RepWeights for the first time, '";
    msg += arg_name;
    msg += "' is mandatory.";
    return ValueError(msg);
  };
  // Each test guards the line after it: once it passes, either the argument was given or `current`
  // is set, so `current->` is valid. Missing arguments are reported in the order method, prefix,
  // n_reps.
  if (!c.method.given() && !current) throw mandatory("method");
  const EstMethod method = c.method.given() ? c.method.value() : current->method();
  if (!c.prefix.given() && !current) throw mandatory("prefix");
  // A prefix explicitly set to unset becomes an empty text, which the record's check refuses with
  // its own message.
  std::string prefix = c.prefix.given() ? (c.prefix.has_value() ? c.prefix.value() : std::string()) : current->prefix();
  if (!c.n_reps.given() && !current) throw mandatory("n_reps");
  // An unset count is kept as "nothing" instead of being replaced by a number, so that the check
  // below can report it as None.
  const std::optional<std::int64_t> n_reps =
      c.n_reps.given() ? (c.n_reps.has_value() ? std::optional(c.n_reps.value()) : std::nullopt)
                       : std::optional(current->n_reps());
  double fay_coef = current ? current->fay_coef() : 0.0;
  // Explicitly unset returns the coefficient to 0, the same value that a first description starts
  // from.
  if (c.fay_coef.given()) fay_coef = c.fay_coef.has_value() ? c.fay_coef.value() : 0.0;
  const std::optional<std::int64_t> df = c.df.apply_to(current ? current->df() : std::nullopt);

  // With no count the check cannot pass, so `*n_reps` further down is always valid. A bad method
  // or prefix is still reported ahead of the count.
  if (!n_reps) check_rep_weights(method, prefix, n_reps, fay_coef, df);  // throws, in the record's order
  // Per-replicate coefficients describe the replicates themselves: they stay
  // while the method and the number of replicates stay.
  std::optional<std::vector<double>> rep_coefs;
  // Going from 80 to 100 replicates without new coefficients drops the old 80, which the
  // constructor would refuse for their number. Changing only the prefix or the degrees of freedom
  // keeps them.
  if (c.rep_coefs.given())
    rep_coefs = c.rep_coefs.has_value() ? std::optional(c.rep_coefs.value()) : std::nullopt;
  else if (current && current->method() == method && current->n_reps() == *n_reps)
    rep_coefs = current->rep_coefs();
  // Uses the overwrite mode on purpose: the fill rule would keep the existing description and
  // discard the new one.
  return update({.rep_wgts = RepWeights(method, std::move(prefix), *n_reps,
                                        {.fay_coef = fay_coef, .df = df, .rep_coefs = std::move(rep_coefs)})});
}

// Lists the referenced columns once each, in a fixed role order with replicate weights last. An
// entry of ignore_cols works both as a role and as a column name: "wgt" leaves out the weight
// column whatever it is called, and also any column named "wgt" in another role.
std::vector<std::string> Design::specified_fields(const SpecifiedFieldsOptions& options) const {
  std::unordered_set<std::string> ignore(options.ignore_cols.begin(), options.ignore_cols.end());
  ignore.insert("wr");
  std::vector<std::string> out;
  // The set only answers "already listed"; the vector keeps the order. A column "region" used as
  // both stratum and psu appears once, at the stratum's place.
  std::unordered_set<std::string> listed;
  auto add = [&](const std::string& name) {
    if (name.empty() || ignore.count(name) > 0 || listed.count(name) > 0) return;
    out.push_back(name);
    listed.insert(name);
  };
  auto add_single = [&](std::string_view role, const std::optional<std::string>& value) {
    if (value && ignore.count(std::string(role)) == 0) add(*value);
  };
  auto add_multi = [&](std::string_view role, const NameSpec& value) {
    // The role is tested once for the whole spec, the single names again in add, so one item of a
    // tuple can be left out while the others stay.
    if (ignore.count(std::string(role)) > 0) return;
    if (value.is_name()) add(value.name());
    for (const std::string& item : value.items()) add(item);
  };
  add_single("row_index", f_.row_index);
  add_multi("stratum", f_.stratum);
  add_single("wgt", f_.wgt);
  add_single("prob", f_.prob);
  add_single("hit", f_.hit);
  add_single("mos", f_.mos);
  add_multi("psu", f_.psu);
  add_multi("ssu", f_.ssu);
  add_single("pop_size", f_.pop_size);
  if (f_.rep_wgts) {
    // These columns have no role test of their own and are filtered by column name alone.
    for (const std::string& col : f_.rep_wgts->columns()) add(col);
  }
  return out;
}

// Combines the same fields that operator== compares. The two must stay in step: equal designs have
// to hash alike, so a field may be hashed only if it is also compared.
std::size_t Design::hash() const noexcept {
  const std::hash<std::optional<std::string>> hs;
  std::size_t seed = hs(f_.row_index);
  hash_combine(seed, f_.stratum.hash());
  hash_combine(seed, hs(f_.wgt));
  hash_combine(seed, hs(f_.prob));
  hash_combine(seed, hs(f_.hit));
  hash_combine(seed, hs(f_.mos));
  hash_combine(seed, f_.psu.hash());
  hash_combine(seed, f_.ssu.hash());
  hash_combine(seed, hs(f_.pop_size));
  hash_combine(seed, f_.wr ? 1U : 0U);
  hash_combine(seed, f_.rep_wgts ? f_.rep_wgts->hash() : 0x27d4eb2dU);
  return seed;
}

// Compares role by role, so the same column names placed in different roles make different
// designs.
bool operator==(const Design& a, const Design& b) {
  const DesignFields& x = a.f_;
  const DesignFields& y = b.f_;
  return x.row_index == y.row_index && x.stratum == y.stratum && x.wgt == y.wgt && x.prob == y.prob && x.hit == y.hit &&
         x.mos == y.mos && x.psu == y.psu && x.ssu == y.ssu && x.pop_size == y.pop_size && x.wr == y.wr &&
         x.rep_wgts == y.rep_wgts;
}

}  // namespace oru
