#pragma once
// SPSS system files (sav and zsav) through oru_io, with variable labels and
// value labels (numeric codes on numeric columns, text codes on text columns).
#include <filesystem>
#include <optional>
#include <string>

#include "oru/engine/io/core.hpp"

namespace oru::engine::io {

/// Options of the SPSS writer. A path ending in ".zsav" is written
/// zlib-compressed.
struct SpssWriteOptions {
  /// Only UTF-8 is written: unset, empty or "UTF-8".
  std::optional<std::string> encoding = std::nullopt;
  std::string file_label{};

  /// {'encoding': None, 'file_label': ''}, for log lines.
  [[nodiscard]] std::string to_string() const;
};

/// Reads an SPSS system file. Failures: oru_io::Error, and the conversion's.
[[nodiscard]] LabelledRead _read_spss(const std::filesystem::path& path, const LabelledReadOptions& options = {});

/// Writes `df` with the labels of `labels_by_var` (one metadata entry per
/// column). Failures: oru_io::Error, and the conversion's.
void _write_spss(const frame::DataFrame& df, const LabelMap& labels_by_var, const std::filesystem::path& path,
                 const SpssWriteOptions& options = {});

}  // namespace oru::engine::io
