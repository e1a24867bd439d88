/*
 * Exercises Design as an immutable value: its name checks at construction, equality and hashing,
 * the changed copies it hands out, and the list of data columns it refers to. A DesignFields
 * record feeds the constructor, while DesignChanges and RepWeightsChanges describe a copy in which
 * each entry is not given, unset or a value. Most tests are tables of cases run through one loop,
 * with refused input compared by its exact message. The tests share no state, so they can run in
 * any order.
 */
#include "oru/core/design.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "oru/core/design_changes.hpp"
#include "oru/exceptions.hpp"

namespace {

using oru::Design;
using oru::DesignChanges;
using oru::DesignFields;
using oru::EstMethod;
using oru::NameSpec;
using oru::RepWeights;
using oru::RepWeightsChanges;
using Names = std::vector<std::string>;

// Turns a refusal into its message so that tables can hold the expected text. Empty text means
// that nothing was thrown. Only ValueError is caught; another exception type leaves this function
// and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const oru::ValueError& e) {
    return e.what();
  }
  return "";
}

// ---------------------------------------------------------------------------
// The record

TEST(Design, DefaultsAndStorage) {
  const Design d;
  EXPECT_FALSE(d.row_index() || d.wgt() || d.prob() || d.hit() || d.mos() || d.pop_size());
  EXPECT_TRUE(d.stratum().is_unset() && d.psu().is_unset() && d.ssu().is_unset());
  EXPECT_FALSE(d.wr());
  EXPECT_FALSE(d.rep_wgts());
  // A design without replicate weights reports TAYLOR.
  EXPECT_EQ(d.method(), EstMethod::TAYLOR);
  EXPECT_EQ(d, Design(DesignFields{}));

  // One name and a tuple of that one name are kept apart.
  const Design as_name({.stratum = "region"});
  const Design as_tuple({.stratum = Names{"region"}});
  EXPECT_TRUE(as_name.stratum().is_name());
  EXPECT_EQ(as_name.stratum().name(), "region");
  EXPECT_TRUE(as_tuple.stratum().is_tuple());
  EXPECT_EQ(as_tuple.stratum().items(), Names{"region"});
  EXPECT_NE(as_name, as_tuple);
  // names() gives the same list for both forms, so callers that only need the column names can
  // ignore the difference that equality keeps.
  EXPECT_EQ(as_name.stratum().names(), as_tuple.stratum().names());

  // Order and repeats are kept; names are not trimmed.
  const Design units({.stratum = "   ", .psu = Names{"village", "district", "village"}});
  EXPECT_EQ(units.psu().items(), (Names{"village", "district", "village"}));
  EXPECT_EQ(units.stratum().name(), "   ");
}

TEST(Design, RefusesEmptyNamesInCheckOrder) {
  struct Case {
    const char* name;
    DesignFields fields;
    const char* error;
  };
  // The multi-name fields stratum, psu and ssu are checked before the single names. That is not
  // the order of DesignFields, where row_index comes first: with an empty row_index and an empty
  // ssu sequence, the message is about ssu. A name of blanks passes, since only zero length is
  // refused.
  const Case cases[] = {
      {"empty stratum", {.stratum = ""}, "'stratum' must not be an empty string when provided"},
      {"empty stratum sequence", {.stratum = Names{}}, "'stratum' sequence must not be empty"},
      {"empty psu item", {.psu = Names{"a", ""}}, "'psu' items must not contain empty strings"},
      {"empty ssu", {.ssu = ""}, "'ssu' must not be an empty string when provided"},
      {"empty row index", {.row_index = ""}, "'row_index' must not be an empty string when provided"},
      {"empty weight", {.wgt = ""}, "'wgt' must not be an empty string when provided"},
      {"empty prob", {.prob = ""}, "'prob' must not be an empty string when provided"},
      {"empty hit", {.hit = ""}, "'hit' must not be an empty string when provided"},
      {"empty mos", {.mos = ""}, "'mos' must not be an empty string when provided"},
      {"empty pop_size", {.pop_size = ""}, "'pop_size' must not be an empty string when provided"},
      // Only the first fault in check order is reported.
      {"stratum before weight", {.stratum = "", .wgt = ""}, "'stratum' must not be an empty string when provided"},
      {"stratum before psu", {.stratum = Names{}, .psu = ""}, "'stratum' sequence must not be empty"},
      {"psu before ssu", {.psu = Names{""}, .ssu = ""}, "'psu' items must not contain empty strings"},
      {"ssu before row index", {.row_index = "", .ssu = Names{}}, "'ssu' sequence must not be empty"},
      {"row index before weight",
       {.row_index = "", .wgt = ""},
       "'row_index' must not be an empty string when provided"},
      {"mos before pop_size", {.mos = "", .pop_size = ""}, "'mos' must not be an empty string when provided"},
      {"blank names are names", {.stratum = "  ", .wgt = " "}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { (void)Design(c.fields); }), c.error) << c.name;
  }
}

