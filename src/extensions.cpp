// The registry of caller-defined sample accessors and the per-sample store of
// the accessors built from it.
#include "oru/extensions.hpp"

#include <algorithm>
#include <iterator>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/value.hpp"

#include "core/sample_internals.hpp"

namespace oru::detail {

namespace {

// `type` records what the factory builds. The object travels as `shared_ptr<void>`, so this tag is
// what lets a request for another type be refused.
struct Registration {
  std::string name;
  std::type_index type;
  AccessorFactory make;
};

// The mutex guards `entries`; hold it for reads too, as a registration on another thread may
// reallocate the vector.
struct Registry {
  std::mutex mutex;
  std::vector<Registration> entries;
};

// Built on first use, so accessors can be registered from the initialisers of other globals
// without depending on their order.
Registry& registry() {
  static Registry r;
  return r;
}

// Every name a Sample answers to by itself: its fields, class settings,
// operations and built-in accessors.
constexpr std::string_view kSampleMembers[] = {
    // fields
    "_data", "_fpc", "_design", "_labels", "_schema", "_singletons", "_internal_design", "_warnings",
    "_print_width",
    // class settings
    "_PRINT_PANEL", "_PANEL_TITLE", "_PANEL_BORDER", "PRINT_WIDTH",
    // operations
    "hash", "_init_labels_from_schema", "_calculate_fpc", "_pad_and_surround", "_fmt_tuple_names", "_fmt_ident",
    "_design_summary", "to_string", "set_print_width", "set_default_print_width", "print_width",
    "_check_for_singletons", "_schema_names", "_clean_subset", "_concatenate_cols", "_to_cols",
    "_create_concatenated_cols_from_lists", "_dedup_preserve_order", "_design_arrays_from_concat",
    "_validate_design", "_check_labels_against_df", "_check_rep_wgts_against_df", "_replace_data",
    "_remove_invalid_weight", "set_type", "set_categories", "set_na_as_level", "set_data", "update_data",
    "set_design", "update_design", "clone", "show_data", "show_records", "_hidden_columns_for_ui", "describe",
    "warn", "accessor",
    // built-in accessors
    "weighting", "wrangling", "sampling", "singleton", "estimation", "categorical", "glm",
    // properties
    "data", "design", "rep_wgts", "fpc", "labels", "n_records", "n_columns", "deff_w", "strata", "psus", "ssus",
    "schema", "warnings",
    // the constructor and the text forms
    "Sample", "repr", "render", "show", "operator<<", "operator==", "operator!=",
};

// The caller must hold the registry's mutex. The pointer leads into the vector and may dangle
// after the next registration, so copy the entry before unlocking.
const Registration* find_locked(const Registry& r, std::string_view name) {
  const auto it = std::find_if(r.entries.begin(), r.entries.end(),
                               [&](const Registration& e) { return e.name == name; });
  return it == r.entries.end() ? nullptr : &*it;
}

std::string quoted(std::string_view name) { return repr_text(name); }

}  // namespace

bool is_sample_member_name(std::string_view name) noexcept {
  return std::find(std::begin(kSampleMembers), std::end(kSampleMembers), name) != std::end(kSampleMembers);
}

bool is_accessor_registered(std::string_view name) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  return find_locked(r, name) != nullptr;
}

// Registering a name again replaces its type and factory in place, so there is one entry per name.
// Accessors a sample has already built are not touched. A name from the built-in list only draws
// the warning and is still registered.
void register_accessor(std::string name, std::type_index type, AccessorFactory make) {
  if (name.empty()) throw ValueError("Accessor name must not be empty.");
  if (make == nullptr) throw ValueError("Accessor factory must not be null.");
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const Registration& e) { return e.name == name; });
  if (it != r.entries.end() || is_sample_member_name(name)) {
    // C++ has no user-warning channel of its own; standard error is where a
    // caller sees it whether or not logging was set up.
    std::cerr << "Warning: Accessor '" << name << "' is already defined on Sample. Overwriting.\n";
  }
  if (it != r.entries.end()) {
    it->type = type;
    it->make = make;
  } else {
    r.entries.push_back(Registration{std::move(name), type, make});
  }
}

// Returns the sample's accessor of that name, building it on the first request. The store is
// searched, the registration copied, the object built and the store searched again. The two
// mutexes are never held together, so they cannot deadlock against each other.
std::shared_ptr<void> AccessorStore::get_or_build(Sample& owner, std::string_view name, std::type_index type) {
  // Reads `entries_`, so call it only with `mutex_` held. If a name was registered again with a
  // new type after this sample built its accessor, asking for the new type throws here.
  const auto kept = [&]() -> std::shared_ptr<void> {
    for (const Entry& e : entries_) {
      if (e.name != name) continue;
      if (e.type != type) {
        throw TypeError("Accessor " + quoted(name) +
                        " of this Sample was built from another type than the one asked for.");
      }
      return e.object;
    }
    return nullptr;
  };
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = kept()) return found;
  }

  std::optional<Registration> reg;
  {
    Registry& r = registry();
    const std::lock_guard<std::mutex> registry_lock(r.mutex);
    // Copies the registration, so the factory can be called after the registry is unlocked even if
    // another thread changes the entry meanwhile.
    if (const Registration* found = find_locked(r, name)) reg = *found;
  }
  if (!reg) throw KeyError("No accessor " + quoted(name) + " is registered on Sample.");
  // Tested before building, so a request for the wrong type never runs the factory or leaves an
  // entry behind.
  if (reg->type != type) {
    throw TypeError("Accessor " + quoted(name) + " is registered with another type than the one asked for.");
  }
  // Built without holding a lock: the accessor's constructor may itself ask
  // the sample for other accessors.
  std::shared_ptr<void> object = reg->make(owner);

  const std::lock_guard<std::mutex> lock(mutex_);
  // Two threads may both have built an object. The first to store wins, the other's is dropped,
  // and both callers get the same accessor; a factory can therefore run more than once per sample.
  if (auto found = kept()) return found;  // another thread finished first; its object is the kept one
  entries_.push_back(Entry{std::string(name), type, object});
  return object;
}

// Tells whether the accessor has been built for this sample; a name that is merely registered
// gives false.
bool AccessorStore::contains(std::string_view name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
}

}  // namespace oru::detail
