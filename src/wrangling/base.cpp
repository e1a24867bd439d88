// The Wrangling accessor: column keeping and removal with the design's
// protected columns, renaming and name cleaning with the design and labels
// re-keyed, and the coding, recoding and categorizing operations.
//
// Each operation builds everything it will store (table, design, internal
// design, labels) before it stores any of it, so a failure leaves the
// sample as it was.
#include "oru/core/design_changes.hpp"
#include "oru/wrangling/base.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "core/sample_internals.hpp"
#include "oru/core/constants.hpp"
#include "engine/wrangling/cleaning.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/errors.hpp"
#include "utils/argument_normalizers.hpp"
#include "wrangling/wrangling_errors.hpp"
#include "oru/core/sample.hpp"
#include "wrangling/wrangling_steps.hpp"

namespace oru {

// Defined beside the accessor, not with the sample, so that the sample's
// sources do not depend on the analysis fronts.
Wrangling Sample::wrangling() { return Wrangling(*this); }

namespace ew = engine::wrangling;

// ---------------------------------------------------------------------------
// Design re-keying

std::optional<std::string> _map_name_in_design(const std::optional<std::string>& design_field,
                                               const ew::Renames& renames) {
  // An unset field stays unset. A set field gives a set result on both returns below, which is why
  // callers that pass a plain name dereference the result without a test.
  if (!design_field) return design_field;
  // The first pair whose `from` matches decides, and its result is not looked up again. With a→b
  // and b→a the field "a" becomes "b" and stops there, so two columns can swap names in one call.
  for (const auto& [from, to] : renames)
    if (from == *design_field) return to;
  return design_field;
}

// Maps a field that may be unset, one name or a list, and keeps that shape. A list keeps its order
// and length: {region, urban} with urban→urb gives {region, urb}.
NameSpec _map_tuple_in_design(const NameSpec& design_field, const ew::Renames& renames) {
  if (design_field.is_unset()) return design_field;
  if (design_field.is_name()) return NameSpec(*_map_name_in_design(design_field.name(), renames));
  std::vector<std::string> out;
  out.reserve(design_field.items().size());
  for (const std::string& n : design_field.items()) out.push_back(*_map_name_in_design(n, renames));
  return NameSpec(std::move(out));
}

namespace {

Arg<std::string> arg_of(std::optional<std::string> v) { return Arg<std::string>::from_optional(std::move(v)); }
// An unset spec is passed on as an explicit `unset`, not as a set argument that holds an empty
// spec.
Arg<NameSpec> arg_of(NameSpec v) { return v.is_unset() ? Arg<NameSpec>(unset) : Arg<NameSpec>(std::move(v)); }

}  // namespace

// Returns a new design in which every column name has gone through `renames`; the design passed in
// is not changed. Callers rely on this to have the re-keyed design ready before they store the
// renamed table, since table and design must name the same columns.
Design _design_with_renamed_columns(const Design& design, const ew::Renames& renames) {
  if (renames.empty()) return design;
  std::optional<RepWeights> rep = design.rep_wgts();
  if (rep) {
    // The set is mapped column by column, in order, so the position of each replicate stays the
    // same.
    const std::vector<std::string> cols = rep->columns();
    std::vector<std::string> mapped;
    mapped.reserve(cols.size());
    for (const std::string& c : cols) mapped.push_back(*_map_name_in_design(c, renames));
    // The set is rebuilt only if at least one name changed. The count passed along is the length
    // of the mapped list, which equals the old one because each column maps to exactly one name.
    if (mapped != cols) rep = rep->clone(mapped, static_cast<std::int64_t>(mapped.size()));
  }
  DesignChanges ch;
  ch.row_index = arg_of(_map_name_in_design(design.row_index(), renames));
  ch.stratum = arg_of(_map_tuple_in_design(design.stratum(), renames));
  ch.wgt = arg_of(_map_name_in_design(design.wgt(), renames));
  ch.prob = arg_of(_map_name_in_design(design.prob(), renames));
  ch.hit = arg_of(_map_name_in_design(design.hit(), renames));
  ch.mos = arg_of(_map_name_in_design(design.mos(), renames));
  ch.psu = arg_of(_map_tuple_in_design(design.psu(), renames));
  ch.ssu = arg_of(_map_tuple_in_design(design.ssu(), renames));
  ch.pop_size = arg_of(_map_name_in_design(design.pop_size(), renames));
  ch.rep_wgts = Arg<RepWeights>::from_optional(rep);
  return design.update(ch);
}

namespace wrangling_detail {

// Turns the exception now being handled into a MethodError with a title and code. Call it only
// from inside a catch block: the bare `throw` below raises the active exception again to read its
// text, and with no active exception it would end the program.
[[noreturn]] void rethrow_wrapped(std::string title, std::string code, std::string where,
                                  std::optional<std::string> hint) {
  std::string detail;
  try {
    throw;
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
    // Something thrown that does not derive from std::exception has no what() to read, so a fixed
    // text stands in.
    detail = "unknown failure";
  }
  ErrorOptions o;
  o.code = std::move(code);
  o.where = std::move(where);
  o.hint = std::move(hint);
  // Both inner handlers have ended here, so the current exception is again the one the caller
  // caught. It is kept as the cause, and its type and data are not lost behind the new error.
  o.cause = std::current_exception();
  throw MethodError(std::move(title), std::move(detail), std::move(o));
}

// Builds the error and returns it instead of throwing, so call sites write `throw refusal(...)`
// and it is plain there that control leaves. Unlike rethrow_wrapped it sets no cause, because it
// reports a broken rule and not a caught failure.
MethodError refusal(std::string title, std::string detail, std::string code, std::string where,
                    std::optional<std::string> hint) {
  ErrorOptions o;
  o.code = std::move(code);
  o.where = std::move(where);
  o.hint = std::move(hint);
  return MethodError(std::move(title), std::move(detail), std::move(o));
}

}  // namespace wrangling_detail

using wrangling_detail::refusal;

// ---------------------------------------------------------------------------
// Protected columns and the design clean-up

namespace {

// The separator goes before each name but the first, so {a, b} gives "a, b", one name gives just
// itself and an empty list gives empty text.
std::string join(const std::vector<std::string>& names, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

// Lists the internal design's key columns that are set, in the order stratum, psu, ssu, so the
// result has zero to three names. They are not checked against the table; callers that need
// existing columns test that themselves.
std::vector<std::string> internal_key_columns(const InternalDesign& internal) {
  std::vector<std::string> out;
  for (const auto* key : {&internal.stratum, &internal.psu, &internal.ssu})
    if (*key) out.push_back(**key);
  return out;
}

// Holds the two halves of the design together, so that both are cleaned against the same set of
// columns and can be stored one right after the other.
struct CleanedDesign {
  Design design;
  InternalDesign internal;
};

// The design and internal design without references to columns outside `present`.
CleanedDesign cleaned_design(const Design& d, const InternalDesign& internal,
                             const std::unordered_set<std::string>& present) {
  auto keep_name = [&](const std::optional<std::string>& n) -> std::optional<std::string> {
    if (n && present.count(*n)) return n;
    return std::nullopt;
  };
  // A list keeps its surviving names in order and becomes unset once none survive. Without urban,
  // {region, urban} becomes the one-item list {region}; without both it becomes unset, not an
  // empty list.
  auto keep_tuple = [&](const NameSpec& spec) -> NameSpec {
    if (spec.is_unset()) return spec;
    if (spec.is_name()) return present.count(spec.name()) ? spec : NameSpec();
    std::vector<std::string> kept;
    for (const std::string& n : spec.items())
      if (present.count(n)) kept.push_back(n);
    return kept.empty() ? NameSpec() : NameSpec(std::move(kept));
  };
  DesignChanges ch;
  ch.row_index = arg_of(keep_name(d.row_index()));
  ch.wgt = arg_of(keep_name(d.wgt()));
  ch.prob = arg_of(keep_name(d.prob()));
  ch.hit = arg_of(keep_name(d.hit()));
  ch.mos = arg_of(keep_name(d.mos()));
  ch.pop_size = arg_of(keep_name(d.pop_size()));
  ch.stratum = arg_of(keep_tuple(d.stratum()));
  ch.psu = arg_of(keep_tuple(d.psu()));
  ch.ssu = arg_of(keep_tuple(d.ssu()));
  // The replicate set is cleared only when none of its columns is present. A removal that would
  // split the set is refused in _commit_columns before this function runs, so no attempt is made
  // here to shorten it.
  if (d.rep_wgts()) {
    const std::vector<std::string> rep = d.rep_wgts()->columns();
    const bool none_left = std::none_of(rep.begin(), rep.end(), [&](const std::string& c) { return present.count(c); });
    if (none_left) ch.rep_wgts = unset;
  }
  // The internal design is copied first and its keys are then reset in the copy, so the caller's
  // object keeps its values.
  CleanedDesign out{d.update(ch), internal};
  for (auto* key : {&out.internal.stratum, &out.internal.psu, &out.internal.ssu})
    if (*key && !present.count(**key)) key->reset();
  return out;
}

// The set serves quick membership tests and has no useful order. Lists that end up in messages are
// therefore built from vectors.
std::unordered_set<std::string> column_set(const frame::DataFrame& df) {
  const std::vector<std::string> cols = df.columns();
  return {cols.begin(), cols.end()};
}

// Each form of the argument is handed to the normalizer as its own kind: nothing given as an empty
// optional, a single name as text, and several names as a list.
std::vector<std::string> columns_list(const frame::DataFrame& data, const ColumnsArg& columns) {
  if (columns.is_unset()) return _normalize_columns_arg(data, std::optional<std::vector<std::string>>());
  if (columns.is_name()) return _normalize_columns_arg(data, std::string_view(columns.names().front()));
  return _normalize_columns_arg(data, std::optional<std::vector<std::string>>(columns.names()));
}

}  // namespace

// Gathers the columns that the design and the internal design refer to. remove_columns and
// keep_columns both use this set to decide what needs `force`. A column with two roles, say
// stratum and psu, appears once in the result.
std::set<std::string> Wrangling::_required_columns() const {
  const Design& d = detail::internals(_sample)._design();
  std::vector<std::string> names;
  auto add = [&](const std::vector<std::string>& more) { names.insert(names.end(), more.begin(), more.end()); };
  auto add_one = [&](const std::optional<std::string>& n) {
    if (n) names.push_back(*n);
  };
  add_one(d.row_index());
  add(d.stratum().names());
  add(d.psu().names());
  add(d.ssu().names());
  add_one(d.wgt());
  add_one(d.prob());
  add_one(d.hit());
  add_one(d.mos());
  add_one(d.pop_size());
  if (d.rep_wgts()) add(d.rep_wgts()->columns());
  add(internal_key_columns(detail::internals(_sample)._internal_design()));
  // Names that the table does not have are left out, so a design reference to an absent column
  // cannot block a removal.
  std::set<std::string> out;
  const frame::DataFrame& data = detail::internals(_sample)._data();
  for (const std::string& n : names)
    if (data.has_column(n)) out.insert(n);
  return out;
}

// Cleans the design against the table as it is stored now. Both halves are computed before the
// first is stored, so a failure while cleaning changes nothing.
void Wrangling::_auto_clean_design() {
  CleanedDesign c = cleaned_design(detail::internals(_sample)._design(), detail::internals(_sample)._internal_design(),
                                   column_set(detail::internals(_sample)._data()));
  detail::internals(_sample)._set_design(std::move(c.design));
  detail::internals(_sample)._set_internal_design(std::move(c.internal));
}

// The shared last step of remove_columns and keep_columns. `dropped_protected` names the design
// columns that go away with the new table; when it is empty the design is neither checked nor
// rewritten.
Sample& Wrangling::_commit_columns(frame::DataFrame data, const std::vector<std::string>& dropped_protected,
                                   std::string_view where) {
  std::optional<CleanedDesign> cleaned;
  if (!dropped_protected.empty()) {
    // Taken from the new table, not from the stored one, which still has the columns about to go.
    const std::unordered_set<std::string> present = column_set(data);
    // Part of a replicate set cannot be described, and would give wrong variances.
    if (const auto& rw = detail::internals(_sample)._design().rep_wgts()) {
      // With replicate columns r1, r2 and r3, dropping r1 gives one in `going` and `left` = 2,
      // which is refused even under `force`. Dropping all three gives `left` = 0 and passes, and
      // cleaned_design then clears the set. A column that was absent before this call counts on
      // neither side.
      std::vector<std::string> going;
      std::size_t left = 0;
      for (const std::string& c : rw->columns()) {
        if (present.count(c)) {
          ++left;
        } else if (std::find(dropped_protected.begin(), dropped_protected.end(), c) != dropped_protected.end()) {
          going.push_back(c);
        }
      }
      if (!going.empty() && left > 0) {
        throw refusal("Cannot remove part of the replicate weights", join(going), "PARTIAL_REP_WEIGHTS",
                      std::string(where), "Keep or remove all replicate-weight columns together.");
      }
    }
    cleaned =
        cleaned_design(detail::internals(_sample)._design(), detail::internals(_sample)._internal_design(), present);
  }
  // All checks and the cleaning are done by now. The table must not be moved earlier, because
  // `present` is read from it.
  detail::internals(_sample)._set_data(std::move(data));
  if (cleaned) {
    detail::internals(_sample)._set_design(std::move(cleaned->design));
    detail::internals(_sample)._set_internal_design(std::move(cleaned->internal));
  }
  return _sample;
}

// Columns used by the design are refused unless `force` is set. With `force` they are still
// collected in `blocked`, because _commit_columns needs that list to know that the design must be
// cleaned.
Sample& Wrangling::remove_columns(const ColumnsArg& columns, const KeepColumnsOptions& options) {
  const std::vector<std::string> cols = columns_list(detail::internals(_sample)._data(), columns);
  const std::set<std::string> protected_cols = _required_columns();
  std::vector<std::string> blocked;
  for (const std::string& c : cols)
    if (protected_cols.count(c)) blocked.push_back(c);
  if (!blocked.empty() && !options.force) {
    throw refusal("Cannot remove design-referenced columns", join(blocked), "DROP_PROTECTED_COLUMNS",
                  "wrangling.remove_columns", "Pass force=True to drop them and automatically clean the design.");
  }
  // The reduced table is a separate object; the sample keeps its old one until _commit_columns has
  // made its own checks.
  frame::DataFrame data = detail::internals(_sample)._data().drop(cols);
  return _commit_columns(std::move(data), blocked, "wrangling.remove_columns");
}

// The counterpart of remove_columns: the caller names what stays, so the protected columns at risk
// are those missing from that list.
Sample& Wrangling::keep_columns(const ColumnsArg& columns, const KeepColumnsOptions& options) {
  const std::vector<std::string> cols = columns_list(detail::internals(_sample)._data(), columns);
  // A name that is no column is the cause to report (as the selection would),
  // before any talk of the design's columns that keeping the others would drop.
  for (const std::string& c : cols)
    if (!detail::internals(_sample)._data().has_column(c)) throw frame::ColumnNotFound(c);
  const std::set<std::string> protected_cols = _required_columns();
  // Used for lookups only; the selection below works from `cols`.
  const std::unordered_set<std::string> kept(cols.begin(), cols.end());
  // Listed in table order, so the message reads the same on every run.
  std::vector<std::string> to_drop;
  for (const std::string& c : detail::internals(_sample)._data().columns())
    if (protected_cols.count(c) && !kept.count(c)) to_drop.push_back(c);
  if (!to_drop.empty() && !options.force) {
    throw refusal("Keeping these columns would remove design-referenced columns", join(to_drop),
                  "KEEP_DROPS_PROTECTED", "wrangling.keep_columns",
                  "Pass force=True to proceed; the design will be cleaned automatically.");
  }
  frame::DataFrame data = detail::internals(_sample)._data().select(cols);
  return _commit_columns(std::move(data), to_drop, "wrangling.keep_columns");
}

// ---------------------------------------------------------------------------
// Renaming and name cleaning

namespace {

// Built once, on the first call, and shared afterwards. Sorting gives the error text in
// rename_columns a fixed order.
const std::vector<std::string>& reserved_names_sorted() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v{std::string(ORU_ROW_INDEX), std::string(ORU_WEIGHT), std::string(ORU_PROB),
                               std::string(ORU_HIT)};
    std::sort(v.begin(), v.end());
    return v;
  }();
  return names;
}

}  // namespace

