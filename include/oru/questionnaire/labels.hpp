#pragma once
// Variable and value labels, category schemes, the labelling catalogue and
// the missing-value policy built on a scheme's missing codes.
//
//   namespace q = oru::questionnaire;
//   q::LabellingCatalog cat({}, "default", {.locale = "en"});
//   cat.add_scheme("Yes No", {{1, "Yes"}, {2, "No"}, {9, "Refused"}},
//                  {.missing_kinds = q::MissingKindMap{{9, oru::MissingKind::REFUSED}}});
//   q::Label lab = cat.to_label_by_concept("Owns a car", "yes no");
//   cat.save("labels.json");
//
// Records (Label, CategoryScheme) are immutable values; a CategoryScheme
// shares its fields between copies, so copying one is cheap. Construction
// checks nothing: make_scheme builds a normalised, validated scheme.
//
// Failures are LabelError values (oru/errors/label_errors.hpp) whose `where`
// is "labels." followed by the operation's qualified name.
//
// The column functions (frame_mask, frame_to_analysis, frame_to_display)
// return expressions of the frame engine; include oru/frame/expr.hpp to use
// them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "oru/arg.hpp"
#include "oru/questionnaire/codes.hpp"
#include "oru/value.hpp"

namespace oru::frame {
class Expr;
}  // namespace oru::frame

namespace oru::questionnaire {

// ---------------------------------------------------------------------------
// Label

/// The variable label of one column and its optional value labels.
class Label {
 public:
  explicit Label(std::string label, std::optional<ValueLabels> categories = std::nullopt)
      : label_(std::move(label)), categories_(std::move(categories)) {}

  [[nodiscard]] const std::string& label() const noexcept { return label_; }
  [[nodiscard]] const std::optional<ValueLabels>& categories() const noexcept { return categories_; }

  /// The fields to change in clone(); a field not given keeps its value.
  struct Changes {
    std::optional<std::string> label{};
    Arg<ValueLabels> categories{};
  };
  /// A copy with the given fields changed (nothing is checked).
  [[nodiscard]] Label clone(Changes changes) const;

  /// Field by field; value labels compare by content, whatever their order.
  friend bool operator==(const Label& a, const Label& b) = default;

 private:
  std::string label_;
  std::optional<ValueLabels> categories_;
};

// ---------------------------------------------------------------------------
// CategoryScheme

/// The optional fields of a CategoryScheme.
struct SchemeOptions {
  std::optional<std::string> locale{};
  std::optional<std::string> title{};
  bool ordered = false;
  /// Codes that stand for a missing answer.
  std::optional<CodeSet> missing{};
  /// The kind of each missing code.
  std::optional<MissingKindMap> missing_kinds{};
};

/// One reusable value-label scheme for a concept in one locale, with optional
/// missing-value semantics.
class CategoryScheme {
 public:
  CategoryScheme(std::string id, std::string concept_, ValueLabels mapping, SchemeOptions options = {});

  [[nodiscard]] const std::string& id() const noexcept { return d_->id; }
  [[nodiscard]] const std::string& concept_() const noexcept { return d_->concept_; }
  [[nodiscard]] const ValueLabels& mapping() const noexcept { return d_->mapping; }
  [[nodiscard]] const std::optional<std::string>& locale() const noexcept { return d_->options.locale; }
  [[nodiscard]] const std::optional<std::string>& title() const noexcept { return d_->options.title; }
  [[nodiscard]] bool ordered() const noexcept { return d_->options.ordered; }
  [[nodiscard]] const std::optional<CodeSet>& missing() const noexcept { return d_->options.missing; }
  [[nodiscard]] const std::optional<MissingKindMap>& missing_kinds() const noexcept {
    return d_->options.missing_kinds;
  }

  /// The fields to change in clone(); a field not given keeps its value.
  struct Changes {
    std::optional<std::string> id{};
    std::optional<std::string> concept_{};
    std::optional<ValueLabels> mapping{};
    Arg<std::string> locale{};
    Arg<std::string> title{};
    std::optional<bool> ordered{};
    Arg<CodeSet> missing{};
    Arg<MissingKindMap> missing_kinds{};
  };
  /// A copy with the given fields changed. Nothing is checked or normalised,
  /// so the copy need not hold the invariants of make_scheme.
  [[nodiscard]] CategoryScheme clone(Changes changes) const;

