/*
 * Chooses widths and styles for printed output, builds panels and tables from them, and renders
 * the result to strings. A width comes from the object, its class, a setting stored per C++ type
 * or the environment, in that order, with a default last. A style starts from the active theme and
 * may then be replaced by overrides and call options. Rendering tries the styled path first and
 * falls back to plain text. The per-type widths are shared between threads under a mutex, while
 * the fallback counter is separate for each thread.
 */
#include "oru/ui/printing.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <typeindex>

#include "oru/exceptions.hpp"
#include "oru/ui/theme.hpp"
#include "ui/text_settings.hpp"

namespace oru::ui::printing {

namespace {

// The smallest width accepted, which the error messages express as "> 20".
constexpr int kMinWidth = 21;

bool valid_width(std::optional<std::int64_t> w) noexcept { return w && *w >= kMinWidth; }

struct ModuleWidths {
  // Guards the map; hold it for each lookup or change.
  std::mutex mutex;
  std::map<std::type_index, Value> widths;
};

ModuleWidths& module_widths() {
  // Built on first use, so the registry is ready even for callers that run during static
  // initialisation.
  static ModuleWidths state;
  return state;
}

// A depth rather than a flag, so that leaving an inner FallbackGuard does not end the outer one.
// Each thread counts for itself.
thread_local int fallback_depth = 0;

}  // namespace

std::optional<int> check_print_width(std::optional<int> width) {
  // An absent width passes through unchanged, and just a present one is range-checked.
  if (width && *width < kMinWidth) throw ValueError("print width must be > 20 characters.");
  return width;
}

// ---- print width -----------------------------------------------------------

namespace detail {

// Converts booleans, integers, finite reals and integer text to a value that fits in int; anything
// else gives nullopt. Reals lose their fraction towards zero, so 80.9 becomes 80.
std::optional<std::int64_t> as_int(const Value& x) noexcept {
  constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<int>::min());
  constexpr auto hi = static_cast<std::int64_t>(std::numeric_limits<int>::max());
  switch (x.kind()) {
    case Value::Kind::Bool:
    case Value::Kind::Int: {
      const std::int64_t v = x.as_int();
      if (v < lo || v > hi) return std::nullopt;
      return v;
    }
    case Value::Kind::Real: {
      const double d = x.as_real();
      if (!std::isfinite(d)) return std::nullopt;
      const double t = std::trunc(d);
      // The range test has to come before the cast, because converting an out-of-range double to
      // an integer is undefined.
      if (t < static_cast<double>(lo) || t > static_cast<double>(hi)) return std::nullopt;
      return static_cast<std::int64_t>(t);
    }
    case Value::Kind::Text: {
      const std::optional<std::int64_t> v = internal::parse_int_text(x.as_text());
      if (!v || *v < lo || *v > hi) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;
  }
}

// Null means that no width is set. The prefix names the setting in the error text.
std::optional<int> checked_print_width(const Value& width, std::string_view prefix) {
  if (width.is_null()) return std::nullopt;
  const std::optional<std::int64_t> converted = as_int(width);
  if (!converted) throw TypeError(std::string(prefix) + " must be int or None; got " + width.repr());
  // The test sees the truncated value: 21.7 passes as 21, while 20.9 becomes 20 and is refused.
  if (*converted < 21) throw ValueError(std::string(prefix) + " must be > 20 characters.");
  return static_cast<int>(*converted);
}

std::optional<Value> module_print_width(const std::type_info& type) {
  ModuleWidths& state = module_widths();
  const std::lock_guard lock(state.mutex);
  const auto it = state.widths.find(std::type_index(type));
  if (it == state.widths.end()) return std::nullopt;
  // Returns a copy made under the lock, so the caller can go on using it after another thread has
  // changed the map.
  return it->second;
}

void set_module_print_width(const std::type_info& type, Value width) {
  ModuleWidths& state = module_widths();
  const std::lock_guard lock(state.mutex);
  // Null clears the setting, so a stored value is never null and module_print_width reports the
  // type as unset.
  if (width.is_null()) {
    state.widths.erase(std::type_index(type));
  } else {
    state.widths.insert_or_assign(std::type_index(type), std::move(width));
  }
}

// Takes the first usable width. One below 21 is skipped without an error, so an own width of 10
// with a class width of 100 gives 100.
int resolve_width(const std::optional<WidthSources>& obj, int default_) {
  if (obj) {
    if (obj->own && *obj->own >= kMinWidth) return *obj->own;
    if (obj->class_width && *obj->class_width >= kMinWidth) return *obj->class_width;
    if (obj->type != nullptr) {
      try {
        if (const std::optional<Value> setting = module_print_width(*obj->type)) {
          const auto w = as_int(*setting);
          if (valid_width(w)) return static_cast<int>(*w);
        }
      } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): go on with the environment
      }
    }
  }
  if (const auto w = internal::env_print_width(); valid_width(w)) return static_cast<int>(*w);
  // The default is returned as given, without the minimum check.
  return default_;
}