TEST(Design, MethodFollowsReplicateWeights) {
  EXPECT_EQ(Design().method(), EstMethod::TAYLOR);
  for (const EstMethod m : {EstMethod::BRR, EstMethod::BOOTSTRAP, EstMethod::JACKKNIFE}) {
    // The design takes no method of its own; method() reports the one carried by the replicate
    // weights.
    EXPECT_EQ(Design({.rep_wgts = RepWeights(m, "rw", 4)}).method(), m);
  }
}

TEST(Design, EqualityAndHash) {
  const RepWeights brr(EstMethod::BRR, "rw", 4);
  // Every field is set, so that each can later be changed or cleared on its own and the result
  // must differ.
  const DesignFields full{.row_index = "id",
                          .stratum = "region",
                          .wgt = "w",
                          .prob = "p",
                          .hit = "h",
                          .mos = "m",
                          .psu = Names{"district", "village"},
                          .ssu = "hh",
                          .pop_size = "N",
                          .wr = true,
                          .rep_wgts = brr};
  const Design a(full);
  const Design b(full);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // The standard hash must agree with the member hash(), as unordered containers use the former.
  EXPECT_EQ(std::hash<Design>{}(a), a.hash());

  // Any one field changed makes another design.
  const Design others[] = {
      a.update({.row_index = "id2"}),
      a.update({.stratum = Names{"region"}}),
      a.update({.wgt = oru::unset}),
      a.update({.prob = "q"}),
      a.update({.hit = "h2"}),
      a.update({.mos = "m2"}),
      a.update({.psu = "district"}),
      a.update({.ssu = oru::unset}),
      a.update({.pop_size = "N2"}),
      a.update({.wr = false}),
      a.update({.rep_wgts = oru::unset}),
      a.update({.rep_wgts = RepWeights(EstMethod::BRR, "rw", 4, {.df = 3})}),
  };
  // Starts with the unchanged design, so that a variant wrongly equal to it would not be added.
  std::unordered_set<Design> set{a};
  for (const Design& other : others) {
    EXPECT_NE(a, other) << other.repr();
    set.insert(other);
  }
  // Twelve variants and the original make 13. The count also shows that the variants differ from
  // one another, which the loop does not check. Two equal hashes would not upset it, because the
  // set settles collisions by equality.
  EXPECT_EQ(set.size(), 1 + std::size(others));
  // b was never inserted; it is found because it equals a and hashes alike.
  EXPECT_EQ(set.count(b), 1U);
}

// ---------------------------------------------------------------------------
// Copies

enum class State { NotGiven, Unset, Value };
// What a probed field holds after a copy: the starting value, the value given in the change, or
// nothing.
enum class Out { Old, New, None };

// Hides the type of one field behind two functions, so that fields holding strings, name
// specifications and replicate weights fit in one array. give writes the field's entry in a
// change, and read sorts the field's content in the result into an Out value.
struct FieldProbe {
  const char* name;
  DesignFields with_old;
  std::function<void(DesignChanges&, State)> give;
  std::function<Out(const Design&)> read;
};

