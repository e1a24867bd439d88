// The public file functions: each hands its engine call to the wrapper.
#include "oru/io/files.hpp"

#include <utility>

#include "engine/io/frame_files.hpp"
#include "engine/io/sas.hpp"
#include "engine/io/spss.hpp"
#include "engine/io/stata.hpp"
#include "io/base.hpp"

namespace oru::io {

namespace fs = std::filesystem;
namespace eio = engine::io;

// ---- CSV ----

frame::DataFrame read_csv(const fs::path& path, const CsvReadOptions& options) {
  // The description text is built before _wrap_io_op is entered, so an exception from to_string()
  // does not pass through the wrapper. The lambda holds path and options by reference and so must
  // run before this function returns.
  return _wrap_io_op(
      "read", "csv", path, [&] { return eio::read_csv(path, options); },
      detail::options_with_path("source", path, options.to_string()));
}

// Only the building of the lazy frame happens inside the wrapper. Whatever the frame does later
// runs after this call has ended, and mapped_scan gets the format name and path separately from
// the wrapper.
frame::LazyFrame scan_csv(const fs::path& path, const CsvReadOptions& options) {
  return _wrap_io_op(
      "scan", "csv", path, [&] { return detail::mapped_scan(eio::csv_scan_source(path, options), "csv", path); },
      detail::options_with_path("source", path, options.to_string()));
}

// The path is labelled "file" here but "source" in the reads and scans. The lambda yields no
// value, so _wrap_io_op has to accept callables that return nothing as well as ones that return a
// frame.
void write_csv(const frame::DataFrame& df, const fs::path& path, const CsvWriteOptions& options) {
  _wrap_io_op(
      "write", "csv", path, [&] { eio::write_csv(df, path, options); },
      detail::options_with_path("file", path, options.to_string()));
}

// data_to_write runs before the frame overload is entered, so what it throws does not go through
// _wrap_io_op. Its result selects the frame overload; passing the sample on would recurse without
// end.
void write_csv(const Sample& sample, const fs::path& path, const CsvWriteOptions& options) {
  io::write_csv(detail::data_to_write(sample), path, options);
}

// The read is passed as a callable, not as a finished frame, so it runs inside
// _create_sample_generic, and still through the wrapper in read_csv.
Sample create_from_csv(const fs::path& path, const CsvReadOptions& options) {
  return _create_sample_generic([&] { return io::read_csv(path, options); });
}

// With no name given, the overload above passes no name argument at all, whereas an empty name
// given here is forwarded as it is.
Sample create_from_csv(const fs::path& path, const CsvReadOptions& options, std::string name) {
  return _create_sample_generic([&] { return io::read_csv(path, options); }, std::move(name));
}

// ---- Parquet ----

frame::DataFrame read_parquet(const fs::path& path, const ParquetReadOptions& options) {
  return _wrap_io_op(
      "read", "parquet", path, [&] { return eio::read_parquet(path, options); },
      detail::options_with_path("source", path, options.to_string()));
}

frame::LazyFrame scan_parquet(const fs::path& path, const ParquetReadOptions& options) {
  return _wrap_io_op(
      "scan", "parquet", path,
      [&] { return detail::mapped_scan(eio::parquet_scan_source(path, options), "parquet", path); },
      detail::options_with_path("source", path, options.to_string()));
}

void write_parquet(const frame::DataFrame& df, const fs::path& path, const ParquetWriteOptions& options) {
  _wrap_io_op(
      "write", "parquet", path, [&] { eio::write_parquet(df, path, options); },
      detail::options_with_path("file", path, options.to_string()));
}

void write_parquet(const Sample& sample, const fs::path& path, const ParquetWriteOptions& options) {
  io::write_parquet(detail::data_to_write(sample), path, options);
}

Sample create_from_parquet(const fs::path& path, const ParquetReadOptions& options) {
  return _create_sample_generic([&] { return io::read_parquet(path, options); });
}

Sample create_from_parquet(const fs::path& path, const ParquetReadOptions& options, std::string name) {
  return _create_sample_generic([&] { return io::read_parquet(path, options); }, std::move(name));
}

// ---- SPSS ----

eio::LabelledRead read_spss_with_labels(const fs::path& path, const LabelledReadOptions& options) {
  // Unlike CSV and Parquet, the description holds the options alone; the path reaches the wrapper
  // only as its own argument.
  return _wrap_io_op(
      "read", "spss", path, [&] { return eio::_read_spss(path, options); }, options.to_string());
}

// Keeps the frame and drops the rest of the LabelledRead. The frame is moved out of a temporary,
// so the result must stay a value: a reference would dangle once the statement ends.
frame::DataFrame read_spss(const fs::path& path, const LabelledReadOptions& options) {
  return std::move(read_spss_with_labels(path, options).data);
}

// The frame and the labels are gathered before the wrapper starts, so a failure there does not
// pass through it. If _collect_labels returns by value, the const reference keeps that result
// alive until the write is done.
void write_spss(const Sample& sample, const fs::path& path, const SpssWriteOptions& options) {
  const frame::DataFrame df = detail::data_to_write(sample);
  const LabelMap& labels = _collect_labels(sample);
  _wrap_io_op(
      "write", "spss", path, [&] { eio::_write_spss(df, labels, path, options); }, options.to_string());
}

// Calls the labelled read because read_spss would drop everything but the frame before the sample
// is built. _create_sample_generic must therefore accept a LabelledRead as well as a plain frame.
Sample create_from_spss(const fs::path& path, const LabelledReadOptions& options) {
  return _create_sample_generic([&] { return read_spss_with_labels(path, options); });
}

Sample create_from_spss(const fs::path& path, const LabelledReadOptions& options, std::string name) {
  return _create_sample_generic([&] { return read_spss_with_labels(path, options); }, std::move(name));
}

// ---- Stata ----

eio::LabelledRead read_stata_with_labels(const fs::path& path, const LabelledReadOptions& options) {
  return _wrap_io_op(
      "read", "stata", path, [&] { return eio::_read_stata(path, options); }, options.to_string());
}

frame::DataFrame read_stata(const fs::path& path, const LabelledReadOptions& options) {
  return std::move(read_stata_with_labels(path, options).data);
}

void write_stata(const Sample& sample, const fs::path& path, const StataWriteOptions& options) {
  const frame::DataFrame df = detail::data_to_write(sample);
  const LabelMap& labels = _collect_labels(sample);
  _wrap_io_op(
      "write", "stata", path, [&] { eio::_write_stata(df, labels, path, options); }, options.to_string());
}

// As for SPSS, going through read_stata here would lose the labels.
Sample create_from_stata(const fs::path& path, const LabelledReadOptions& options) {
  return _create_sample_generic([&] { return read_stata_with_labels(path, options); });
}

Sample create_from_stata(const fs::path& path, const LabelledReadOptions& options, std::string name) {
  return _create_sample_generic([&] { return read_stata_with_labels(path, options); }, std::move(name));
}

// ---- SAS ----

eio::LabelledRead read_sas_with_labels(const fs::path& path, const LabelledReadOptions& options) {
  return _wrap_io_op(
      "read", "sas", path, [&] { return eio::_read_sas(path, options); }, options.to_string());
}

frame::DataFrame read_sas(const fs::path& path, const LabelledReadOptions& options) {
  return std::move(read_sas_with_labels(path, options).data);
}

// The lambda borrows df and labels, so both must be locals that outlive the wrapper call.
void write_sas(const Sample& sample, const fs::path& path, const SasWriteOptions& options) {
  const frame::DataFrame df = detail::data_to_write(sample);
  const LabelMap& labels = _collect_labels(sample);
  _wrap_io_op(
      "write", "sas", path, [&] { eio::_write_sas(df, labels, path, options); }, options.to_string());
}

Sample create_from_sas(const fs::path& path, const LabelledReadOptions& options) {
  return _create_sample_generic([&] { return read_sas_with_labels(path, options); });
}

Sample create_from_sas(const fs::path& path, const LabelledReadOptions& options, std::string name) {
  return _create_sample_generic([&] { return read_sas_with_labels(path, options); }, std::move(name));
}

}  // namespace oru::io
