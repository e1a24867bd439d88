// The sample-size calculator: construction, the four calculations and the
// stored result.
#include "oru/size/base.hpp"

#include <cmath>
#include <mutex>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "detail/memory.hpp"
#include "engine/size_and_power/size.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"
#include "utils/argument_normalizers.hpp"

namespace oru {

namespace sp = engine::size_and_power;

namespace {

// An argument of _get_keys_from_maps: its keys when it is a map.
MapArg map_arg(std::string_view name, const SizeValue& v) {
  // Only the keys of a map matter to _get_keys_from_maps, so a plain number is passed as the
  // placeholder 0 and its real value is put back later by spread.
  if (v.is_map()) return MapArg(name, v.map());
  return MapArg(name, 0);
}

// Unlike a SizeValue, a population size can also be unset; an unset one takes the same path as a
// number and adds no keys.
MapArg map_arg(std::string_view name, const PopSizeValue& v) {
  if (v.is_map()) return MapArg(name, v.map());
  return MapArg(name, 0);
}

// A number spread over the stratum keys; a map unchanged.
SizeValue spread(const SizeValue& v, const std::vector<Category>& keys) {
  // With keys 'a' and 'b', 0.05 becomes {'a': 0.05, 'b': 0.05}, while a map is returned with the
  // keys it came with.
  if (v.is_map()) return v;
  sp::SizeMap out;
  for (const auto& k : keys) out.set(k, v.number());
  return out;
}

// Named inputs of one calculation, resolved against the calculator: per
// stratum (numbers spread over the keys of the maps) or all numbers.
struct NamedInput {
  std::string_view name;
  SizeValue value;
};

// Rewrites the inputs in place so that afterwards they are all numbers or all maps. The checks,
// difference and the row builders test the form of one input and assume the others share it, so
// this has to run before them.
void resolve_inputs(std::vector<NamedInput>& inputs, bool stratified, std::string_view no_map_message) {
  bool any_map = false;
  for (const auto& in : inputs) any_map = any_map || in.value.is_map();
  // The strata of a calculation are taken from the maps among its own inputs, not from the
  // calculator's settings, so a stratified call with numbers only has no keys to work with.
  if (stratified && !any_map) throw ValueError(std::string(no_map_message));
  if (!stratified) {
    if (any_map) throw AssertionError("All inputs must be scalars when not stratified.");
    return;
  }
  std::vector<MapArg> args;
  args.reserve(inputs.size());
  for (const auto& in : inputs) args.push_back(map_arg(in.name, in.value));
  // With p given as {'a': 0.2, 'b': 0.4} and moe as 0.05, the keys are those of p, and the loop
  // below turns moe into a map over 'a' and 'b'.
  const std::vector<Category> keys = _get_keys_from_maps(std::span<const MapArg>(args));
  for (auto& in : inputs) in.value = spread(in.value, keys);
}

// Every value of an input checked by `check`, under the input's name, or per
// stratum as name['key'].
template <class Check>
void check_each(const NamedInput& in, Check check) {
  // A number is checked as the caller gave it; map entries are reals and are wrapped in a Number
  // so that one check serves both forms.
  if (!in.value.is_map()) {
    check(in.value.as_given(), in.name);
    return;
  }
  for (const auto& [k, v] : in.value.map()) check(Number{v}, fmt::format("{}[{}]", in.name, k.repr()));
}

// These three wrappers share one signature, so a calculation reads as a list of checks by
// position. Each expects the input after resolve_inputs, so that a number spread over strata is
// reported under its stratum.
void check_proportion(const NamedInput& in) { check_each(in, &sp::_check_open_unit); }
void check_positive(const NamedInput& in) { check_each(in, &sp::_check_positive); }
void check_finite(const NamedInput& in) { check_each(in, &sp::_check_finite); }

// Two groups that differ by exactly the margin need an infinite size: refused
// naming the inputs that make it so (per stratum when stratified). Groups that
// differ by any amount, however small, are sized: 1e-13 and 2e-13 are the
// problem of 1 and 2 in a smaller unit.
void check_detectable(const NamedInput& first, const NamedInput& second, const NamedInput* delta) {
  // The absolute value makes the order of the groups irrelevant. For 0.5 and 0.75 with a margin of
  // 0.25, 0.25 - 0.25 is exactly 0 and the call is refused; with a margin of 0.1 the result is
  // -0.15 and it passes. A NaN would compare as different from 0 and pass, so the range checks
  // have to come first.
  const auto one = [&](double a, double b, double d, const std::string& suffix) {
    if (d - std::fabs(b - a) != 0.0) return;
    // Without a margin d is 0, so the test above can only fail for equal values and the message
    // leaves the margin out. A margin that was passed as 0 still gets the second message, which
    // names it.
    if (!delta) {
      throw ValueError(fmt::format("{0}{2} ({3}) and {1}{2} ({4}) are equal: the sample size would be infinite",
                                   first.name, second.name, suffix, format_real(a), format_real(b)));
    }
    throw ValueError(fmt::format(
        "{0}{3} ({4}) and {1}{3} ({5}) differ by exactly {2}{3} ({6}): the sample size would be infinite",
        first.name, second.name, delta->name, suffix, format_real(a), format_real(b), format_real(d)));
  };
  // Testing the first input is enough, because resolve_inputs has given the second input and the
  // margin the same form.
  if (!first.value.is_map()) {
    one(first.value.number(), second.value.number(), delta ? delta->value.number() : 0.0, "");
    return;
  }
  // Keys are walked in the first input's order and looked up in the others, which must therefore
  // hold each of them. The first stratum that fails ends the loop, so one error names one stratum.
  for (const auto& [k, a] : first.value.map())
    one(a, second.value.map().at(k), delta ? delta->value.map().at(k) : 0.0, "[" + k.repr() + "]");
}

// The sizes need the difference of two means: finite means whose difference
// is beyond the range of a real are refused naming them (per stratum when
// stratified), not as an infinite difference the caller never passed.
void check_difference_finite(const NamedInput& first, const NamedInput& second) {
  const auto one = [&](double a, double b, const std::string& suffix) {
    // Two finite reals can still overflow when subtracted: 1e308 - (-1e308) would be 2e308, above
    // the largest double of about 1.8e308, and becomes infinity. The message presumes finite
    // means, so check_finite has to run on both before this.
    if (std::isfinite(a - b)) return;
    throw ValueError(fmt::format(
        "the difference of the means ({0}{2} - {1}{2}) is too large: {0}{2} ({3}) and {1}{2} ({4}) differ by more "
        "than the largest real number",
        first.name, second.name, suffix, format_real(a), format_real(b)));
  };
  if (!first.value.is_map()) {
    one(first.value.number(), second.value.number(), "");
    return;
  }
  for (const auto& [k, a] : first.value.map()) one(a, second.value.map().at(k), "[" + k.repr() + "]");
}

// The finite-population stage runs for a number other than 0 or a non-empty map.
bool pop_size_present(const PopSizeValue& pop) {
  // An unset size falls through to false. A map counts as present as soon as it has a key, even
  // when its entries are unset, as in the map the constructor builds from a count of strata.
  if (pop.is_number()) return pop.number() != 0.0;
  if (pop.is_map()) return !pop.map().empty();
  return false;
}

// Only wraps the value for a result cell; no rounding happens here, so a fractional size from a
// stage is stored as it is.
Number whole(double x) { return Number{x}; }

// Base pairs and adjusted pairs are different types; the two overloads bring both to the same pair
// of Numbers, so a row can mix them.
std::pair<Number, Number> pair_cell(const sp::SizePair& p) { return {Number{p.first}, Number{p.second}}; }
std::pair<Number, Number> pair_cell(const sp::IntPair& p) { return {Number{p.first}, Number{p.second}}; }

// Requires a map. The callers below reach it only on the stratified path, after the early return
// for single numbers.
const sp::SizeMap& as_map(const SizeValue& v) { return v.map(); }

// One-group result rows from the four stages.
SizeResult one_group_rows(bool stratified, const SizeValue& n0, const SizeValue& n1, const SizeValue& n2,
                          const SizeValue& n) {
  // The callers pass n0 again as n1 when the finite-population stage did not run, so n1_fpc is
  // filled either way and then equals n0.
  if (!stratified) {
    return Size{.stratum = std::nullopt,
                .n0 = whole(n0.number()),
                .n1_fpc = SizeCell(whole(n1.number())),
                .n2_deff = SizeCell(whole(n2.number())),
                .n = whole(n.number())};
  }
  std::vector<Size> rows;
  rows.reserve(as_map(n0).size());
  // The order of n0 fixes the order of the rows. The other stages are looked up by key rather than
  // by position, so each must have kept the keys of n0.
  for (const auto& [k, base] : as_map(n0)) {
    rows.push_back(Size{.stratum = k,
                        .n0 = whole(base),
                        .n1_fpc = SizeCell(whole(as_map(n1).at(k))),
                        .n2_deff = SizeCell(whole(as_map(n2).at(k))),
                        .n = whole(as_map(n).at(k))});
  }
  return rows;
}

// Two-group rows: the base pairs through the paired adjustments.
SizeResult two_group_rows(const SampSizeConfigs& c, const sp::TwoGroupSizes& base) {
  // Each stage takes the output of the one before: base pair, finite population, design effect,
  // nonresponse. Changing the order would change what the stored n1_fpc and n2_deff cells stand
  // for.
  const sp::PairSizes n0(base);
  const std::optional<sp::PairResult> n1 =
      pop_size_present(c.pop_size)
          ? std::optional<sp::PairResult>(sp::_apply_fpc_srswor_pair({.n0 = n0, .pop_size = c.pop_size}))
          : std::nullopt;
  // Without a population size the design effect is applied straight to the base sizes, while n1
  // stays empty so that the row code below can tell that the stage was skipped.
  const sp::PairSizes n1_sizes = n1 ? sp::PairSizes(*n1) : n0;
  const sp::PairResult n2 = sp::_apply_deff_pair({.n = n1_sizes, .deff = c.deff});
  const sp::PairResult n = sp::_apply_nonresponse_pair({.n = n2, .resp_rate = c.resp_rate, .strict = true});

  // The alternative held by base decides between one row and a row per stratum. It must agree with
  // the calculator's stratified flag, and a mismatch in either direction is refused with a
  // TypeError.
  if (const auto* p = std::get_if<sp::IntPair>(&base)) {
    if (c.stratified) throw TypeError("expected per-stratum sizes for a stratified calculator");
    // The std::get calls here and below rely on the adjustments returning the same form as base: a
    // pair for a pair, a map for a map. When the stage was skipped the cell repeats the base pair.
    const SizeCell fpc = n1 ? SizeCell(pair_cell(std::get<sp::SizePair>(*n1))) : SizeCell(pair_cell(*p));
    return Size{.stratum = std::nullopt,
                .n0 = pair_cell(*p),
                .n1_fpc = fpc,
                .n2_deff = SizeCell(pair_cell(std::get<sp::SizePair>(n2))),
                .n = pair_cell(std::get<sp::SizePair>(n))};
  }
  // Past this point base holds a map, so the std::get on the next line cannot fail.
  if (!c.stratified) throw TypeError("expected one pair of sizes for a calculator that is not stratified");
  const auto& base_map = std::get<sp::IntPairMap>(base);
  std::vector<Size> rows;
  rows.reserve(base_map.size());
  for (const auto& [k, b] : base_map) {
    // Same choice as for a single pair, made per stratum: the adjusted pair under this key, or the
    // base pair when the stage was skipped for the whole calculation.
    const SizeCell fpc = n1 ? SizeCell(pair_cell(std::get<sp::SizePairMap>(*n1).at(k))) : SizeCell(pair_cell(b));
    rows.push_back(Size{.stratum = k,
                        .n0 = pair_cell(b),
                        .n1_fpc = fpc,
                        .n2_deff = SizeCell(pair_cell(std::get<sp::SizePairMap>(n2).at(k))),
                        .n = pair_cell(std::get<sp::SizePairMap>(n).at(k))});
  }
  return rows;
}

// The difference second minus first, per stratum in the first's order.
SizeValue difference(const SizeValue& first, const SizeValue& second) {
  // The sign is kept: 0.25 and 0.5 give 0.25, and swapped they give -0.25. Callers pass the result
  // on as epsilon, so the argument order matters.
  if (!first.is_map()) return second.number() - first.number();
  sp::SizeMap out;
  for (const auto& [k, a] : first.map()) out.set(k, second.map().at(k) - a);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

SampSize::SampSize(const SampSizeOptions& o) {
  // One map among the four settings is enough to define the strata; the remaining numbers are
  // spread over its keys.
  const bool any_map = o.pop_size.is_map() || o.deff.is_map() || o.resp_rate.is_map() || o.alloc_unit.is_map();
  if (!o.stratified) {
    if (any_map)
      throw ValueError("pop_size, deff, resp_rate, and alloc_unit must be scalar when stratified=False");
    // Settings of an unstratified calculator are stored as given, with no spreading, so the
    // calculations pass plain numbers to each stage.
    configs_ = SampSizeConfigs{
        .stratified = false, .pop_size = o.pop_size, .deff = o.deff, .resp_rate = o.resp_rate, .alloc_unit = o.alloc_unit};
    return;
  }
  // The count is needed only when no map supplies keys. Once any setting is a map, n_strata is not
  // read at all.
  if (!any_map && (!o.n_strata || *o.n_strata <= 0))
    throw ValueError("n_strata must be a positive integer when stratified=True and all other parameters are scalar");

  std::vector<Category> keys;
  if (any_map) {
    // All four settings are handed over, numbers as placeholders, so the strata come from every
    // map given and not just the first.
    keys = _get_keys_from_maps({map_arg("pop_size", o.pop_size), map_arg("deff", o.deff),
                                map_arg("resp_rate", o.resp_rate), map_arg("alloc_unit", o.alloc_unit)});
  } else {
    // A stratum of a count holds its key at least five times (in the key list
    // and in each of the four settings): a count that memory cannot hold is
    // refused before anything is allocated.
    if (static_cast<std::uint64_t>(*o.n_strata) > detail::objects_that_fit(5 * sizeof(Category)))
      throw ValueError(
          fmt::format("n_strata is too large: {} strata would not fit in memory", *o.n_strata));
    // Strata made from a count are keyed by integers from 0: n_strata = 3 gives the keys 0, 1 and
    // 2. The count is known to be positive here, so the cast to an unsigned size keeps its value.
    keys.reserve(static_cast<std::size_t>(*o.n_strata));
    for (std::int64_t i = 0; i < *o.n_strata; ++i) keys.emplace_back(i);
  }

  // An unset population size stays unset beside maps; from a count of strata
  // it becomes a map of unset entries.
  PopSizeValue pop = o.pop_size;
  // A single number is repeated and not divided: a population size of 5000 with two strata means
  // 5000 in each. Unset beside maps skips this block, and pop_size_present then turns the
  // finite-population stage off.
  if (pop.is_number() || (pop.is_unset() && !any_map)) {
    PopSizeValue::Map m;
    for (const auto& k : keys) m.set(k, pop.is_number() ? std::optional<double>(pop.number()) : std::nullopt);
    pop = std::move(m);
  }
  const auto spread_setting = [&keys](const SizeValue& v) -> SizeValue {
    if (v.is_map()) return v;
    // The integer-ness of a number given once is kept for every stratum only
    // in its real value: per-stratum maps hold reals.
    sp::SizeMap m;
    for (const auto& k : keys) m.set(k, v.number());
    return m;
  };
  // With the flag set, deff, resp_rate and alloc_unit are maps from here on, over the same keys
  // unless given as maps themselves. Only pop_size may still be unset.
  configs_ = SampSizeConfigs{.stratified = true,
                             .pop_size = std::move(pop),
                             .deff = spread_setting(o.deff),
                             .resp_rate = spread_setting(o.resp_rate),
                             .alloc_unit = spread_setting(o.alloc_unit)};
}

// ---------------------------------------------------------------------------
// Calculations

SampSize& SampSize::estimate_prop(const SizeValue& p, const SizeValue& moe, const EstimatePropOptions& options) {
  param_ = PopParam::PROP;
  // Later lines address the inputs by position, so adding or moving an entry means renumbering
  // each in[...] below. The names are those shown in error messages.
  std::vector<NamedInput> in{{"p", p}, {"moe", moe}, {"alpha", options.alpha}};
  resolve_inputs(in, configs_.stratified,
                 "At least one of p, moe, method, or alpha must be a dictionary when stratified sampling is used.");
  check_proportion(in[0]);
  // A margin of error of a proportion is on the proportion's scale: 5 (five
  // points given in percent) or 1 would give a size of 1.
  check_positive(in[1]);
  // Runs after the positive check so that 0 or a negative margin gets that check's message, and
  // this one is left to catch values too large for a proportion.
  check_proportion(in[1]);
  const sp::PropSizeArgs args{.target = in[0].value, .half_ci = in[1].value, .alpha = in[2].value};
  SizeValue n0;
  // The method is looked at only after the inputs have been checked, so a call with both a bad p
  // and a bad method reports p.
  if (options.method.is(OnePropSizeMethod::WALD)) {
    n0 = sp::_wald_sample_size_prop(args);
  } else if (options.method.is(OnePropSizeMethod::FLEISS)) {
    n0 = sp::_fleiss_sample_size_prop(args);
  } else {
    throw ValueError("Invalid method: " + options.method.text());
  }
  const SizeValue n1 =
      pop_size_present(configs_.pop_size) ? sp::_apply_fpc_srswor({.n0 = n0, .pop_size = configs_.pop_size}) : n0;
  // This stage and the next run in every call, unlike the one above, which is bypassed by handing
  // n0 on unchanged.
  const SizeValue n2 = sp::_apply_deff({.n = n1, .deff = configs_.deff});
  const SizeValue n = sp::_apply_nonresponse({.n = n2, .resp_rate = configs_.resp_rate, .strict = true});
  // Replaces the result of any earlier calculation on this object, whichever method produced it.
  size_ = one_group_rows(configs_.stratified, n0, n1, n2, n);
  return *this;
}

SampSize& SampSize::estimate_mean(const SizeValue& sigma, const SizeValue& moe, const EstimateMeanOptions& options) {
  param_ = PopParam::MEAN;
  std::vector<NamedInput> in{{"sigma", sigma}, {"moe", moe}, {"alpha", options.alpha}};
  resolve_inputs(in, configs_.stratified,
                 "At least one of sigma, moe, method, or alpha must be a dictionary when stratified sampling is used.");
  // Unlike a margin for a proportion, this one is on the scale of sigma, so being positive is its
  // only limit here: a margin of 5 is fine.
  check_positive(in[0]);
  check_positive(in[1]);
  SizeValue n0;
  if (options.method.is(OnePropSizeMethod::WALD)) {
    n0 = sp::_wald_sample_size_mean({.half_ci = in[1].value, .sigma = in[0].value, .alpha = in[2].value});
  } else if (options.method.is(OnePropSizeMethod::FLEISS)) {
    // A known method without a formula for means is kept apart from an unknown one, which gets a
    // ValueError.
    throw NotImplementedError("Fleiss method is not implemented for the mean.");
  } else {
    throw ValueError("Invalid method: " + options.method.text());
  }
  const SizeValue n1 =
      pop_size_present(configs_.pop_size) ? sp::_apply_fpc_srswor({.n0 = n0, .pop_size = configs_.pop_size}) : n0;
  const SizeValue n2 = sp::_apply_deff({.n = n1, .deff = configs_.deff});
  const SizeValue n = sp::_apply_nonresponse({.n = n2, .resp_rate = configs_.resp_rate, .strict = true});
  SizeResult rows = one_group_rows(configs_.stratified, n0, n1, n2, n);
  // The sizes and sigma are stored only once every stage has succeeded, so a call that throws
  // leaves the earlier ones in place.
  size_ = std::move(rows);
  // The resolved form is kept for compare_means. With sigma 2 and moe a map over 'a' and 'b',
  // {'a': 2, 'b': 2} is stored, and a later compare_means with plain means can take its strata
  // from that map.
  mean_sigma_ = in[0].value;
  return *this;
}

SampSize& SampSize::compare_props(const SizeValue& p1, const SizeValue& p2, const ComparePropsOptions& options) {
  param_ = PopParam::PROP;
  std::vector<NamedInput> in{{"p1", p1},
                             {"p2", p2},
                             {"delta", options.delta},
                             {"alloc_ratio", options.alloc_ratio},
                             {"alpha", options.alpha},
                             {"power", options.power}};
  resolve_inputs(in, configs_.stratified,
                 "At least one of p1, p2, delta, alloc_ratio, alpha, or power must be a dictionary when stratified "
                 "sampling is used.");
  check_proportion(in[0]);
  check_proportion(in[1]);
  // The margin only has to be finite here; 0 is allowed and leaves a plain comparison of the two
  // proportions.
  check_finite(in[2]);
  // A ratio of 0, below 0 or not a number would be taken as the smallest
  // positive ratio and give one group an absurd size.
  check_positive(in[3]);
  // check_alpha takes a plain double, so the Number is converted first. The input's name is
  // dropped, so an error raised there cannot say which stratum was at fault.
  check_each(in[4], [](const Number& a, std::string_view) { check_alpha(number_to_double(a)); });
  check_proportion(in[5]);
  // Needs proportions and margin already checked, since it compares their exact values.
  check_detectable(in[0], in[1], &in[2]);
  const MethodChoice& method = options.method;
  // Only the Wald method gets past this block. The other members named here raise
  // NotImplementedError, and anything else is treated as an invalid method.
  if (!method.is(TwoPropsSizeMethod::WALD)) {
    if (method.is(TwoPropsSizeMethod::MIETTINEN_NURMINEN))
      throw NotImplementedError("MIETTINEN_NURMINEN method is not implemented yet.");
    if (method.is(TwoPropsSizeMethod::NEWCOMBE)) throw NotImplementedError("NEWCOMBE method is not implemented yet.");
    if (method.is(TwoPropsSizeMethod::FARRINGTON_MANNING))
      throw NotImplementedError("FARRINGTON_MANNING method is not implemented yet.");
    throw ValueError("Invalid method: " + method.text());
  }
  // epsilon is p2 minus p1, so the groups must stay in this order. kappa receives the allocation
  // ratio, and two_sides and var_mode go through as the caller set them.
  const sp::TwoGroupSizes base = sp::_wald_sample_size_two_props({.two_sides = options.two_sides,
                                                                   .epsilon = difference(in[0].value, in[1].value),
                                                                   .prop_1 = in[0].value,
                                                                   .prop_2 = in[1].value,
                                                                   .delta = in[2].value,
                                                                   .kappa = in[3].value,
                                                                   .alpha = in[4].value,
                                                                   .power = in[5].value,
                                                                   .var_mode = options.var_mode});
  size_ = two_group_rows(configs_, base);
  return *this;
}

SampSize& SampSize::compare_means(const SizeValue& mu1, const SizeValue& mu2, const CompareMeansOptions& options) {
  // Refused before anything is recorded: the comparison needs a standard deviation.
  const std::optional<SizeValue>& sigma = options.sigma ? options.sigma : mean_sigma_;
  // A sigma passed in the options wins over the one stored by estimate_mean; the call is refused
  // only when both are absent.
  if (!sigma)
    throw ValueError(
        "compare_means needs the standard deviation of the groups: pass sigma, or call estimate_mean on this "
        "calculator first.");
  // Tested before param_ is set, so a wrong method leaves the calculator as it was.
  if (!options.method.is(OnePropSizeMethod::WALD)) throw ValueError("Invalid method: " + options.method.text());

  param_ = PopParam::MEAN;
  // sigma goes last and may come from an earlier estimate_mean. If it was stored as a map it
  // counts as one here and can supply the strata on its own.
  std::vector<NamedInput> in{{"mu1", mu1},
                             {"mu2", mu2},
                             {"alloc_ratio", options.alloc_ratio},
                             {"alpha", options.alpha},
                             {"power", options.power},
                             {"sigma", *sigma}};
  resolve_inputs(in, configs_.stratified,
                 "At least one of mu1, mu2, alloc_ratio, alpha, power, or sigma must be a dictionary when stratified "
                 "sampling is used.");
  // An infinite mean would make the difference infinite and the sizes 0.
  check_finite(in[0]);
  check_finite(in[1]);
  check_positive(in[2]);
  check_each(in[3], [](const Number& a, std::string_view) { check_alpha(number_to_double(a)); });
  check_proportion(in[4]);
  check_positive(in[5]);
  // Placed after the finite checks, so a failure here can only mean that two finite means lie too
  // far apart.
  check_difference_finite(in[0], in[1]);
  // No margin is offered for means, so the null pointer selects the plain test and equal means are
  // refused.
  check_detectable(in[0], in[1], nullptr);
  // The margin is fixed at 0 but must have the same form as the other inputs, so a stratified call
  // gets a map of zeros over the keys of mu1.
  const SizeValue delta = in[0].value.is_map() ? spread(SizeValue(0.0), in[0].value.map().keys()) : SizeValue(0.0);
  // Always a two-sided test with one standard deviation for both groups: equal_var is true and
  // sigma_2 is left empty, so only sigma_1 carries a value.
  const sp::TwoGroupSizes base = sp::_wald_sample_size_two_means({.two_sides = true,
                                                                   .epsilon = difference(in[0].value, in[1].value),
                                                                   .delta = delta,
                                                                   .sigma_1 = in[5].value,
                                                                   .sigma_2 = std::nullopt,
                                                                   .equal_var = true,
                                                                   .alloc_ratio = in[2].value,
                                                                   .alpha = in[3].value,
                                                                   .power = in[4].value});
  size_ = two_group_rows(configs_, base);
  return *this;
}

// ---------------------------------------------------------------------------
// Stored rows

std::vector<Size> SampSize::_iter_sizes() const {
  // Hides the three states of the result from callers: no calculation yet gives an empty list, a
  // single row a list of one, and strata their rows in stored order. The rows are copies, so a
  // later calculation does not affect them.
  if (!size_) return {};
  if (const auto* one = std::get_if<Size>(&*size_)) return {*one};
  return std::get<std::vector<Size>>(*size_);
}

// ---------------------------------------------------------------------------
// Class settings

ui::printing::PrintWidthSetting SampSize::PRINT_WIDTH;

namespace {
// One instance is shared by all calculators. The mutex guards the three settings beside it, so
// they should be reached only through the accessors below, which take the lock.
struct PanelClassSettings {
  std::mutex mu;
  bool print_panel = true;
  std::optional<std::string> title = std::string("Sample Size");
  std::string border = "cyan";
};
PanelClassSettings& panel_class_settings() {
  // A function-local static is built on first use, and the language makes that thread-safe, so the
  // accessors also work when called during the start-up of other static objects.
  static PanelClassSettings s;
  return s;
}
}  // namespace

// The width lives in its own setting object, outside the struct and its mutex. What is stored is
// the value returned by check_print_width, not the raw argument.
void SampSize::set_default_print_width(std::optional<int> width) {
  PRINT_WIDTH.set(ui::printing::check_print_width(width));
}
bool SampSize::print_panel() {
  auto& s = panel_class_settings();
  const std::lock_guard lock(s.mu);
  return s.print_panel;
}
void SampSize::set_print_panel(bool on) {
  auto& s = panel_class_settings();
  const std::lock_guard lock(s.mu);
  s.print_panel = on;
}
// Returns a copy made while the lock is held; a reference would let the caller read the string
// while another thread replaces it.
std::optional<std::string> SampSize::panel_title() {
  auto& s = panel_class_settings();
  const std::lock_guard lock(s.mu);
  return s.title;
}
// An empty optional is a valid value and is stored as such. The argument is taken by value, so any
// copying is done before the lock is taken and only a move happens under it.
void SampSize::set_panel_title(std::optional<std::string> title) {
  auto& s = panel_class_settings();
  const std::lock_guard lock(s.mu);
  s.title = std::move(title);
}
std::string SampSize::panel_border() {
  auto& s = panel_class_settings();
  const std::lock_guard lock(s.mu);
  return s.border;
}
// The string is stored without being checked, so an unsuitable border value is not reported here.
void SampSize::set_panel_border(std::string border) {
  auto& s = panel_class_settings();
  const std::lock_guard lock(s.mu);
  s.border = std::move(border);
}

}  // namespace oru