  /// Field by field; mappings and sets compare by content.
  friend bool operator==(const CategoryScheme& a, const CategoryScheme& b);

 private:
  struct Data {
    std::string id;
    std::string concept_;
    ValueLabels mapping;
    SchemeOptions options;
  };
  explicit CategoryScheme(std::shared_ptr<const Data> d) noexcept : d_(std::move(d)) {}
  std::shared_ptr<const Data> d_;
};

/// The optional arguments of make_scheme.
struct MakeSchemeOptions {
  std::optional<std::string> locale{};
  std::optional<std::string> title{};
  bool ordered = false;
  std::optional<CodeSet> missing{};
  std::optional<MissingKindMap> missing_kinds{};
  /// Used verbatim when given (the empty text included); otherwise the id is
  /// the normalised concept, followed by ":" and the normalised locale when set.
  std::optional<std::string> id{};
};

/// A scheme with its concept and locale normalised and its id derived,
/// validated strictly, with its missing set completed from its kinds.
[[nodiscard]] CategoryScheme make_scheme(std::string concept_, ValueLabels mapping, MakeSchemeOptions options = {});

struct ValidateSchemeOptions {
  /// Off: only NaN codes in the mapping are refused.
  bool strict = true;
};
/// Checks the scheme's missing-value semantics: no NaN code in the mapping;
/// with `strict`, every missing code and every kind code is a code of the
/// mapping, and when both are given every kind code is in the missing set.
/// Offending codes are reported in ascending order.
void validate_scheme_missing(const CategoryScheme& s, ValidateSchemeOptions options = {});
/// The scheme with its missing set taken from its kinds when it has kinds but
/// no missing set; the scheme itself otherwise.
[[nodiscard]] CategoryScheme normalize_scheme_missing(const CategoryScheme& s);
/// The kind codes whose kind is one of `kinds` (the missing set is not read).
[[nodiscard]] CodeSet missing_codes_by_kind(const CategoryScheme& s, const MissingKindSet& kinds);

// ---------------------------------------------------------------------------
// The labelling catalogue

struct CatalogOptions {
  /// The default locale (stored normalised).
  std::optional<std::string> locale{};
};
struct RegisterOptions {
  bool overwrite = false;
};
/// The arguments of add_scheme besides the concept and the mapping.
struct AddSchemeOptions {
  /// Unset or "" takes the catalogue's default locale.
  std::optional<std::string> locale{};
  std::optional<std::string> title{};
  bool ordered = false;
  std::optional<CodeSet> missing{};
  std::optional<MissingKindMap> missing_kinds{};
  std::optional<std::string> id{};
  bool overwrite = false;
};
/// One scheme definition for add_schemes.
struct SchemeDefinition {
  std::string concept_{};
  ValueLabels mapping{};
  MakeSchemeOptions options{};
};
struct ListOptions {
  /// Given: sorted by locale match, best first (stable); unset: sorted by
  /// (concept, locale).
  std::optional<std::string> locale{};
  /// Keep the schemes of this concept (normalised before comparing).
  std::optional<std::string> concept_{};
  std::optional<bool> ordered{};
};
struct PickOptions {
  /// Unset falls back to the catalogue's default locale; "" wants no locale.
  std::optional<std::string> locale{};
};
struct ToLabelOptions {
  /// Replacement texts: an existing code keeps its place, a new code goes last.
  std::optional<ValueLabels> overrides{};
};
struct ToLabelByConceptOptions {
  std::optional<std::string> locale{};
  std::optional<ValueLabels> overrides{};
};

/// What the questionnaire needs of a catalogue: a Label for a concept.
class SchemeLookup {
 public:
  virtual ~SchemeLookup() = default;
  [[nodiscard]] virtual Label to_label_by_concept(const std::string& var_label, const std::string& concept_,
                                                  ToLabelByConceptOptions options = {}) const = 0;