/// A probe for one field: the design holds `old_v` (or nothing), the change
/// gives `arg` (whose stored form is `new_v`).
template <class F, class A, class V>
FieldProbe probe(const char* name, F DesignFields::*field, A DesignChanges::*change, F old_v, F new_v, V arg) {
  DesignFields with_old;
  with_old.*field = old_v;
  // The functions capture by copy because the probe outlives this call and its parameters.
  return FieldProbe{name, with_old,
                    [change, arg](DesignChanges& c, State s) {
                      // For NotGiven neither assignment runs, so the entry keeps the state it had
                      // in a fresh DesignChanges.
                      if (s == State::Unset) c.*change = oru::unset;
                      if (s == State::Value) c.*change = arg;
                    },
                    [field, old_v, new_v](const Design& d) {
                      const F& got = d.fields().*field;
                      if (got == old_v) return Out::Old;
                      if (got == new_v) return Out::New;
                      // A value that is neither old nor new must be the empty one. Without this
                      // check a stray value would pass as None.
                      EXPECT_EQ(got, F{});
                      return Out::None;
                    }};
}

TEST(DesignCopies, PickRulesForEveryField) {
  using S = std::optional<std::string>;
  using R = std::optional<RepWeights>;
  const RepWeights old_rw(EstMethod::BRR, "a", 2);
  const RepWeights new_rw(EstMethod::JACKKNIFE, "b", 3);
  // stratum goes from a name to a tuple and psu from a tuple to a name, so the copies are also
  // tried across the two forms. wr is absent because it follows other rules and has its own test.
  const FieldProbe fields[] = {
      probe("row_index", &DesignFields::row_index, &DesignChanges::row_index, S("old"), S("new"), std::string("new")),
      probe("stratum", &DesignFields::stratum, &DesignChanges::stratum, NameSpec("old"), NameSpec(Names{"n1", "n2"}),
            NameSpec(Names{"n1", "n2"})),
      probe("wgt", &DesignFields::wgt, &DesignChanges::wgt, S("old"), S("new"), std::string("new")),
      probe("prob", &DesignFields::prob, &DesignChanges::prob, S("old"), S("new"), std::string("new")),
      probe("hit", &DesignFields::hit, &DesignChanges::hit, S("old"), S("new"), std::string("new")),
      probe("mos", &DesignFields::mos, &DesignChanges::mos, S("old"), S("new"), std::string("new")),
      probe("psu", &DesignFields::psu, &DesignChanges::psu, NameSpec(Names{"old"}), NameSpec("new"), NameSpec("new")),
      probe("ssu", &DesignFields::ssu, &DesignChanges::ssu, NameSpec("old"), NameSpec("new"), NameSpec("new")),
      probe("pop_size", &DesignFields::pop_size, &DesignChanges::pop_size, S("old"), S("new"), std::string("new")),
      probe("rep_wgts", &DesignFields::rep_wgts, &DesignChanges::rep_wgts, R(old_rw), R(new_rw), new_rw),
  };
  struct Rule {
    bool fill;
    bool has_old;
    State arg;
    Out expected;
  };
  // The two modes, a field set or not, and the three argument states give 12 rules, each run for
  // all 10 probes. The modes differ only where the field is already set: update obeys the
  // argument, fill_missing ignores it.
  const Rule rules[] = {
      // update: not given keeps, unset clears, a value replaces
      {false, true, State::NotGiven, Out::Old},
      {false, true, State::Unset, Out::None},
      {false, true, State::Value, Out::New},
      {false, false, State::NotGiven, Out::None},
      {false, false, State::Unset, Out::None},
      {false, false, State::Value, Out::New},
      // fill_missing: a set field is kept whatever is given
      {true, true, State::NotGiven, Out::Old},
      {true, true, State::Unset, Out::Old},
      {true, true, State::Value, Out::Old},
      {true, false, State::NotGiven, Out::None},
      {true, false, State::Unset, Out::None},
      {true, false, State::Value, Out::New},
  };
  for (const FieldProbe& f : fields) {
    for (const Rule& r : rules) {
      SCOPED_TRACE(::testing::Message() << f.name << (r.fill ? " fill_missing" : " update") << " has_old=" << r.has_old
                                        << " arg=" << static_cast<int>(r.arg));
      // Only the probed field is set, so a copy that wrote to the wrong field would show up in the
      // comparison at the end of the loop.
      const Design d = r.has_old ? Design(f.with_old) : Design();
      DesignChanges changes;
      f.give(changes, r.arg);
      const Design out = r.fill ? d.fill_missing(changes) : d.update(changes);
      EXPECT_EQ(f.read(out), r.expected);
      // Every other field is as it was.
      DesignChanges restore;
      f.give(restore, State::Unset);
      // Clearing the probed field on both sides removes the one difference allowed, so plain
      // equality then covers the remaining fields.
      EXPECT_EQ(out.update(restore), d.update(restore));
    }
  }
}