// ---- styles ----------------------------------------------------------------

Styles styles_for(std::string_view kind, const StyleOverrides* overrides, const StyleOptions& options) {
  // A local copy of the theme, so the reference to its components stays valid and all styles come
  // from the same state.
  const theme::Theme active = theme::THEME();
  const theme::Components& c = active.components;
  Styles s;
  if (kind == "error") {
    // Errors have their own header and title styles; the other kinds differ just in the border. An
    // unknown kind gets the panel border.
    s = {c.error_border, c.error_header_style, c.error_title_style};
  } else if (kind == "ttest") {
    s = {c.ttest_border, c.header_style, c.title_style};
  } else if (kind == "sample") {
    s = {c.sample_border, c.header_style, c.title_style};
  } else if (kind == "estimate") {
    s = {c.estimate_border, c.header_style, c.title_style};
  } else if (kind == "size") {
    s = {c.size_border, c.header_style, c.title_style};
  } else {
    s = {c.panel_border, c.header_style, c.title_style};
  }
  // An empty string means that nothing was chosen and keeps the earlier value. The call options
  // are applied last and so win over the overrides.
  if (overrides != nullptr) {
    if (!overrides->panel_border.empty()) s.border = overrides->panel_border;
    if (!overrides->header_style.empty()) s.header = overrides->header_style;
    if (!overrides->title_style.empty()) s.title = overrides->title_style;
  }
  if (!options.border.empty()) s.border = options.border;
  if (!options.header.empty()) s.header = options.header;
  if (!options.title.empty()) s.title = options.title;
  return s;
}

}  // namespace detail