 protected:
  SchemeLookup() = default;
  SchemeLookup(const SchemeLookup&) = default;
  SchemeLookup& operator=(const SchemeLookup&) = default;
};

namespace detail {
struct CatalogState;
}

/// An in-memory catalogue of category schemes keyed by id, in registration
/// order, with a default locale.
///
/// Thread safety: registration and removal are serialised by a re-entrant
/// lock; every reading operation works on an immutable snapshot of the scheme
/// table, so reads never block and always see each scheme whole or not at all.
///
/// A catalogue is not copyable (it is one shared table); it can be moved, and
/// a moved-from catalogue is an empty one named "default".
class LabellingCatalog : public SchemeLookup {
 public:
  explicit LabellingCatalog(std::vector<CategoryScheme> schemes = {}, std::string name = "default",
                            CatalogOptions options = {});
  LabellingCatalog(const LabellingCatalog&) = delete;
  LabellingCatalog& operator=(const LabellingCatalog&) = delete;
  LabellingCatalog(LabellingCatalog&& other);
  LabellingCatalog& operator=(LabellingCatalog&& other);
  ~LabellingCatalog() override;

  /// The name given at construction.
  [[nodiscard]] std::string name() const;
  /// The default locale, normalised, or unset.
  [[nodiscard]] std::optional<std::string> locale() const;
  void set_locale(const std::optional<std::string>& locale);

  // ---- registration ----
  /// Stores `scheme` under its id, unchanged (nothing is normalised).
  /// LABEL_SCHEME_EXISTS when the id is taken and `overwrite` is off; the
  /// strict validation errors otherwise.
  LabellingCatalog& register_(const CategoryScheme& scheme, RegisterOptions options = {});
  /// register_ of each scheme in order; the first failure ends the call and
  /// the schemes registered before it stay.
  LabellingCatalog& register_many(const std::vector<CategoryScheme>& schemes, RegisterOptions options = {});
  /// make_scheme (the catalogue's default locale when none is given), then register_.
  LabellingCatalog& add_scheme(std::string concept_, ValueLabels mapping, AddSchemeOptions options = {});
  /// add_scheme of each definition in order; not atomic.
  LabellingCatalog& add_schemes(const std::vector<SchemeDefinition>& definitions, RegisterOptions options = {});
  /// Removes the scheme of this id, when there is one.
  LabellingCatalog& remove(const std::string& scheme_id);

  // ---- reading ----
  /// LABEL_UNKNOWN_SCHEME when no scheme has this id.
  [[nodiscard]] CategoryScheme get(const std::string& scheme_id) const;
  [[nodiscard]] std::vector<CategoryScheme> list(ListOptions options = {}) const;
  /// Schemes whose id, concept, title or a value text holds `q` (lower-cased),
  /// sorted by (concept, locale).
  [[nodiscard]] std::vector<CategoryScheme> search(std::string_view q) const;
  /// The scheme of the concept that best matches the wanted locale; ties go
  /// to the first registered. LABEL_UNKNOWN_SCHEME when the concept has none.
  [[nodiscard]] CategoryScheme pick(const std::string& concept_, PickOptions options = {}) const;
  [[nodiscard]] Label to_label(const std::string& var_label, const std::string& scheme_id,
                               ToLabelOptions options = {}) const;
  [[nodiscard]] Label to_label_by_concept(const std::string& var_label, const std::string& concept_,
                                          ToLabelByConceptOptions options = {}) const override;

  // ---- the catalogue file: a JSON array of scheme objects ----
  /// The compact UTF-8 JSON document of the schemes, in table order.
  [[nodiscard]] std::string to_bytes() const;
  [[nodiscard]] static LabellingCatalog from_bytes(std::string_view data, std::string name = "loaded",
                                                   CatalogOptions options = {});
  /// Writes the document to `path` atomically: the document is built first,
  /// written to a temporary file in the same folder, then moved into place,
  /// so a failure never damages an existing file.
  void save(const std::string& path) const;
  [[nodiscard]] static LabellingCatalog load(const std::string& path, std::string name = "loaded",
                                             CatalogOptions options = {});

 private:
  friend class SchemeCatalogView;
  std::shared_ptr<detail::CatalogState> state_;
};

/// A reading view of one catalogue: lookups and the default locale, but no
/// registration, removal or file operations. It shares the catalogue's
/// table, so it sees every later change and keeps the table alive.
class SchemeCatalogView : public SchemeLookup {
 public:
  explicit SchemeCatalogView(LabellingCatalog& catalog);

