#pragma once
// SAS data files (sas7bdat and XPORT) through oru_io. SAS data files hold
// variable labels but no value labels: the writer drops categories, and the
// reader returns none.
#include <filesystem>
#include <optional>
#include <string>

#include "engine/io/core.hpp"

namespace oru::engine::io {

/// Options of the SAS writer (oru/io/options.hpp).
using SasWriteOptions = ::oru::io::SasWriteOptions;

/// Reads a SAS data file. Failures: oru_io::Error, and the conversion's.
[[nodiscard]] LabelledRead _read_sas(const std::filesystem::path& path, const LabelledReadOptions& options = {});

/// Writes `df` with the variable labels of `labels_by_var` (one metadata
/// entry per column). Failures: oru_io::Error, and the conversion's.
void _write_sas(const frame::DataFrame& df, const LabelMap& labels_by_var, const std::filesystem::path& path,
                const SasWriteOptions& options = {});

}  // namespace oru::engine::io
