#pragma once
// The rendering functions every printable result uses: the print-width
// resolver, the panel switch and the theme's styles, themed panels and
// tables, rendering into text, and indentation of plain text.
//
// Result types plug in through small, optional members (all detected at
// compile time; a type that has none of them simply has no such source):
//
//   std::optional<int> print_width() const;   the object's own width
//   static PrintWidthSetting PRINT_WIDTH;     the type's class-wide width
//                                             (found in base classes too)
//   StyleOverrides style_overrides() const;   border/header/title overrides
//   std::size_t size() const;                 a collection: when empty it
//                                             counts as no owner in resolve_width
//   console::Renderable render() const;       the drawing (render_styled_to_str)
//   std::string to_string() const;            the text form (fallback)
//   std::string repr() const;                 the short representation
//
// A per-type "module" width, the counterpart of a module-level setting, is
// held by set_module_print_width<T>().
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "oru/core/constants.hpp"
#include "oru/ui/console.hpp"
#include "oru/value.hpp"

namespace oru::ui::printing {

// ---------------------------------------------------------------------------
// Print width
// ---------------------------------------------------------------------------

/// A class-wide print width (a result type's PRINT_WIDTH): unset or an
/// integer. Reads and writes are atomic. It stores what it is given; the
/// resolver passes over anything that is not above 20, and the setters of the
/// result types validate (see check_print_width).
class PrintWidthSetting {
 public:
  constexpr PrintWidthSetting() noexcept = default;
  PrintWidthSetting(const PrintWidthSetting&) = delete;
  PrintWidthSetting& operator=(const PrintWidthSetting&) = delete;

  [[nodiscard]] std::optional<int> get() const noexcept {
    const std::int64_t v = value_.load(std::memory_order_relaxed);
    if (v == kUnset) return std::nullopt;
    return static_cast<int>(v);
  }
  void set(std::optional<int> width) noexcept {
    value_.store(width ? *width : kUnset, std::memory_order_relaxed);
  }

 private:
  static constexpr std::int64_t kUnset = INT64_MIN;
  std::atomic<std::int64_t> value_{kUnset};
};

/// Returns `width` when it is unset or above 20; otherwise throws
/// oru::ValueError "print width must be > 20 characters.". For the width
/// setters of the printable results.
std::optional<int> check_print_width(std::optional<int> width);

/// The object's own width: `obj.print_width()`.
template <class T>
concept HasOwnPrintWidth = requires(const T& obj) {
  { obj.print_width() } -> std::convertible_to<std::optional<int>>;
};
/// The type's class-wide width: `T::PRINT_WIDTH.get()`.
template <class T>
concept HasClassPrintWidth = requires {
  { T::PRINT_WIDTH.get() } -> std::convertible_to<std::optional<int>>;
};
/// A collection that reports its length.
template <class T>
concept ReportsLength = requires(const T& obj) {
  { obj.size() } -> std::convertible_to<std::size_t>;
};

namespace detail {
/// Converts one setting to an integer, or gives nothing; never fails. An
/// integer stays; a flag gives 1 or 0; a finite real is truncated toward zero;
/// a text is read as a whole decimal integer (blanks around it, one sign and
/// single underscores between digits allowed: " +1_000 "). Anything else, and
/// any value outside the range of int, gives nothing.
std::optional<std::int64_t> as_int(const Value& x) noexcept;

/// The width a print-width setter stores for `width`: unset for null, else
/// the value converted by as_int. TypeError "<prefix> must be int or
/// None; got …" when it cannot be converted, ValueError "<prefix> must be >
/// 20 characters." below 21.
std::optional<int> checked_print_width(const Value& width, std::string_view prefix);

/// What the resolver reads of one object.
struct WidthSources {
  std::optional<int> own{};
  std::optional<int> class_width{};
  const std::type_info* type = nullptr;
};

std::optional<Value> module_print_width(const std::type_info& type);
void set_module_print_width(const std::type_info& type, Value width);

/// The resolution once the object is chosen (nullopt: no object).
int resolve_width(const std::optional<WidthSources>& obj, int default_);

template <class T>
std::optional<WidthSources> sources_of(const T& obj, bool length_test) {
  if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return std::nullopt;
  } else if constexpr (std::is_pointer_v<T>) {
    if (obj == nullptr) return std::nullopt;
    return sources_of(*obj, length_test);
  } else {
    static_assert(HasClassPrintWidth<T> || !requires { T::PRINT_WIDTH; },
                  "a result's PRINT_WIDTH must be a PrintWidthSetting (or offer get() -> std::optional<int>)");
    if constexpr (ReportsLength<T>) {
      if (length_test && obj.size() == 0) return std::nullopt;
    }
    WidthSources s;
    if constexpr (HasOwnPrintWidth<T>) s.own = obj.print_width();
    if constexpr (HasClassPrintWidth<T>) s.class_width = T::PRINT_WIDTH.get();
    s.type = &typeid(obj);
    return s;
  }
}
}  // namespace detail