// Refuses forbidden names first, then builds the renamed table, labels and design from the stored
// state, and stores the three at the end. An empty list of renames returns before any of this.
Sample& Wrangling::rename_columns(const ew::Renames& renames) {
  if (renames.empty()) return _sample;
  static constexpr std::string_view where = "wrangling.rename_columns";
  const std::vector<std::string>& reserved = reserved_names_sorted();
  auto is_reserved = [&](const std::string& n) { return std::find(reserved.begin(), reserved.end(), n) != reserved.end(); };
  // Both ends of a pair are checked: a reserved column may not lose its name, and no other column
  // may take a reserved one.
  for (const auto& [from, to] : renames) {
    if (is_reserved(from) || is_reserved(to)) {
      throw refusal("Reserved column names cannot be renamed", "Forbidden: " + repr_list(reserved),
                    "RENAME_FORBIDDEN", std::string(where), std::nullopt);
    }
  }
  // Replicate-weight and hidden key columns are named by the design itself:
  // they keep their names like the reserved ones.
  std::vector<std::string> fixed = internal_key_columns(detail::internals(_sample)._internal_design());
  if (const auto& rw = detail::internals(_sample)._design().rep_wgts()) {
    const std::vector<std::string> rep = rw->columns();
    fixed.insert(fixed.end(), rep.begin(), rep.end());
  }
  // Only the `from` side is compared with the fixed names. Giving another column a name that is
  // already in use is left to the rename step below.
  std::vector<std::string> offending;
  for (const auto& [from, to] : renames)
    if (std::find(fixed.begin(), fixed.end(), from) != fixed.end()) offending.push_back(from);
  if (!offending.empty()) {
    // Sorting has to come before std::unique, which removes only neighbouring repeats. The message
    // then names each column once, in a fixed order.
    std::sort(offending.begin(), offending.end());
    offending.erase(std::unique(offending.begin(), offending.end()), offending.end());
    throw refusal("Reserved column names cannot be renamed", "Forbidden: " + repr_list(offending),
                  "RENAME_FORBIDDEN", std::string(where), std::nullopt);
  }

  frame::DataFrame data;
  // The order of the handlers matters. DuplicateColumn comes before ValueError and KeyError, so a
  // name clash is wrapped as RENAME_FAILED even if it derives from one of them. Other errors of
  // those two types pass through unchanged, and whatever remains is wrapped.
  try {
    data = ew::_rename(detail::internals(_sample)._data(), renames);
  } catch (const frame::DuplicateColumn&) {
    wrangling_detail::rethrow_wrapped("Rename failed", "RENAME_FAILED", std::string(where), std::nullopt);
  } catch (const ValueError&) {
    throw;
  } catch (const KeyError&) {
    throw;
  } catch (...) {
    wrangling_detail::rethrow_wrapped("Rename failed", "RENAME_FAILED", std::string(where), std::nullopt);
  }
  // Labels and design are keyed by column name, so both must follow the same renames as the table,
  // or they would refer to names that no longer exist.
  std::optional<LabelMap> labels = ew::_update_label_keys(detail::internals(_sample)._labels(), renames);
  Design design = _design_with_renamed_columns(detail::internals(_sample)._design(), renames);
  detail::internals(_sample)._set_data(std::move(data));
  detail::internals(_sample)._set_labels(std::move(labels));
  detail::internals(_sample)._set_design(std::move(design));
  return _sample;
}

