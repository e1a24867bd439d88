#pragma once
// Accessors of the caller's own on every Sample.
//
//   struct SmallArea {
//     explicit SmallArea(oru::Sample& s) : sample(s) {}
//     oru::Sample& sample;
//     double shrink(...) const;
//   };
//   oru::register_sample_accessor<SmallArea>("sae");
//   sample.accessor<SmallArea>("sae").shrink(...);
//
// Unlike the built-in accessors (estimation(), weighting() ...), which are
// made anew on every call, a registered accessor is built the first time a
// sample asks for it and kept by that sample for the rest of its life: two
// calls on one sample give the same object, two samples give two objects,
// and a clone or a copy of a sample builds its own.
#include <concepts>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace oru {

class Sample;

namespace detail {

/// Builds one accessor of a registered type for a sample.
using AccessorFactory = std::shared_ptr<void> (*)(Sample&);

template <class T>
std::shared_ptr<void> make_accessor(Sample& sample) {
  return std::make_shared<T>(sample);
}

/// Records `make` (building objects of `type`) under `name`, replacing an
/// earlier registration of that name. When Sample already has a member of that
/// name (a field, an operation, a built-in accessor) or an accessor was
/// registered under it before, it first writes "Warning: Accessor '<name>' is
/// already defined on Sample. Overwriting." to standard error; registration
/// goes on. ValueError for an empty name. Thread-safe.
void register_accessor(std::string name, std::type_index type, AccessorFactory make);

/// Whether `name` is a member of Sample itself (fields, operations and the
/// built-in accessors; not registered accessors).
[[nodiscard]] bool is_sample_member_name(std::string_view name) noexcept;

/// Whether an accessor is registered under `name`.
[[nodiscard]] bool is_accessor_registered(std::string_view name);

/// The accessors one sample has built, by name. A new sample starts with none;
/// copying or moving a sample gives the new sample an empty store, since the
/// kept accessors are bound to the sample they were built for.
class AccessorStore {
 public:
  AccessorStore() = default;
  AccessorStore(const AccessorStore&) noexcept {}
  AccessorStore(AccessorStore&&) noexcept {}
  // The sample assigned to keeps its identity, and so its accessors.
  AccessorStore& operator=(const AccessorStore&) noexcept { return *this; }
  AccessorStore& operator=(AccessorStore&&) noexcept { return *this; }
  ~AccessorStore() = default;

  /// The kept accessor `name` of `owner`, built now from the registration when
  /// it has none yet. KeyError when nothing is registered under `name`;
  /// TypeError when the kept or registered accessor is not of `type`. When the
  /// build throws, the exception passes on and nothing is kept.
  [[nodiscard]] std::shared_ptr<void> get_or_build(Sample& owner, std::string_view name, std::type_index type);

  /// Whether an accessor `name` has been built and kept.
  [[nodiscard]] bool contains(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    std::type_index type;
    std::shared_ptr<void> object;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace detail

/// Registers the accessor type T under `name` for every Sample, present and
/// future: `sample.accessor<T>(name)` then gives that sample's own T, built
/// from the sample on first use and kept. Registering a name again replaces
/// the type for samples that have not yet built theirs. Naming a member of
/// Sample, or a name registered before, writes the warning "Accessor '<name>'
/// is already defined on Sample. Overwriting." to standard error and goes on;
/// the built-in operations of Sample stay as they are.
template <class T>
  requires std::constructible_from<T, Sample&>
void register_sample_accessor(std::string name) {
  detail::register_accessor(std::move(name), std::type_index(typeid(T)), &detail::make_accessor<T>);
}

}  // namespace oru