TEST(DesignCopies, WrIsOverwrittenInBothModes) {
  struct Case {
    bool fill;
    bool current;
    oru::Arg<bool> arg;
    bool expected;
  };
  // wr is a bool with no empty state, so fill_missing cannot see it as missing and takes the given
  // value even over true. Leaving it out, written {}, keeps the current value, and unset turns it
  // to false in both modes.
  const Case cases[] = {
      {false, true, {}, true},          {false, false, true, true},      {false, true, false, false},
      {false, true, oru::unset, false}, {true, false, true, true},       {true, true, false, false},
      {true, true, {}, true},           {true, true, oru::unset, false},
  };
  for (const Case& c : cases) {
    const Design d({.wgt = "w", .wr = c.current});
    const DesignChanges changes{.wr = c.arg};
    const Design out = c.fill ? d.fill_missing(changes) : d.update(changes);
    EXPECT_EQ(out.wr(), c.expected) << c.fill << c.current << static_cast<int>(c.arg.state());
    // A second field is checked so that a change of wr alone is seen to leave the rest in place.
    EXPECT_EQ(out.wgt(), "w");
  }
}

TEST(DesignCopies, RefusedValues) {
  const Design plain({.wgt = "w"});
  const Design stratified({.stratum = "region", .wgt = "w"});
  struct Case {
    const char* name;
    // Held by reference, so the base must outlive the table. The Design() written in one row does,
    // since brace initialization of an aggregate extends the life of a temporary bound to a
    // reference member. Giving Case a constructor would end that.
    const Design& base;
    bool fill;
    DesignChanges changes;
    const char* error;
  };
  // An empty item is worded differently here than at construction: "items must not be empty"
  // instead of "items must not contain empty strings". Multi-name arguments are again checked
  // first, so an empty item in ssu is reported ahead of an empty row_index.
  const Case cases[] = {
      {"empty stratum sequence", plain, false, {.stratum = Names{}}, "'stratum' sequence must not be empty"},
      {"non-empty psu item check", plain, false, {.psu = Names{"a", ""}}, "'psu' items must not be empty"},
      {"empty ssu", plain, false, {.ssu = ""}, "'ssu' must not be an empty string when provided"},
      {"empty weight", plain, false, {.wgt = ""}, "'wgt' must not be an empty string when provided"},
      {"empty pop_size", plain, false, {.pop_size = ""}, "'pop_size' must not be an empty string when provided"},
      {"stratum before psu",
       plain,
       false,
       {.stratum = "", .psu = Names{}},
       "'stratum' must not be an empty string when provided"},
      {"multi-name arguments before the others",
       plain,
       false,
       {.row_index = "", .ssu = Names{""}},
       "'ssu' items must not be empty"},
      // fill_missing checks multi-name values it does not use ...
      {"unused stratum still checked",
       stratified,
       true,
       {.stratum = Names{"a", ""}},
       "'stratum' items must not be empty"},
      // ... but a single name only when it is taken.
      {"empty weight taken", Design(), true, {.wgt = ""}, "'wgt' must not be an empty string when provided"},
      {"empty weight dropped", plain, true, {.wgt = ""}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { (void)(c.fill ? c.base.fill_missing(c.changes) : c.base.update(c.changes)); }), c.error)
        << c.name;
  }
}