  [[nodiscard]] std::optional<std::string> locale() const;
  void set_locale(const std::optional<std::string>& locale);
  [[nodiscard]] std::vector<CategoryScheme> list(ListOptions options = {}) const;
  [[nodiscard]] std::vector<CategoryScheme> search(std::string_view q) const;
  [[nodiscard]] CategoryScheme get(const std::string& scheme_id) const;
  [[nodiscard]] CategoryScheme pick(const std::string& concept_, PickOptions options = {}) const;
  [[nodiscard]] Label to_label(const std::string& var_label, const std::string& scheme_id,
                               ToLabelOptions options = {}) const;
  [[nodiscard]] Label to_label_by_concept(const std::string& var_label, const std::string& concept_,
                                          ToLabelByConceptOptions options = {}) const override;

 private:
  std::shared_ptr<detail::CatalogState> state_;
};

// ---------------------------------------------------------------------------
// Missing-value policy
//
// A value is missing when it is null, when it is a real NaN, or, given a
// scheme, when it matches one of the scheme's missing codes; with `kinds`
// given, only the codes whose kind is in `kinds` count (an empty set: none).

struct MissingPolicyOptions {
  /// Unset: the scheme's missing set decides; given: the kinds decide.
  std::optional<MissingKindSet> kinds{};
  bool treat_null = true;
  bool treat_nan = true;
};
[[nodiscard]] bool is_missing_value(const Value& value, const std::optional<CategoryScheme>& scheme,
                                    const MissingPolicyOptions& options = {});
/// A copy of `seq` with each value missing by policy replaced by null.
[[nodiscard]] std::vector<Value> recode_for_analysis(std::span<const Value> seq,
                                                     const std::optional<CategoryScheme>& scheme,
                                                     const MissingPolicyOptions& options = {});

struct DisplayTextOptions {
  std::string null_text{};
};
/// The scheme's text for a code (missing codes included); the plain text form
/// of any other value; `null_text` for null and NaN.
[[nodiscard]] std::string display_text(const Value& value, const std::optional<CategoryScheme>& scheme,
                                       const DisplayTextOptions& options = {});

/// True where the column is null, NaN (after a non-strict cast to Float64) or
/// one of the scheme's missing codes (by `kinds` when given). `col` names a
/// column or is an expression used as it is.
[[nodiscard]] frame::Expr frame_mask(const std::string& col, const std::optional<CategoryScheme>& scheme,
                                     const std::optional<MissingKindSet>& kinds = std::nullopt);
[[nodiscard]] frame::Expr frame_mask(const frame::Expr& col, const std::optional<CategoryScheme>& scheme,
                                     const std::optional<MissingKindSet>& kinds = std::nullopt);
/// The column with values missing by policy set to null, named `alias` (when
/// given and not empty), else the column's name, else the expression's own name.
[[nodiscard]] frame::Expr frame_to_analysis(const std::string& col, const std::optional<CategoryScheme>& scheme,
                                            const std::optional<MissingKindSet>& kinds = std::nullopt,
                                            const std::optional<std::string>& alias = std::nullopt);
[[nodiscard]] frame::Expr frame_to_analysis(const frame::Expr& col, const std::optional<CategoryScheme>& scheme,
                                            const std::optional<MissingKindSet>& kinds = std::nullopt,
                                            const std::optional<std::string>& alias = std::nullopt);
/// The column's codes replaced by their texts, as text (nulls stay null),
/// named `alias` (when given and not empty), else the column's name followed
/// by "_label", else "label".
[[nodiscard]] frame::Expr frame_to_display(const std::string& col, const std::optional<CategoryScheme>& scheme,
                                           const std::optional<std::string>& alias = std::nullopt);
[[nodiscard]] frame::Expr frame_to_display(const frame::Expr& col, const std::optional<CategoryScheme>& scheme,
                                           const std::optional<std::string>& alias = std::nullopt);

}  // namespace oru::questionnaire

namespace oru {

/// Value labels of columns: an insertion-ordered mapping from column name to
/// Label. Setting an existing name replaces its label in place.
class LabelMap {
 public:
  using Entry = std::pair<std::string, questionnaire::Label>;

  LabelMap() = default;
  LabelMap(std::initializer_list<Entry> entries);

  [[nodiscard]] const questionnaire::Label* find(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
  /// KeyError with the quoted name when absent.
  [[nodiscard]] const questionnaire::Label& at(std::string_view name) const;
  void set(const std::string& name, questionnaire::Label label);
  bool erase(std::string_view name);

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }
  /// The column names in order.
  [[nodiscard]] std::vector<std::string> keys() const;

  /// The same names with equal labels, whatever their order.
  friend bool operator==(const LabelMap& a, const LabelMap& b);

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace oru