/// Sets the print width "of the module that defines T": a process-wide value
/// per result type, read by resolve_width after the object's and the class's
/// widths. It may be any value; the resolver converts it as detail::as_int
/// says (the text "100" gives 100, 99.9 gives 99). A null Value removes it.
/// Thread-safe.
template <class T>
void set_module_print_width(Value width) {
  detail::set_module_print_width(typeid(T), std::move(width));
}
/// The per-type setting of set_module_print_width; nullopt when none is set.
template <class T>
[[nodiscard]] std::optional<Value> module_print_width() {
  return detail::module_print_width(typeid(T));
}

/// The print width, without an object: the environment variable
/// ORU_PRINT_WIDTH when it holds an integer above 20, else `default_`.
[[nodiscard]] inline int resolve_width(int default_ = ORU_DEFAULT_PRINT_WIDTH) {
  return detail::resolve_width(std::nullopt, default_);
}

/// The print width of a result, first match wins: its own width, its type's
/// PRINT_WIDTH, its type's module setting, the environment variable
/// ORU_PRINT_WIDTH (read afresh), and last `default_`. Only integers above 20
/// count; `default_` comes back unchanged. The terminal is never consulted.
/// `owner` may be a pointer; a null pointer, nullptr, or an empty collection
/// counts as no object.
template <class Owner>
[[nodiscard]] int resolve_width(const Owner& owner, int default_ = ORU_DEFAULT_PRINT_WIDTH) {
  return detail::resolve_width(detail::sources_of(owner, true), default_);
}

/// The same, resolving for `obj` when `owner` counts as no object.
template <class Owner, class Obj>
[[nodiscard]] int resolve_width(const Owner& owner, int default_, const Obj& obj) {
  auto sources = detail::sources_of(owner, true);
  if (!sources) sources = detail::sources_of(obj, false);
  return detail::resolve_width(sources, default_);
}

// ---------------------------------------------------------------------------
// Styles and the panel switch
// ---------------------------------------------------------------------------

/// The three styles of a result's drawing, each a style text.
struct Styles {
  std::string border{};
  std::string header{};
  std::string title{};

  friend bool operator==(const Styles&, const Styles&) = default;
};

/// A result's own style texts; an empty text overrides nothing.
struct StyleOverrides {
  std::string panel_border{};
  std::string header_style{};
  std::string title_style{};

  friend bool operator==(const StyleOverrides&, const StyleOverrides&) = default;
};

/// A result that carries its own style texts.
template <class T>
concept HasStyleOverrides = requires(const T& obj) {
  { obj.style_overrides() } -> std::convertible_to<StyleOverrides>;
};

/// Explicit choices for styles(); an empty text counts as not given.
struct StyleOptions {
  /// "panel", "error", "estimate", "ttest", "sample" or "size"; compared
  /// exactly, any other kind is "panel". Ignored when a feature key is given.
  std::string kind{};
  std::string title{};
  std::string border{};
  std::string header{};
};

namespace detail {
Styles styles_for(std::string_view kind, const StyleOverrides* overrides, const StyleOptions& options);
}

/// Styles without an object: the theme's row for `options.kind`; explicit
/// border, header and title win.
[[nodiscard]] Styles styles(const StyleOptions& options = {});
/// Styles for a feature key: the kind comes from the key, `options.kind` is ignored.
[[nodiscard]] Styles styles(std::string_view feature_key, const StyleOptions& options = {});
/// No object (nor key): the same as styles(options).
[[nodiscard]] inline Styles styles(std::nullptr_t, const StyleOptions& options = {}) { return styles(options); }
/// Styles for a result: the kind's theme styles, then the result's overrides
/// (when it has any), then the explicit options.
template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, StyleOptions>)
[[nodiscard]] Styles styles(const T& obj, const StyleOptions& options = {}) {
  if constexpr (std::is_same_v<T, StyleOverrides>) {
    return detail::styles_for(options.kind, &obj, options);
  } else if constexpr (HasStyleOverrides<T>) {
    const StyleOverrides overrides = obj.style_overrides();
    return detail::styles_for(options.kind, &overrides, options);
  } else {
    return detail::styles_for(options.kind, nullptr, options);
  }
}

/// Whether results are drawn inside panels: false only when ORU_PRINT_PANEL,
/// lower-cased and not trimmed, is "0", "false", "off" or "no". Read afresh.
[[nodiscard]] bool panel_enabled();
/// The same; the feature key (or object) makes no difference.
template <class T>
[[nodiscard]] bool panel_enabled(const T& /*feature_key*/) {
  return panel_enabled();
}

// ---------------------------------------------------------------------------
// Panels, tables, rendering to text, padding
// ---------------------------------------------------------------------------

namespace detail {
console::Panel panel_with_border(std::vector<console::Renderable> children, console::Text title,
                                 std::string_view border);
}

/// A titled panel around `children` (one group, in order), its border from
/// styles() for `kind`, inner margin (0, 1), not stretched to the full width.
/// `title` may hold console markup ("[bold]Mean[/bold]").
[[nodiscard]] console::Panel make_panel(std::vector<console::Renderable> children, std::string_view title,
                                        std::string_view kind = "panel");
