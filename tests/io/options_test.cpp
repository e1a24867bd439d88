// The CSV and Parquet options: the public file functions and the file engine
// take one set of structs, so that no field of one can be lost on its way to
// the other.
#include <type_traits>

#include "engine/io/frame_files.hpp"
#include "oru/io/options.hpp"

namespace {

static_assert(std::is_same_v<oru::engine::io::CsvReadOptions, oru::io::CsvReadOptions>);
static_assert(std::is_same_v<oru::engine::io::ParquetReadOptions, oru::io::ParquetReadOptions>);
static_assert(std::is_same_v<oru::engine::io::CsvWriteOptions, oru::io::CsvWriteOptions>);
static_assert(std::is_same_v<oru::engine::io::ParquetWriteOptions, oru::io::ParquetWriteOptions>);

}  // namespace