// Works out new names from the cleaning options and carries them over to labels and design, as
// rename_columns does. The names put in `keep` are excluded from cleaning.
Sample& Wrangling::clean_names(bool minimal, std::optional<std::string> remove, CaseStyle case_style,
                               LetterCase letter_case) {
  ew::CleanNamesOptions options{minimal, std::move(remove), case_style, letter_case, {}};
  // The row index and the hidden key columns are the library's own: their
  // names stay, and count as taken.
  const frame::DataFrame& current = detail::internals(_sample)._data();
  for (const std::string& n : internal_key_columns(detail::internals(_sample)._internal_design()))
    if (current.has_column(n)) options.keep.push_back(n);
  if (current.has_column(ORU_ROW_INDEX)) options.keep.emplace_back(ORU_ROW_INDEX);
  // The design may use a row index with a name of its own, so it is added as well. If it is the
  // reserved name, `keep` holds that name twice.
  if (const auto& ri = detail::internals(_sample)._design().row_index(); ri && current.has_column(*ri))
    options.keep.push_back(*ri);

  ew::CleanNamesResult result = ew::_clean_names(current, options);
  // With no name changed, the table, labels and design are left alone.
  if (result.renames.empty()) return _sample;
  std::optional<LabelMap> labels = ew::_update_label_keys(detail::internals(_sample)._labels(), result.renames);
  // The design is mapped with the renames that the cleaning reported, so replicate-weight columns
  // changed by it are followed too.
  Design design = _design_with_renamed_columns(detail::internals(_sample)._design(), result.renames);
  detail::internals(_sample)._set_data(std::move(result.data));
  detail::internals(_sample)._set_labels(std::move(labels));
  detail::internals(_sample)._set_design(std::move(design));
  return _sample;
}

