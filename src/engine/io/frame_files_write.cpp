// Writing frames as CSV and Parquet files.
//
// The frame is handed to DuckDB chunk by chunk through an appender into a
// temporary table of the connection, which DuckDB then copies into a
// temporary file beside the target; the temporary file replaces the target
// only once it is complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "engine/io/frame_files_internal.hpp"
#include "oru/value.hpp"

namespace oru::engine::io::detail {

namespace {

namespace fs = std::filesystem;
using frame::Column;
using frame::DataType;
using frame::TimeUnit;
using frame::TypeId;

[[noreturn]] void os_failure(const std::string& what, const std::string& path, int err) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(err, std::generic_category()));
}

std::int64_t per_second(TimeUnit u) {
  switch (u) {
    case TimeUnit::Milliseconds: return 1'000;
    case TimeUnit::Microseconds: return 1'000'000;
    case TimeUnit::Nanoseconds: return 1'000'000'000;
  }
  return 1'000'000;
}

/// A count of `unit` as microseconds: floored when finer, exact when coarser.
std::int64_t to_micros(std::int64_t v, TimeUnit unit, const std::string& column) {
  const std::int64_t from = per_second(unit);
  if (from == 1'000'000) return v;
  if (from > 1'000'000) {
    const std::int64_t f = from / 1'000'000;
    std::int64_t q = v / f;
    if (v % f != 0 && v < 0) --q;
    return q;
  }
  std::int64_t out = 0;
  if (__builtin_mul_overflow(v, 1'000'000 / from, &out)) {
    throw oru::ValueError("column " + repr_text(column) + " holds a time too far from 1970 to be written");
  }
  return out;
}

/// The DuckDB column type that a frame column is written as.
std::string column_sql_type(const Column& c, Format format) {
  const DataType& t = c.dtype();
  switch (t.id()) {
    case TypeId::Categorical:
    case TypeId::Enum: {
      const auto& cats = c.categories();
      if (cats.empty()) return "VARCHAR";  // DuckDB has no ENUM without members; every entry is null
      std::string sql = "ENUM(";
      for (std::size_t i = 0; i < cats.size(); ++i) sql += (i ? ", " : "") + duck::quote_literal(cats[i]);
      return sql + ")";
    }
    case TypeId::Duration: return format == Format::Parquet ? "BIGINT" : "INTERVAL";
    default: return sql_type_name(t);
  }
}

/// Writes the validity of rows [offset, offset + n) of `c` into `v`.
void write_validity(const Column& c, std::size_t offset, std::size_t n, duckdb_vector v) {
  const auto valid = c.validity();
  if (valid.empty() && c.dtype().id() != TypeId::Null) return;
  duckdb_vector_ensure_validity_writable(v);
  std::uint64_t* mask = duckdb_vector_get_validity(v);
  const std::size_t words = (n + 63) / 64;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t bits = 0;
    const std::size_t end = std::min<std::size_t>(64, n - w * 64);
    if (!valid.empty()) {
      for (std::size_t b = 0; b < end; ++b) bits |= std::uint64_t{valid[offset + w * 64 + b] != 0} << b;
    }
    mask[w] = bits;
  }
}

template <class Src, class Dst>
void write_narrowed(const std::span<const Src> values, std::size_t offset, std::size_t n, duckdb_vector v) {
  Dst* out = static_cast<Dst*>(duckdb_vector_get_data(v));
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Dst>(values[offset + i]);
}

template <class T>
void write_copy(const Column& c, std::size_t offset, std::size_t n, duckdb_vector v) {
  std::memcpy(duckdb_vector_get_data(v), c.values<T>().data() + offset, n * sizeof(T));
}