/// No object: the same as make_panel(children, title, kind).
[[nodiscard]] inline console::Panel make_panel(std::vector<console::Renderable> children, std::string_view title,
                                               std::nullptr_t, std::string_view kind = "panel") {
  return make_panel(std::move(children), title, kind);
}
/// The same, with the border of a result's overrides.
template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view>)
[[nodiscard]] console::Panel make_panel(std::vector<console::Renderable> children, std::string_view title,
                                        const T& obj, std::string_view kind = "panel") {
  const Styles s = styles(obj, StyleOptions{.kind = std::string(kind), .title = {}, .border = {}, .header = {}});
  return detail::panel_with_border(std::move(children), console::Text::from_markup(title), s.border);
}

struct MakeTableOptions {
  /// Header texts of the numeric columns: right-justified, never wrapped.
  std::vector<std::string> numeric{};
  std::string kind = "panel";
  /// "rounded" (any other value too), "header_only" or "minimal_head"; exact.
  std::string variant = "rounded";
};

namespace detail {
console::Table table_with_header_style(const std::vector<std::string>& header_names,
                                       const MakeTableOptions& options, std::string_view header_style);
}

/// A themed table with one column per header text and no rows.
[[nodiscard]] console::Table make_table(const std::vector<std::string>& header_names,
                                        const MakeTableOptions& options = {});
/// The same, with the header style of a result's overrides.
template <class T>
  requires(!std::is_same_v<T, MakeTableOptions>)
[[nodiscard]] console::Table make_table(const std::vector<std::string>& header_names, const T& obj,
                                        const MakeTableOptions& options = {}) {
  const Styles s = styles(obj, StyleOptions{.kind = options.kind, .title = {}, .border = {}, .header = {}});
  return detail::table_with_header_style(header_names, options, s.header);
}

namespace detail {
/// The styled drawing at `width`, trailing CR/LF removed; nullopt on failure.
std::optional<std::string> try_render_styled(const console::Renderable& renderable, int width,
                                             bool soft_wrap) noexcept;
/// The plain text form of a renderable: a text's content, else its unstyled
/// drawing at the default print width, else the empty text; trailing CR/LF
/// removed.
std::string plain_text_of(const console::Renderable& renderable) noexcept;

/// Marks the current thread as inside a rendering fallback, so that a
/// fallback that renders again (a text form made by render_styled_to_str)
/// and fails once more ends in the short representation instead of recursing.
class FallbackGuard {
 public:
  FallbackGuard() noexcept;
  ~FallbackGuard();
  FallbackGuard(const FallbackGuard&) = delete;
  FallbackGuard& operator=(const FallbackGuard&) = delete;
  [[nodiscard]] static bool active() noexcept;
};

template <class T>
std::string short_form(const T& obj) noexcept {
  try {
    if constexpr (requires { { obj.repr() } -> std::convertible_to<std::string>; }) {
      return obj.repr();
    } else {
      return {};
    }
  } catch (const std::exception&) {
    return {};
  }
}

template <class T>
std::string text_fallback(const T& obj) noexcept {
  if (FallbackGuard::active()) return short_form(obj);
  const FallbackGuard guard;
  try {
    if constexpr (requires { { obj.to_string() } -> std::convertible_to<std::string>; }) {
      return obj.to_string();
    } else {
      return short_form(obj);
    }
  } catch (const std::exception&) {
    return short_form(obj);
  }
}

template <class T>
std::string render_or_fallback(const T& obj, int width, bool soft_wrap) noexcept {
  try {
    if (auto text = try_render_styled(console::Renderable(obj.render()), width, soft_wrap)) return *std::move(text);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the fallback below is the answer
  }
  return text_fallback(obj);
}
}  // namespace detail

/// Draws a renderable into text at `width`, with terminal styling (ANSI),
/// lines broken at the width, every trailing CR and LF removed (trailing
/// blanks stay). Never fails: on any failure it gives the plain text form.
[[nodiscard]] std::string render_styled_to_str(const console::Renderable& renderable, int width) noexcept;
/// The same for a result: on failure its text form (to_string()), and when
/// that text form itself comes back here and fails, its short representation.
template <console::HasRender T>
  requires(!std::is_convertible_v<const T&, console::Renderable>)
[[nodiscard]] std::string render_styled_to_str(const T& obj, int width) noexcept {
  return detail::render_or_fallback(obj, width, false);
}

struct PadOptions {
  int indent = 2;
  bool surround = false;
};

/// Indents a block of text: nothing gives the empty text; otherwise trailing
/// line feeds are removed, and with indent > 0 every line (empty ones too) is
/// led by `indent` blanks and the lines are joined by line feeds; surround
/// adds one line feed before and one after.
[[nodiscard]] std::string pad(std::optional<std::string_view> text, const PadOptions& options = {});

}  // namespace oru::ui::printing