TEST(DesignCopies, UpdateRepWeights) {
  const Design none({.wgt = "w"});
  // Fay coefficient and df both differ from what a description gets by default, so a row that
  // loses either of them fails.
  const RepWeights jk(EstMethod::JACKKNIFE, "jk", 10, {.fay_coef = 0.3, .df = 9});
  const Design with_jk({.wgt = "w", .rep_wgts = jk});
  using R = std::optional<RepWeights>;
  // One call per row: a large array of these option structs trips a false
  // may-be-uninitialized warning of g++ 12.
  auto row = [](const char* name, const Design& base, const RepWeightsChanges& changes, const R& expected,
                const char* error) {
    SCOPED_TRACE(name);
    std::optional<Design> out;
    // out is assigned only if the call returns, so it stays empty for a refused change.
    EXPECT_EQ(error_of([&] { out = base.update_rep_weights(changes); }), error);
    // A refused row ends here, as there is no design to inspect. Its expected value is never read,
    // which is why those rows pass std::nullopt.
    if (*error != '\0') return;
    // A failed assertion returns from the lambda only, so the rows after it still run. This needs
    // the lambda to return void.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rep_wgts(), expected);
    EXPECT_EQ(out->wgt(), "w");
  };
  const char* const taylor =
      "Method 'Taylor' is not a valid replication method (expected one of: ['BRR', 'Bootstrap', 'Jackknife']).";
  row("nothing given", with_jk, {}, jk, "");
  // An empty change is no first-time setup: it passes without asking for a method and leaves the
  // design without replicate weights.
  row("nothing given, no description", none, {}, std::nullopt, "");
  // Method, prefix and count are all missing here, and the method is the one reported. Giving df
  // alone is enough to count as setting up a description.
  row("first time without method", none, {.df = 5}, std::nullopt,
      "When initializing RepWeights for the first time, 'method' is mandatory.");
  row("first time without prefix", none, {.method = EstMethod::BRR, .n_reps = 4}, std::nullopt,
      "When initializing RepWeights for the first time, 'prefix' is mandatory.");
  row("first time without count", none, {.method = EstMethod::BRR, .prefix = "rw"}, std::nullopt,
      "When initializing RepWeights for the first time, 'n_reps' is mandatory.");
  row("first time", none, {.method = EstMethod::BOOTSTRAP, .prefix = "bs", .n_reps = 50},
      RepWeights(EstMethod::BOOTSTRAP, "bs", 50), "");
  // Entries not given carry over: the count goes from 10 to 12, while the prefix jk, the Fay
  // coefficient 0.3 and df 9 stay.
  row("count only", with_jk, {.n_reps = 12}, RepWeights(EstMethod::JACKKNIFE, "jk", 12, {.fay_coef = 0.3, .df = 9}),
      "");
  row("method only", with_jk, {.method = EstMethod::BRR},
      RepWeights(EstMethod::BRR, "jk", 10, {.fay_coef = 0.3, .df = 9}), "");
  row("df cleared", with_jk, {.df = oru::unset}, RepWeights(EstMethod::JACKKNIFE, "jk", 10, {.fay_coef = 0.3}), "");
  // Unset does not leave the coefficient empty; the result equals a description built without
  // naming it.
  row("Fay back to its default", with_jk, {.fay_coef = oru::unset},
      RepWeights(EstMethod::JACKKNIFE, "jk", 10, {.df = 9}), "");
  row("Fay changed", with_jk, {.fay_coef = 0.5}, RepWeights(EstMethod::JACKKNIFE, "jk", 10, {.fay_coef = 0.5, .df = 9}),
      "");
  // An unset method drops the whole description, and the prefix given along with it is ignored.
  row("method unset removes", with_jk, {.method = oru::unset, .prefix = "x"}, std::nullopt, "");
  row("method unset without description", none, {.method = oru::unset}, std::nullopt, "");
  row("Taylor refused", none, {.method = EstMethod::TAYLOR, .prefix = "rw", .n_reps = 2}, std::nullopt, taylor);
  // An unset prefix is refused with the same message as a blank one. It does not fall back to the
  // old prefix, as leaving the entry out would.
  row("prefix unset", with_jk, {.prefix = oru::unset}, std::nullopt,
      "RepWeights 'prefix' cannot be empty or whitespace.");
  row("blank prefix", with_jk, {.prefix = " "}, std::nullopt, "RepWeights 'prefix' cannot be empty or whitespace.");
  // Likewise an unset count is an error, shown as None, and the old count of 10 is not kept.
  row("count unset", with_jk, {.n_reps = oru::unset}, std::nullopt, "n_reps must be >= 2. Got None.");
  row("method checked before the unset count", with_jk, {.method = EstMethod::TAYLOR, .n_reps = oru::unset},
      std::nullopt, taylor);
  // The smallest count accepted is 2.
  row("one replicate", with_jk, {.n_reps = 1}, std::nullopt, "n_reps must be >= 2. Got 1.");
  // The upper bound of the Fay coefficient is exclusive, so exactly 1 is refused.
  row("Fay of 1", none, {.method = EstMethod::BRR, .prefix = "rw", .n_reps = 4, .fay_coef = 1.0}, std::nullopt,
      "fay_coef must be < 1. Got 1.0.");
}