/// Rows [offset, offset + n) of `c` into the vector `v` of DuckDB type `type`.
void write_rows(const Column& c, const std::string& name, const duck::LogicalType& type, Format format,
                std::size_t offset, std::size_t n, duckdb_vector v) {
  const DataType& t = c.dtype();
  switch (t.id()) {
    case TypeId::Null: break;
    case TypeId::Boolean:
    case TypeId::UInt8: write_copy<std::uint8_t>(c, offset, n, v); break;
    case TypeId::Int8: write_copy<std::int8_t>(c, offset, n, v); break;
    case TypeId::Int16: write_copy<std::int16_t>(c, offset, n, v); break;
    case TypeId::Int32:
    case TypeId::Date: write_copy<std::int32_t>(c, offset, n, v); break;
    case TypeId::Int64: write_copy<std::int64_t>(c, offset, n, v); break;
    case TypeId::UInt16: write_copy<std::uint16_t>(c, offset, n, v); break;
    case TypeId::UInt32: write_copy<std::uint32_t>(c, offset, n, v); break;
    case TypeId::UInt64: write_copy<std::uint64_t>(c, offset, n, v); break;
    case TypeId::Float32: write_copy<float>(c, offset, n, v); break;
    case TypeId::Float64: write_copy<double>(c, offset, n, v); break;
    case TypeId::Datetime:
      if (!t.time_zone()) {
        write_copy<std::int64_t>(c, offset, n, v);
      } else {
        const auto values = c.values<std::int64_t>();
        auto* out = static_cast<std::int64_t*>(duckdb_vector_get_data(v));
        for (std::size_t i = 0; i < n; ++i)
          out[i] = c.is_valid(offset + i) ? to_micros(values[offset + i], t.time_unit(), name) : 0;
      }
      break;
    case TypeId::Time: {
      const auto values = c.values<std::int64_t>();
      auto* out = static_cast<std::int64_t*>(duckdb_vector_get_data(v));
      for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t ns = values[offset + i];
        out[i] = ns / 1000 - (ns % 1000 < 0 ? 1 : 0);
      }
      break;
    }
    case TypeId::Duration:
      if (format == Format::Parquet) {
        write_copy<std::int64_t>(c, offset, n, v);
      } else {
        const auto values = c.values<std::int64_t>();
        auto* out = static_cast<duckdb_interval*>(duckdb_vector_get_data(v));
        for (std::size_t i = 0; i < n; ++i) {
          const std::int64_t us = c.is_valid(offset + i) ? to_micros(values[offset + i], t.time_unit(), name) : 0;
          out[i] = duckdb_interval{0, 0, us};
        }
      }
      break;
    case TypeId::String: {
      const auto& s = c.strings();
      for (std::size_t i = 0; i < n; ++i) {
        if (!c.is_valid(offset + i)) continue;
        const std::string_view text = s.at(offset + i);
        duckdb_vector_assign_string_element_len(v, i, text.data(), text.size());
      }
      break;
    }
    case TypeId::Categorical:
    case TypeId::Enum: {
      const auto codes = c.values<std::uint32_t>();
      if (type.id() == DUCKDB_TYPE_VARCHAR) break;  // no categories: every entry is null
      switch (type.enum_storage()) {
        case DUCKDB_TYPE_UTINYINT: write_narrowed<std::uint32_t, std::uint8_t>(codes, offset, n, v); break;
        case DUCKDB_TYPE_USMALLINT: write_narrowed<std::uint32_t, std::uint16_t>(codes, offset, n, v); break;
        default: write_narrowed<std::uint32_t, std::uint32_t>(codes, offset, n, v); break;
      }
      break;
    }
    default:
      throw oru::TypeError("column " + repr_text(name) + " of type " + t.to_string() +
                           " cannot be stored in a CSV or Parquet file");
  }
  write_validity(c, offset, n, v);
}

/// A new, empty file beside `target` that only this call uses. Removed on
/// destruction unless committed.
class TempFile {
 public:
  explicit TempFile(const std::string& target) : target_(target) {
    const fs::path t(target);
    static std::atomic<std::uint64_t> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::uint64_t tag = (std::uint64_t{rd()} << 32) ^ rd() ^ (counter.fetch_add(1) << 16) ^ ::getpid();
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
      path_ = (t.parent_path() / ("." + t.filename().string() + "." + hex + ".tmp")).string();
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      if (errno != EEXIST) os_failure("cannot write the file", target, errno);
    }
    os_failure("cannot create a temporary file beside", target, EEXIST);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  /// Moves the finished file over the target.
  void commit() {
    if (::rename(path_.c_str(), target_.c_str()) != 0) os_failure("cannot replace the file", target_, errno);
    committed_ = true;
  }

 private:
  std::string target_;
  std::string path_;
  bool committed_ = false;
};

/// The target's folder must exist and the target must not be a folder.
void check_writable_target(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw fs::filesystem_error("cannot write the file", fs::path(target), std::make_error_code(std::errc::is_a_directory));
  }
  const std::string parent = fs::path(target).parent_path().string();
  if (::stat(parent.c_str(), &st) != 0) os_failure("cannot write the file", target, errno);
  if (!S_ISDIR(st.st_mode)) os_failure("cannot write the file", target, ENOTDIR);
}

void check_char(char c, const char* option) {
  const auto u = static_cast<unsigned char>(c);
  if (u == 0 || u > 0x7F || c == '\n' || c == '\r') {
    throw oru::ValueError(std::string(option) + " must be one ASCII character other than a line break; got " +
                          repr_text(std::string(1, c)));
  }
}

