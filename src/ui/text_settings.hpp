#pragma once
// Helpers shared by the rendering module and the ui package's own functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oru::ui::internal {

/// A whole decimal integer: blanks around it, one leading sign and single
/// underscores between digits allowed; nullopt for anything else or on overflow.
std::optional<std::int64_t> parse_int_text(std::string_view text) noexcept;

/// The environment variable ORU_PRINT_WIDTH converted like a module setting;
/// nullopt when unset or not an integer.
std::optional<std::int64_t> env_print_width() noexcept;

/// Removes every carriage return and line feed at the end.
void strip_trailing_line_ends(std::string& text) noexcept;

std::string pad(std::optional<std::string_view> text, int indent, bool surround);

}  // namespace oru::ui::internal

namespace oru::ui::printing {

/// The kind of a feature key ("ttest.results" → "ttest"): the first of
/// "error", "estimate", "ttest", "sample", "size" that the lower-cased key
/// contains, "estimate" for a key containing "table", else "panel".
[[nodiscard]] std::string_view _feature_kind_from_key(std::string_view key) noexcept;

}  // namespace oru::ui::printing
