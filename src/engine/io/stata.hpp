#pragma once
// Stata files (dta 104 to 119) through oru_io, with variable labels and value
// labels. Stata attaches value labels to numeric columns only, with integer
// codes (and the tagged missing codes ".a" to ".z").
//
// Stata files carry their own character set (Windows-1252 before release 14,
// UTF-8 after): an `encoding` given to the reader or the writer is ignored,
// with the warning "Stata engine does not support 'encoding'. It will be
// ignored." on the logger "oru.engine.io.stata".
#include <filesystem>
#include <optional>
#include <string>

#include "engine/io/core.hpp"

namespace oru::engine::io {

/// Options of the Stata writer (oru/io/options.hpp).
using StataWriteOptions = ::oru::io::StataWriteOptions;

/// Reads a Stata file. Failures: oru_io::Error, and the conversion's.
[[nodiscard]] LabelledRead _read_stata(const std::filesystem::path& path, const LabelledReadOptions& options = {});

/// Writes `df` with the non-empty variable labels and the non-empty
/// categories of `labels_by_var`. Failures: oru_io::Error, and the conversion's.
void _write_stata(const frame::DataFrame& df, const LabelMap& labels_by_var, const std::filesystem::path& path,
                  const StataWriteOptions& options = {});

}  // namespace oru::engine::io