std::string copy_options(const CsvWriteOptions& o, const frame::DataFrame& df) {
  check_char(o.separator, "separator");
  check_char(o.quote_char, "quote_char");
  if (o.quote_char == o.separator) throw oru::ValueError("quote_char and separator must differ");
  const std::string q = duck::quote_literal(std::string(1, o.quote_char));
  std::string sql = "FORMAT csv, DELIMITER " + duck::quote_literal(std::string(1, o.separator)) +
                    ", HEADER " + (o.include_header ? "true" : "false") + ", QUOTE " + q + ", ESCAPE " + q +
                    ", NULLSTR " + duck::quote_literal(o.null_value);
  if (o.date_format) sql += ", DATEFORMAT " + duck::quote_literal(*o.date_format);
  if (o.datetime_format) sql += ", TIMESTAMPFORMAT " + duck::quote_literal(*o.datetime_format);
  // An empty text alone on its line would make an empty line, which readers
  // skip; quoted, it stays a row.
  if (df.width() == 1 && df.column_at(0).dtype().is_text_like() && !o.null_value.empty()) sql += ", FORCE_QUOTE *";
  return sql;
}

const char* compression_name(ParquetCompression c) {
  switch (c) {
    case ParquetCompression::Snappy: return "snappy";
    case ParquetCompression::Zstd: return "zstd";
    case ParquetCompression::Gzip: return "gzip";
    case ParquetCompression::Uncompressed: return "uncompressed";
  }
  return "snappy";
}

std::string copy_options(const ParquetWriteOptions& o, const frame::DataFrame& df) {
  if (o.row_group_size == 0) throw oru::ValueError("row_group_size must be at least 1");
  return std::string("FORMAT parquet, COMPRESSION '") + compression_name(o.compression) +
         "', ROW_GROUP_SIZE " + std::to_string(o.row_group_size) + ", KV_METADATA {" +
         duck::quote_literal(kSchemaKey) + ": " + duck::quote_literal(encode_schema(df.schema())) + "}";
}

void write_frame(const frame::DataFrame& df, const fs::path& file, Format format, const std::string& options) {
  const std::string target = local_path(file);
  for (const auto& s : df.series()) (void)sql_type_name(s.dtype());  // TypeError before anything is touched
  check_writable_target(target);
  TempFile temp(target);
  if (df.width() == 0) {  // nothing to write: an empty CSV file
    temp.commit();
    return;
  }

  duck::Connection con = duck::connect_shared();
  try {
    // Positional column names: DuckDB compares names without regard to case,
    // a frame may hold both "a" and "A".
    std::string create = "CREATE TEMP TABLE frame (";
    std::string select;
    for (std::size_t c = 0; c < df.width(); ++c) {
      const auto& s = df.column_at(c);
      const std::string pos = "c" + std::to_string(c);
      create += (c ? ", " : "") + pos + " " + column_sql_type(s.column(), format);
      select += (c ? ", " : "") + pos + " AS " + duck::quote_identifier(s.name());
    }
    con.query(create + ")");
    {
      duck::Appender app = con.appender("frame");
      std::vector<duck::LogicalType> types;
      for (std::size_t c = 0; c < df.width(); ++c) types.push_back(app.column_type(c));
      duck::DataChunk chunk(types);
      const std::size_t cap = duckdb_vector_size();
      for (std::size_t offset = 0; offset < df.height(); offset += cap) {
        const std::size_t n = std::min(cap, df.height() - offset);
        chunk.reset();
        for (std::size_t c = 0; c < df.width(); ++c) {
          const auto& s = df.column_at(c);
          write_rows(s.column(), s.name(), types[c], format, offset, n, chunk.vector(c));
        }
        chunk.set_size(n);
        app.append(chunk);
      }
      app.close();
    }
    con.query("COPY (SELECT " + select + " FROM frame) TO " + duck::quote_literal(temp.path()) + " (" + options +
              ", USE_TMP_FILE false)");
    con.query("DROP TABLE frame");
  } catch (const duck::Error& e) {
    rethrow_engine_failure(e, target);
  }
  temp.commit();
}

}  // namespace

}  // namespace oru::engine::io::detail

namespace oru::engine::io {

void write_csv(const frame::DataFrame& df, const std::filesystem::path& file, const CsvWriteOptions& options) {
  detail::write_frame(df, file, detail::Format::Csv, detail::copy_options(options, df));
}

void write_parquet(const frame::DataFrame& df, const std::filesystem::path& file, const ParquetWriteOptions& options) {
  if (df.width() == 0) throw oru::ValueError("a frame without columns cannot be written as Parquet");
  detail::write_frame(df, file, detail::Format::Parquet, detail::copy_options(options, df));
}

}  // namespace oru::engine::io