// Picks a kind by substring, ignoring ASCII case. The results are string literals, so the returned
// view does not depend on the key.
std::string_view _feature_kind_from_key(std::string_view key) noexcept {
  if (key.empty()) return "panel";
  std::string lower(key);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  const auto has = [&lower](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  // The order decides when several words occur: "sample_size" is a sample, and "error_table" is an
  // error. "table" comes last because it is the least specific.
  if (has("error")) return "error";
  if (has("estimate")) return "estimate";
  if (has("ttest")) return "ttest";
  if (has("sample")) return "sample";
  if (has("size")) return "size";
  if (has("table")) return "estimate";
  return "panel";
}

Styles styles(const StyleOptions& options) { return detail::styles_for(options.kind, nullptr, options); }

Styles styles(std::string_view feature_key, const StyleOptions& options) {
  // The kind comes from the key here, and options.kind is ignored; the other fields still override
  // the theme.
  return detail::styles_for(_feature_kind_from_key(feature_key), nullptr, options);
}

// Panels are on unless the variable says 0, false, off or no in any letter case. An empty or
// unknown value leaves them on.
bool panel_enabled() {
  const char* raw = std::getenv("ORU_PRINT_PANEL");  // NOLINT(concurrency-mt-unsafe)
  if (raw == nullptr) return true;
  std::string v(raw);
  for (char& ch : v)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return !(v == "0" || v == "false" || v == "off" || v == "no");
}

// ---- panels, tables, text ----------------------------------------------------

namespace detail {

console::Panel panel_with_border(std::vector<console::Renderable> children, console::Text title,
                                 std::string_view border) {
  console::PanelOptions options;
  options.title = std::move(title);
  options.border_style = console::Style(border);
  options.padding = {0, 1};
  // The panel shrinks to its content instead of filling the available width.
  options.expand = false;
  return console::Panel(console::Group(std::move(children)), std::move(options));
}

console::Table table_with_header_style(const std::vector<std::string>& header_names,
                                       const MakeTableOptions& options, std::string_view header_style) {
  // The rounded box with an outer edge serves any variant not named below.
  console::Box box = console::Box::ROUNDED;
  bool show_edge = true;
  if (options.variant == "header_only") {
    // A lookup by name may find nothing, so each variant has a built-in box to fall back on.
    box = console::box_by_name("HORIZONTALS").value_or(console::Box::SIMPLE_HEAD);
    show_edge = false;
  } else if (options.variant == "minimal_head") {
    box = console::box_by_name("MINIMAL_HEAVY_HEAD")
              .value_or(console::box_by_name("SIMPLE_HEAVY").value_or(console::Box::SIMPLE));
    show_edge = false;
  }
  console::TableOptions table_options;
  table_options.box = box;
  table_options.show_header = true;
  table_options.header_style = console::Style(header_style);
  table_options.pad_edge = false;
  table_options.expand = false;
  table_options.padding = {0, 1};
  table_options.show_edge = show_edge;
  table_options.show_lines = false;
  console::Table table(std::move(table_options));
  for (const std::string& name : header_names) {
    // Numeric columns are matched by header name, so two columns with the same name are treated
    // alike.
    bool numeric = false;
    for (const std::string& n : options.numeric) {
      if (n == name) {
        numeric = true;
        break;
      }
    }
    console::ColumnOptions column;
    column.justify = numeric ? console::Justify::right : console::Justify::left;
    // Numbers stay on one line and align at the right, while other columns may wrap.
    column.no_wrap = numeric;
    column.overflow = console::Overflow::fold;
    table.add_column(std::string_view(name), column);
  }
  return table;
}

// Reports a drawing error as nullopt instead of throwing, which lets render_styled_to_str switch
// to plain text.
std::optional<std::string> try_render_styled(const console::Renderable& renderable, int width,
                                             bool soft_wrap) noexcept {
  try {
    std::string text = console::render_to_string(
        renderable, console::RenderOptions{.width = width, .styled = true, .soft_wrap = soft_wrap});
    internal::strip_trailing_line_ends(text);
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string plain_text_of(const console::Renderable& renderable) noexcept {
  try {
    // A bare text is returned as it stands, with no wrapping at any width and no dependence on the
    // renderer that may just have failed.
    if (const console::Text* content = renderable.as_text()) {
      std::string text = content->str();
      internal::strip_trailing_line_ends(text);
      return text;
    }
    // Anything else is drawn without styles at the default width, not at the width of the failed
    // attempt. If this fails too, the result is an empty string.
    std::string text = console::render_to_string(
        renderable, console::RenderOptions{.width = ORU_DEFAULT_PRINT_WIDTH, .styled = false, .soft_wrap = false});
    internal::strip_trailing_line_ends(text);
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

// The guard marks a fallback for as long as it lives. Counting in the constructor and destructor
// keeps the depth right even when an exception leaves the scope.
FallbackGuard::FallbackGuard() noexcept { ++fallback_depth; }
FallbackGuard::~FallbackGuard() { --fallback_depth; }
bool FallbackGuard::active() noexcept { return fallback_depth > 0; }

}  // namespace detail

console::Panel make_panel(std::vector<console::Renderable> children, std::string_view title, std::string_view kind) {
  const Styles s = styles(StyleOptions{.kind = std::string(kind), .title = {}, .border = {}, .header = {}});
  // The title is parsed as markup, so brackets in it may act as style tags.
  return detail::panel_with_border(std::move(children), console::Text::from_markup(title), s.border);
}

console::Table make_table(const std::vector<std::string>& header_names, const MakeTableOptions& options) {
  // Only the kind is passed on, so the header style comes from the theme alone.
  const Styles s = styles(StyleOptions{.kind = options.kind, .title = {}, .border = {}, .header = {}});
  return detail::table_with_header_style(header_names, options, s.header);
}

std::string render_styled_to_str(const console::Renderable& renderable, int width) noexcept {
  // An empty string is a valid styled result; just a missing one leads to the plain text.
  if (auto text = detail::try_render_styled(renderable, width, false)) return *std::move(text);
  return detail::plain_text_of(renderable);
}

std::string pad(std::optional<std::string_view> text, const PadOptions& options) {
  return internal::pad(text, options.indent, options.surround);
}

}  // namespace oru::ui::printing
