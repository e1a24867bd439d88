#pragma once
// SPSS system files (sav and zsav) through oru_io, with variable labels and
// value labels (numeric codes on numeric columns, text codes on text columns).
#include <filesystem>
#include <optional>
#include <string>

#include "engine/io/core.hpp"

namespace oru::engine::io {

/// Options of the SPSS writer (oru/io/options.hpp).
using SpssWriteOptions = ::oru::io::SpssWriteOptions;

/// Reads an SPSS system file. Failures: oru_io::Error, and the conversion's.
[[nodiscard]] LabelledRead _read_spss(const std::filesystem::path& path, const LabelledReadOptions& options = {});

/// Writes `df` with the labels of `labels_by_var` (one metadata entry per
/// column). Failures: oru_io::Error, and the conversion's.
void _write_spss(const frame::DataFrame& df, const LabelMap& labels_by_var, const std::filesystem::path& path,
                 const SpssWriteOptions& options = {});

}  // namespace oru::engine::io
