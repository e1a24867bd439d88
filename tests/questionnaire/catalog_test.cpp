/*
 * Exercises LabellingCatalog, an ordered table of category schemes keyed by id, through its
 * registration, lookup, labelling and locking behaviour. The tests fill a catalogue, then read it
 * back as lists of ids, because the position of a scheme matters: it breaks ties in pick and sets
 * the order of list with an empty locale. Failures are captured by label_error_of, so code, place,
 * parameter and text can be checked field by field. A SchemeCatalogView shares the table and
 * locale of its catalogue, so changes on one side show on the other. The last test runs readers
 * and writers on one catalogue at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "questionnaire/label_keys.hpp"
#include "support.hpp"

namespace oru::questionnaire {
namespace {

using test::label_error_of;

// Builds the scheme directly instead of through make_scheme, so id, concept and locale are stored
// exactly as passed. Callers that look a scheme up by concept must therefore pass it already
// normalised, such as "marital_status". The default mapping has two codes, a number the
// concurrency test relies on.
CategoryScheme scheme(std::string id, std::string concept_, std::optional<std::string> locale = std::nullopt,
                      ValueLabels mapping = {{1, "Yes"}, {2, "No"}}) {
  return CategoryScheme(std::move(id), std::move(concept_), std::move(mapping), {.locale = std::move(locale)});
}

std::vector<std::string> ids(const std::vector<CategoryScheme>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.id());
  return out;
}

std::vector<std::string> table_order(const LabellingCatalog& c) {
  // list() with an empty locale keeps the table order.
  return ids(c.list({.locale = ""}));
}

TEST(CatalogRegistration, OrderOverwriteRemoveAndConstruction) {
  LabellingCatalog cat;
  cat.register_(scheme("a", "a")).register_(scheme("b", "b")).register_(scheme("c", "c"));
  EXPECT_EQ(table_order(cat), (std::vector<std::string>{"a", "b", "c"}));

  // A taken id without overwrite: refused, the stored scheme unchanged.
  const auto exists = label_error_of([&] { cat.register_(scheme("b", "other")); });
  // The assertion ends the test here when nothing was thrown; without it the next lines would
  // dereference an empty optional.
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->code(), "LABEL_SCHEME_EXISTS");
  EXPECT_EQ(exists->where(), "labels.LabellingCatalog.register");
  EXPECT_EQ(exists->detail(), "A label scheme with id 'b' already exists.");
  EXPECT_EQ(exists->param(), "id");
  EXPECT_EQ(cat.get("b").concept_(), "b");

  // Overwrite keeps the place.
  cat.register_(scheme("b", "other"), {.overwrite = true});
  EXPECT_EQ(cat.get("b").concept_(), "other");
  EXPECT_EQ(table_order(cat), (std::vector<std::string>{"a", "b", "c"}));

  // Removing an absent id changes nothing; removing and registering again moves to the end.
  cat.remove("zzz").remove("a");
  EXPECT_EQ(table_order(cat), (std::vector<std::string>{"b", "c"}));
  cat.register_(scheme("a", "a"));
  EXPECT_EQ(table_order(cat), (std::vector<std::string>{"b", "c", "a"}));

  // The constructor keeps the later of two equal ids at the earlier place and validates nothing.
  const CategoryScheme invalid("bad", "bad", {{1, "a"}}, {.missing = CodeSet{99}});
  // The three entries give two places: "x" takes the first, "bad" the second, and the later "x"
  // replaces the content of the first place without moving it.
  LabellingCatalog built({scheme("x", "first"), invalid, scheme("x", "second")});
  EXPECT_EQ(table_order(built), (std::vector<std::string>{"x", "bad"}));
  EXPECT_EQ(built.get("x").concept_(), "second");
  EXPECT_EQ(built.name(), "default");

  // The same invalid scheme is refused by register_, even with overwrite; the table is unchanged.
  const auto refused = label_error_of([&] { cat.register_(invalid, {.overwrite = true}); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "LABEL_INVALID_MISSING_CODES");
  EXPECT_EQ(table_order(cat), (std::vector<std::string>{"b", "c", "a"}));
  // A duplicate id is reported before validation.
  EXPECT_EQ(label_error_of([&] { cat.register_(invalid.clone({.id = "a"})); })->code(), "LABEL_SCHEME_EXISTS");
}

TEST(CatalogRegistration, BatchesStopAtTheFirstFailure) {
  LabellingCatalog cat;
  cat.register_(scheme("b", "b"));
  // "b" is already stored, so the batch fails at its second entry. "a" came before the failure and
  // stays, as there is no rollback, and "c" is not reached; the table reads b, a.
  EXPECT_TRUE(label_error_of([&] { cat.register_many({scheme("a", "a"), scheme("b", "b2"), scheme("c", "c")}); }));
  EXPECT_EQ(table_order(cat), (std::vector<std::string>{"b", "a"}));

  EXPECT_TRUE(label_error_of([&] {
    // The second entry lists 5 as missing while its mapping holds only code 1, so it fails
    // validation. "d" is kept and "f" is not added, the same partial result as with register_many.
    cat.add_schemes({{.concept_ = "d", .mapping = {{1, "x"}}},
                     {.concept_ = "e", .mapping = {{1, "x"}}, .options = {.missing = CodeSet{5}}},
                     {.concept_ = "f", .mapping = {{1, "x"}}}});
  }));
  EXPECT_EQ(table_order(cat), (std::vector<std::string>{"b", "a", "d"}));
}

TEST(CatalogRegistration, AddSchemeNormalisesAndCompletes) {
  const MissingKindMap kinds{{9, MissingKind::REFUSED}};
  const ValueLabels mapping{{1, "Yes"}, {9, "Refused"}};

  // The locale of the catalogue is normalised on construction: "FR_ca" is lowercased and its
  // underscore becomes a hyphen. Schemes added without a locale of their own take this one, and it
  // becomes part of the derived id.
  LabellingCatalog fr({}, "default", {.locale = "FR_ca"});
  EXPECT_EQ(fr.locale(), "fr-ca");
  fr.add_scheme("Marital Status", mapping, {.missing_kinds = kinds});
  // An empty locale counts as not given here, so the scheme still takes "fr-ca". The explicit id
  // is used as it stands, without a locale suffix.
  fr.add_scheme("Marital Status", mapping, {.locale = "", .id = "second"});
  EXPECT_EQ(table_order(fr), (std::vector<std::string>{"marital_status:fr-ca", "second"}));
  EXPECT_EQ(fr.get("second").locale(), "fr-ca");
  // No missing set was passed; add_scheme filled it from the keys of missing_kinds, which hold
  // only 9.
  EXPECT_EQ(fr.get("marital_status:fr-ca").missing(), CodeSet({9}));

  LabellingCatalog plain;
  plain.add_scheme("Marital Status", mapping);
  EXPECT_EQ(table_order(plain), (std::vector<std::string>{"marital_status"}));

  // register_ stores a scheme unchanged: no missing set completed, concept not normalised.
  plain.register_(CategoryScheme("raw", "Marital Status", mapping, {.missing_kinds = kinds}));
  EXPECT_FALSE(plain.get("raw").missing());
  // The filter text is normalised to "marital_status" before it is compared with the stored
  // concept. The scheme "raw" holds "Marital Status" unnormalised, so lookups by concept cannot
  // find it; it is reachable by id or by search.
  EXPECT_EQ(ids(plain.list({.concept_ = "Marital Status"})), (std::vector<std::string>{"marital_status"}));
  EXPECT_EQ(plain.pick("MARITAL STATUS").id(), "marital_status");
  // Search lowercases both sides but keeps the blank. "marital status" is thus found in the
  // concept of "raw", but not in "marital_status", which has an underscore.
  EXPECT_EQ(ids(plain.search("marital status")), (std::vector<std::string>{"raw"}));
}

TEST(CatalogLookup, PickPrefersTheLocale) {
  struct Case {
    const char* label;
    std::vector<std::optional<std::string>> locales;  // registration order; the id is the locale
    std::optional<std::string> catalog_locale;
    // Unset and empty differ: an unset locale falls back to the one of the catalogue, while an
    // empty one asks for no preference at all, so every candidate scores the same and the first
    // registered wins.
    std::optional<std::string> wanted;
    std::string picked;
  };
  // The best match score wins, and equal scores go to the earlier registration. For "fr-ca"
  // against en, fr, fr-ca the scores are 1, 2 and 3, so the last is picked. Against fr-ch and fr
  // both score 2, so fr-ch wins by being first. A missing language match still yields a scheme
  // rather than an error.
  const Case cases[] = {
      {"exact locale", {"en", "fr", "fr-ca"}, std::nullopt, "fr-ca", "fr-ca"},
      {"same language", {"en", "fr"}, std::nullopt, "fr-ca", "fr"},
      {"no language match: first", {"en", "de"}, std::nullopt, "fr-ca", "en"},
      {"equal scores: first", {"fr-ch", "fr"}, std::nullopt, "FR_CA", "fr-ch"},
      {"default locale when unset", {"en", "fr"}, "fr", std::nullopt, "fr"},
      {"empty locale ignores the default", {"en", "fr"}, "fr", "", "en"},
      {"no locale anywhere: first", {std::nullopt, "fr"}, std::nullopt, std::nullopt, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LabellingCatalog cat({}, "default", {.locale = c.catalog_locale});
    for (const auto& loc : c.locales) cat.register_(scheme(loc.value_or("none"), "marital_status", loc));
    // A scheme of another concept in exactly the wanted locale. It must not be picked even where
    // it would score higher, as in the "same language" case, where it matches with 3 and the right
    // answer only with 2. The locale is normalised here because the helper stores it as given.
    cat.register_(scheme("other", "other", c.wanted ? _norm_locale(c.wanted) : std::nullopt));
    EXPECT_EQ(cat.pick("Marital Status", {.locale = c.wanted}).id(), c.picked);
  }

  LabellingCatalog cat;
  const auto err = label_error_of([&] { (void)cat.pick("  Not There "); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), "LABEL_UNKNOWN_SCHEME");
  EXPECT_EQ(err->where(), "labels.LabellingCatalog.pick");
  EXPECT_EQ(err->param(), "concept");
  // The error carries the concept as the caller wrote it, blanks and capitals included, not the
  // normalised form used for the lookup.
  EXPECT_EQ(err->got()->str(), "  Not There ");
  EXPECT_EQ(err->detail(), "No label scheme found for concept.");
  EXPECT_EQ(err->hint(), "Use catalog.list() or catalog.search() to discover available schemes.");
}

TEST(CatalogLookup, ListOrderAndFilters) {
  LabellingCatalog cat;
  cat.register_(scheme("b", "b"))
      .register_(scheme("a:en", "a", "en"))
      .register_(scheme("a", "a"))
      .register_(CategoryScheme("a:de", "a", {{1, "x"}}, {.locale = "de", .ordered = true}));

  // With no locale on either side the result is sorted, not in table order: concept "a" comes
  // before "b", and within "a" the scheme without a locale comes before de and en.
  EXPECT_EQ(ids(cat.list()), (std::vector<std::string>{"a", "a:de", "a:en", "b"}));
  // A wanted locale ranks by match score instead. "a:de" scores 3 and leads; the other three score
  // 1 and keep their table order, which puts "b" ahead of the remaining "a" schemes.
  EXPECT_EQ(ids(cat.list({.locale = "DE"})), (std::vector<std::string>{"a:de", "b", "a:en", "a"}));
  EXPECT_EQ(ids(cat.list({.locale = ""})), (std::vector<std::string>{"b", "a:en", "a", "a:de"}));
  EXPECT_EQ(ids(cat.list({.concept_ = " A "})), (std::vector<std::string>{"a", "a:de", "a:en"}));
  EXPECT_EQ(ids(cat.list({.ordered = true})), (std::vector<std::string>{"a:de"}));
  // False is a filter of its own, not the same as leaving the option out: it keeps only the
  // schemes that are not ordered.
  EXPECT_EQ(ids(cat.list({.ordered = false})), (std::vector<std::string>{"a", "a:en", "b"}));
}

TEST(CatalogLookup, SearchFields) {
  LabellingCatalog cat;
  cat.register_(CategoryScheme("yn", "yes_no", {{1, "yes"}, {2, "no"}}))
      .register_(CategoryScheme("ms", "marital_status", {{1, "Married"}}, {.title = "Marital status"}))
      .register_(CategoryScheme("num", "codes", {{9, "Refused"}}))
      .register_(CategoryScheme("GR", "greek", {{1, "ΟΔΟΣ"}}));
  struct Case {
    std::string q;
    std::vector<std::string> found;
  };
  // An empty query matches every scheme. The result is sorted by concept, not by id or
  // registration: codes, greek, marital_status, yes_no gives num, GR, ms, yn. The query "MARITAL_"
  // matches through the concept, since the title has a blank in that place. Letter case is ignored
  // beyond ASCII too, as the Greek queries show.
  const Case cases[] = {
      {"", {"num", "GR", "ms", "yn"}},
      {"YES", {"yn"}},
      {"9", {}},  // codes are not searched
      {"marital status", {"ms"}},  // only the title matches
      {"MARITAL_", {"ms"}},
      {"gr", {"GR"}},
      {"οδ", {"GR"}},
      {"ΟΔΟΣ", {"GR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    EXPECT_EQ(ids(cat.search(c.q)), c.found);
  }
}

TEST(CatalogLookup, LabelsWithOverrides) {
  LabellingCatalog cat;
  cat.register_(scheme("yn", "yn"));
  struct Case {
    const char* label;
    std::optional<ValueLabels> overrides;
    std::vector<std::pair<std::string, std::string>> categories;  // code repr, text
  };
  // Overrides are laid over the mapping of the scheme. The key 1.0 equals the stored code 1, so it
  // replaces the text "Yes" but leaves the integer code in its first place. The unknown code 3 is
  // appended. An empty override map acts like none.
  const Case cases[] = {
      {"none", std::nullopt, {{"1", "Yes"}, {"2", "No"}}},
      {"empty", ValueLabels{}, {{"1", "Yes"}, {"2", "No"}}},
      {"existing code keeps place and type", ValueLabels{{1.0, "Agree"}}, {{"1", "Agree"}, {"2", "No"}}},
      {"new code last", ValueLabels{{3, "Maybe"}}, {{"1", "Yes"}, {"2", "No"}, {"3", "Maybe"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Label l = cat.to_label("Owns a car", "yn", {.overrides = c.overrides});
    EXPECT_EQ(l.label(), "Owns a car");
    ASSERT_TRUE(l.categories());
    std::vector<std::pair<std::string, std::string>> got;
    // Codes are compared by repr because 1 and 1.0 are equal as codes; only "1" against "1.0"
    // shows that the stored type was kept. Collecting pairs in a vector also makes their order
    // count.
    for (const auto& [code, text] : *l.categories()) got.emplace_back(code.repr(), text);
    EXPECT_EQ(got, c.categories);
  }
  // The labels above were built from a copy of the mapping, so the stored scheme still has its
  // original texts.
  EXPECT_EQ(cat.get("yn").mapping(), (ValueLabels{{1, "Yes"}, {2, "No"}}));
  EXPECT_EQ(cat.to_label_by_concept("v", "YN", {.overrides = ValueLabels{{2, "Nope"}}}).categories(),
            (ValueLabels{{1, "Yes"}, {2, "Nope"}}));

  const auto err = label_error_of([&] { (void)cat.to_label("v", "missing"); });
  ASSERT_TRUE(err);
  // A label for an unknown id fails in the lookup, so the error names get as its place and not
  // to_label. It also carries a cause.
  EXPECT_EQ(err->where(), "labels.LabellingCatalog.get");
  EXPECT_EQ(err->param(), "scheme_id");
  EXPECT_EQ(err->detail(), "No label scheme found for scheme_id.");
  EXPECT_TRUE(err->cause());
}

TEST(CatalogView, PassesThroughAndSharesTheCatalogue) {
  LabellingCatalog cat;
  // The view is made while the catalogue is still empty. That it finds the scheme added on the
  // next line shows that it reads the live table, not a snapshot.
  SchemeCatalogView view(cat);
  cat.add_scheme("yn", {{1, "Yes"}}, {.locale = "en"});
  EXPECT_EQ(view.get("yn:en").concept_(), "yn");
  EXPECT_EQ(view.pick("yn").id(), "yn:en");
  EXPECT_EQ(ids(view.list()), ids(cat.list()));
  EXPECT_EQ(ids(view.search("YES")), (std::vector<std::string>{"yn:en"}));
  EXPECT_EQ(view.to_label("v", "yn:en").categories(), (ValueLabels{{1, "Yes"}}));
  // The locale is shared in both directions: set through the view it is normalised and seen by the
  // catalogue, and cleared on the catalogue it is unset for the view.
  view.set_locale("EN_gb");
  EXPECT_EQ(cat.locale(), "en-gb");
  cat.set_locale(std::nullopt);
  EXPECT_EQ(view.locale(), std::nullopt);

  // The view follows the table when the catalogue is moved.
  LabellingCatalog moved(std::move(cat));
  // The removal goes through the new owner, and the view, which was built on the old one, must see
  // the table empty. From here on the test no longer touches the catalogue that was moved from.
  moved.remove("yn:en");
  EXPECT_TRUE(view.list().empty());
  EXPECT_TRUE(label_error_of([&] { (void)view.get("yn:en"); }));
}

std::string sid(int i) {
  std::string id = "s";
  id += std::to_string(i);
  return id;
}

// Readers run against writers: every read must see whole schemes, and two
// threads registering the same new id cannot both succeed.
TEST(CatalogConcurrency, ReadersNeverRaceWriters) {
  LabellingCatalog cat;
  std::atomic<bool> stop{false};
  // Threads only count bad reads; the expectation is checked once, after all of them have been
  // joined.
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Every scheme written below has concept "c" and two categories, so any other size or
        // concept would mean a half-written scheme was seen. The search and serialisation that
        // follow only add more kinds of reads to overlap with the writers; their results are
        // dropped.
        for (const CategoryScheme& s : cat.list())
          if (s.mapping().size() != 2 || s.concept_() != "c") ++bad_reads;
        (void)cat.search("yes");
        (void)cat.to_bytes();
      }
    });
  }
  std::atomic<int> wins{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      // Both writers walk the same 300 ids in the same order, so they keep meeting on the same new
      // id.
      for (int i = 0; i < 300; ++i) {
        const std::string id = sid(i);
        // Losing the race for an id throws LabelError, which is expected and ignored. An exception
        // that left the thread function would terminate the whole program.
        try {
          cat.register_(scheme(id, "c"));
          ++wins;
        } catch (const LabelError&) {
        }
        // Only the second writer removes, at i = 0, 3, ..., 297, which makes 100 calls. The target
        // is never ahead of its own progress: at i = 9 it removes s4. The first writer may still
        // be behind that id and then registers it a second time.
        if (w == 1 && i % 3 == 0) cat.remove(sid(i / 2));
      }
    });
  }
  // The order matters. The writers finish first so that reading overlaps all writing, then the
  // flag is set, then the readers are joined. Joining the readers before setting the flag would
  // wait for ever.
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad_reads.load(), 0);
  // Each of the 300 ids is absent at first, so its first registration must succeed and count one
  // win.
  EXPECT_GE(wins.load(), 300);
  EXPECT_LE(wins.load(), 400);  // an id wins again only after one of the 100 removals
}

}  // namespace
}  // namespace oru::questionnaire
