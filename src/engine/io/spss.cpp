// SPSS system files through oru_io.
#include "engine/io/spss.hpp"

#include <string>
#include <utility>

#include "oru/value.hpp"

namespace oru::engine::io {

// Reading passes the encoding and row window to the library and leaves the column selection to
// finish_read afterwards; writing prepares labels and values separately, then joins them in one
// write_spss call.
LabelledRead _read_spss(const std::filesystem::path& path, const LabelledReadOptions& options) {
  sio::ReadResult result = sio::read_spss(
      path.string(), {.encoding = options.encoding, .row_offset = options.row_offset, .row_limit = options.row_limit});
  return detail::finish_read(std::move(result), options.columns);
}

void _write_spss(const frame::DataFrame& df, const LabelMap& labels_by_var, const std::filesystem::path& path,
                 const SpssWriteOptions& options) {
  // Takes df as well as the labels because the metadata needs one entry per column.
  sio::Metadata metadata = detail::writer_metadata(df, labels_by_var);
  const sio::Table table = to_writer_table(df);
  sio::write_spss(table, path.string(),
                  {.metadata = std::move(metadata), .encoding = options.encoding, .file_label = options.file_label});
}

}  // namespace oru::engine::io
