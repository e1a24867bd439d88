#pragma once
// OruError: the library's structured error.
//
// Every failure that the library reports through its own error types is an
// OruError or one of its families (DimensionError, IoError, LabelError,
// MethodError, ModelError, SingletonError); engines and low-level validators
// throw the standard kinds of oru/exceptions.hpp instead.
//
//   throw oru::OruError("Bad weights", "Weights must be positive.",
//                       {.code = "BAD_WEIGHTS", .where = "sample.weighting", .got = -1.0});
//
// An error is one record shared by all its copies: a copy caught by value and
// the original see the same fields, and two errors compare equal only when
// they are copies of one another (identity), whatever their fields hold. The
// fields stay assignable after construction (set_code, set_where ...). Catch
// by reference: a family error copied into an OruError variable shares its
// record but renders its short representation as a plain OruError.
//
// The error renders itself as text (what(), to_string, text), one-line
// summary, short representation (repr), ANSI, Markdown, HTML, a JSON mapping
// (to_dict) and a console panel (render).
#include <cstddef>
#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "oru/error.hpp"
#include "oru/ui/console.hpp"
#include "oru/value.hpp"

namespace oru::ui::printing {
struct StyleOverrides;  // oru/ui/printing.hpp
}

namespace oru {

/// The fields of an error besides its title and detail, for construction by
/// designated initialisers. A null `got` or `expected` counts as unset.
struct ErrorOptions {
  std::string code = "ORU_ERROR";
  std::optional<std::string> where{};
  std::optional<std::string> param{};
  std::optional<Value> got{};
  std::optional<Value> expected{};
  std::optional<std::string> hint{};
  std::optional<std::string> docs_url{};
  std::optional<ValueDict> extra{};
  int http_status = 400;
  /// Style overrides read by the console styles: border, header and title.
  std::optional<std::string> panel_border_override{};
  std::optional<std::string> header_style_override{};
  std::optional<std::string> title_style_override{};
  /// The failure that led to this one, if any.
  std::exception_ptr cause{};
};

/// Title, detail and options together: what a factory builds before the
/// error type (which may be a caller's subtype of a family) is constructed.
struct ErrorInit {
  std::string title;
  std::string detail;
  ErrorOptions options{};
};

class OruError : public std::exception, public Error, public console::Printable {
 public:
  OruError(std::string title, std::string detail, ErrorOptions options = {});
  explicit OruError(ErrorInit init);
  ~OruError() override = default;
  // Copies share the record (no move: a moved-from error would have none).
  OruError(const OruError&) = default;
  OruError& operator=(const OruError&) = default;

  // ---- fields ----
  [[nodiscard]] const std::string& title() const noexcept;
  [[nodiscard]] const std::string& detail() const noexcept;
  [[nodiscard]] const std::string& code() const noexcept;
  [[nodiscard]] const std::optional<std::string>& where() const noexcept;
  [[nodiscard]] const std::optional<std::string>& param() const noexcept;
  [[nodiscard]] const std::optional<Value>& got() const noexcept;
  [[nodiscard]] const std::optional<Value>& expected() const noexcept;
  [[nodiscard]] const std::optional<std::string>& hint() const noexcept;
  [[nodiscard]] const std::optional<std::string>& docs_url() const noexcept;
  [[nodiscard]] const std::optional<ValueDict>& extra() const noexcept;
  [[nodiscard]] int http_status() const noexcept;
  [[nodiscard]] const std::optional<std::string>& panel_border_override() const noexcept;
  [[nodiscard]] const std::optional<std::string>& header_style_override() const noexcept;
  [[nodiscard]] const std::optional<std::string>& title_style_override() const noexcept;
  [[nodiscard]] const std::exception_ptr& cause() const noexcept;
  /// The three style overrides as the console styles read them (an unset
  /// override is an empty text); include oru/ui/printing.hpp to call it.
  [[nodiscard]] ui::printing::StyleOverrides style_overrides() const;

  // Assignments change the record that every copy of this error shares.
  OruError& set_title(std::string v);
  OruError& set_detail(std::string v);
  OruError& set_code(std::string v);
  OruError& set_where(std::optional<std::string> v);
  OruError& set_param(std::optional<std::string> v);
  OruError& set_got(std::optional<Value> v);
  OruError& set_expected(std::optional<Value> v);
  OruError& set_hint(std::optional<std::string> v);
  OruError& set_docs_url(std::optional<std::string> v);
  OruError& set_extra(std::optional<ValueDict> v);
  OruError& set_http_status(int v);
  OruError& set_panel_border_override(std::optional<std::string> v);
  OruError& set_header_style_override(std::optional<std::string> v);
  OruError& set_title_style_override(std::optional<std::string> v);
  OruError& set_cause(std::exception_ptr v);

  // ---- renderings ----
  /// The multi-line text: header, detail, context lines, hint and docs;
  /// every line holding more than white space indented by `indent` spaces,
  /// and wrapped in line feeds when `surround`.
  [[nodiscard]] virtual std::string text(int indent = 2, bool surround = true) const;
  /// The text form: text(2, true). what() gives the same text.
  [[nodiscard]] std::string to_string() const { return text(); }
  [[nodiscard]] const char* what() const noexcept override;
  /// The short representation: the type name and the fields, each cut to a
  /// limit of its own (families show every field in full).
  [[nodiscard]] virtual std::string repr() const;
  /// One line: "CODE: title — detail [at where] [param p] [expected e] [got g] → hint".
  [[nodiscard]] std::string summary() const;
  /// A block for terminals, with bold, dim, green and yellow escape codes.
  [[nodiscard]] std::string ansi() const;
  [[nodiscard]] std::string markdown() const;
  /// An HTML fragment styled by utility CSS classes; every value is escaped
  /// and the docs link is only live for http and https addresses.
  [[nodiscard]] std::string html() const;
  /// {"error": {"code", "title", "detail", "where", "param", "expected", "got",
  /// "hint", "docs_url", "extra"}}; got is its text cut to 120 characters.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  /// The error as a panel in the error style; the text form when the panel
  /// cannot be built.
  [[nodiscard]] console::Renderable render() const override;

  /// The name of the error's type, as the short representation writes it.
  [[nodiscard]] std::string_view type_name() const noexcept override { return "OruError"; }
  [[nodiscard]] const char* message() const noexcept final { return what(); }

  /// Identity: true only for copies of the same error.
  friend bool operator==(const OruError& a, const OruError& b) noexcept { return a.rec_ == b.rec_; }

 protected:
  /// The family code step: replaces the code "ORU_ERROR" by `family_code`.
  void stamp_family_code(std::string_view family_code);
  /// The families' short representation: every field, in declared order, in full.
  [[nodiscard]] std::string full_repr() const;

 private:
  struct Record;
  std::shared_ptr<Record> rec_;
};

std::ostream& operator<<(std::ostream& os, const OruError& e);

}  // namespace oru