// ---------------------------------------------------------------------------
// Coding, recoding and categorizing

Sample& Wrangling::_with_data(frame::DataFrame data) {
  // Coding and recoding may rewrite a stratum or unit column in place.
  detail::internals(_sample)._set_data(detail::internals(_sample)._with_current_keys(std::move(data)));
  return _sample;
}

// Without bounds the sample is returned untouched. Otherwise the coded table goes through
// _with_data, like the results of the other coding methods, so that the keys are brought up to
// date before it is stored.
Sample& Wrangling::top_code(const ew::CodeBounds& top_codes, const ew::CodeOptions& options) {
  if (top_codes.empty()) return _sample;
  return _with_data(ew::_top_code(detail::internals(_sample)._data(), top_codes, options));
}

Sample& Wrangling::bottom_code(const ew::CodeBounds& bottom_codes, const ew::CodeOptions& options) {
  if (bottom_codes.empty()) return _sample;
  return _with_data(ew::_bottom_code(detail::internals(_sample)._data(), bottom_codes, options));
}

Sample& Wrangling::bottom_and_top_code(const ew::CodeBounds& bottom_and_top_codes, const ew::CodeOptions& options) {
  if (bottom_and_top_codes.empty()) return _sample;
  return _with_data(ew::_bottom_and_top_code(detail::internals(_sample)._data(), bottom_and_top_codes, options));
}

// Collects the call's options into one argument object. When no columns are given, `args.cols`
// keeps its default, and the recoding step decides what that means.
Sample& Wrangling::recode(const ColumnsArg& cols, const ew::Recodes& recodes, const ew::CodeOptions& options) {
  ew::RecodeArgs args;
  if (!cols.is_unset()) args.cols = cols.names();
  args.recodes = recodes;
  args.replace = options.replace;
  args.into = options.into;
  return _with_data(ew::_recode(detail::internals(_sample)._data(), args));
}

// `bins` and `labels` are optional and are passed on as given, without a check of their lengths
// here. An error in the categorizing step comes before _with_data, so the sample is not changed.
Sample& Wrangling::categorize(const std::string& col, std::optional<std::vector<Value>> bins,
                              std::optional<std::vector<Value>> labels, const CategorizeOptions& options) {
  ew::CategorizeArgs args;
  args.varname = col;
  args.bins = std::move(bins);
  args.labels = std::move(labels);
  args.right = options.right;
  args.replace = options.replace;
  args.into = options.into;
  return _with_data(ew::_categorize(detail::internals(_sample)._data(), args));
}

}  // namespace oru
