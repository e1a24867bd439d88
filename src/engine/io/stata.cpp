// Stata files through oru_io.
#include "engine/io/stata.hpp"

#include <string>
#include <utility>

#include "oru/logging/logger.hpp"
#include "oru/value.hpp"

namespace oru::engine::io {

namespace {

// Reading passes the row window to the library, then the column selection to finish_read. Writing
// gathers labels in column order, converts the values and makes one write_stata call. Both report
// a given encoding through one logger.
logging::Logger& logger() {
  static logging::Logger& log = logging::get_logger("oru.engine.io.stata");
  return log;
}

// Tests presence only, so an encoding set to an empty string still warns.
void warn_encoding(const std::optional<std::string>& encoding) {
  if (encoding) logger().warning("Stata engine does not support 'encoding'. It will be ignored.");
}

}  // namespace

LabelledRead _read_stata(const std::filesystem::path& path, const LabelledReadOptions& options) {
  warn_encoding(options.encoding);
  sio::ReadResult result =
      sio::read_stata(path.string(), {.row_offset = options.row_offset, .row_limit = options.row_limit});
  return detail::finish_read(std::move(result), options.columns);
}

void _write_stata(const frame::DataFrame& df, const LabelMap& labels_by_var, const std::filesystem::path& path,
                  const StataWriteOptions& options) {
  sio::VarLabels var_labels;
  sio::ValueLabelsByColumn value_labels;
  for (const frame::Series& s : df.series()) {
    const Label* label = labels_by_var.find(s.name());
    // Entries carry their column's name, so skipping a column does not shift the labels of later
    // ones.
    if (label == nullptr) continue;
    if (!label->label().empty()) var_labels.emplace_back(s.name(), label->label());
    if (label->categories() && !label->categories()->empty()) {
      value_labels.emplace_back(s.name(), detail::to_value_labels(*label->categories(), {.tagged_texts = true}));
    }
  }
  const sio::Table table = to_writer_table(df);
  warn_encoding(options.encoding);
  sio::StataWriteOptions out{.version = options.version, .file_label = options.file_label};
  // Each option keeps its default when nothing was collected: one column labelled "Age" without
  // categories sets var_labels and leaves value_labels untouched.
  if (!var_labels.empty()) out.var_labels = std::move(var_labels);
  if (!value_labels.empty()) out.value_labels = std::move(value_labels);
  sio::write_stata(table, path.string(), out);
}

}  // namespace oru::engine::io