// ---------------------------------------------------------------------------
// Referenced columns

TEST(Design, SpecifiedFields) {
  // district is both the second stratum name and the psu, which lets the table show how a column
  // with two roles is listed and ignored.
  const Design example({.row_index = "id",
                        .stratum = Names{"region", "district"},
                        .wgt = "w",
                        .psu = "district",
                        .wr = true,
                        .rep_wgts = RepWeights(EstMethod::BRR, "rw", 3)});
  struct Case {
    const char* name;
    Design design;
    Names ignore;
    Names expected;
  };
  // Columns follow the order of DesignFields, with psu after mos, and replicate columns come last,
  // built from the prefix and a number starting at 1: "rw" with 3 gives rw1, rw2, rw3. An ignored
  // entry may be a field name or a column name. Ignoring the field stratum still lists district,
  // now after w, because psu names it too; ignoring the column district removes it from both
  // roles.
  const Case cases[] = {
      {"example", example, {}, {"id", "region", "district", "w", "rw1", "rw2", "rw3"}},
      {"ignore a role", example, {"wgt"}, {"id", "region", "district", "rw1", "rw2", "rw3"}},
      {"ignore a column", example, {"district"}, {"id", "region", "w", "rw1", "rw2", "rw3"}},
      {"ignore a multi-name role", example, {"stratum"}, {"id", "w", "district", "rw1", "rw2", "rw3"}},
      {"ignore a replicate column", example, {"rw2"}, {"id", "region", "district", "w", "rw1", "rw3"}},
      {"population size", Design({.wgt = "w", .pop_size = "N"}), {}, {"w", "N"}},
      {"population size ignored", Design({.wgt = "w", .pop_size = "N"}), {"pop_size", "wr"}, {"w"}},
      {"field order",
       Design({.row_index = "i",
               .stratum = "s",
               .wgt = "w",
               .prob = "p",
               .hit = "h",
               .mos = "m",
               .psu = "u",
               .ssu = Names{"v", "x"},
               .pop_size = "n"}),
       {},
       {"i", "s", "w", "p", "h", "m", "u", "v", "x", "n"}},
      {"a column of several roles listed once",
       Design({.stratum = Names{"a", "b"}, .wgt = "b", .psu = "a"}),
       {},
       {"a", "b"}},
      {"a column named wr is never listed", Design({.wgt = "wr", .wr = true}), {}, {}},
      {"no replicate weights", Design({.stratum = "s"}), {}, {"s"}},
      {"nothing set", Design(), {}, {}},
      {"only replicate weights", Design({.rep_wgts = RepWeights(EstMethod::JACKKNIFE, "j", 2)}), {}, {"j1", "j2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.design.specified_fields({.ignore_cols = c.ignore}), c.expected) << c.name;
  }
  // Calling without options must match an empty ignore list. This relies on the first row staying
  // the plain example.
  EXPECT_EQ(example.specified_fields(), cases[0].expected);
}

}  // namespace
