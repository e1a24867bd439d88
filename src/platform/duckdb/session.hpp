#pragma once
// A small RAII layer over DuckDB's C API: databases opened with a safe
// configuration, connections, prepared statements, results read chunk by
// chunk, logical types and data chunks.
//
// Every handle owns exactly one DuckDB object and releases it in its
// destructor; handles move but never copy. Failures reported by DuckDB are
// thrown as platform::duckdb::Error, which keeps DuckDB's message and its
// error category. This header is for oru's own sources: it exposes the C API
// types and must stay out of the public headers.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/exceptions.hpp"
#include "platform/duckdb/capi.hpp"

namespace oru::platform::duckdb {

/// A failure reported by DuckDB. what() is DuckDB's message as given.
class Error : public oru::RuntimeError {
 public:
  Error(const std::string& message, duckdb_error_type type) : oru::RuntimeError(message), type_(type) {}
  [[nodiscard]] duckdb_error_type type() const noexcept { return type_; }

 private:
  duckdb_error_type type_;
};

/// `name` as a quoted SQL identifier: "a""b". ValueError when it holds a NUL
/// byte (the C API reads statements as NUL-terminated texts).
std::string quote_identifier(std::string_view name);
/// `text` as an SQL string literal: 'it''s'. ValueError on a NUL byte.
std::string quote_literal(std::string_view text);

class LogicalType {
 public:
  LogicalType() noexcept = default;
  explicit LogicalType(duckdb_logical_type handle) noexcept : handle_(handle) {}
  LogicalType(LogicalType&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  LogicalType& operator=(LogicalType&& other) noexcept;
  LogicalType(const LogicalType&) = delete;
  LogicalType& operator=(const LogicalType&) = delete;
  ~LogicalType();

  [[nodiscard]] duckdb_logical_type get() const noexcept { return handle_; }
  [[nodiscard]] duckdb_type id() const noexcept;
  // DECIMAL
  [[nodiscard]] int decimal_width() const noexcept;
  [[nodiscard]] int decimal_scale() const noexcept;
  [[nodiscard]] duckdb_type decimal_storage() const noexcept;
  // ENUM
  [[nodiscard]] duckdb_type enum_storage() const noexcept;
  [[nodiscard]] std::vector<std::string> enum_members() const;

 private:
  duckdb_logical_type handle_ = nullptr;
};

/// One chunk of rows: a vector per column.
class DataChunk {
 public:
  DataChunk() noexcept = default;
  explicit DataChunk(duckdb_data_chunk handle) noexcept : handle_(handle) {}
  DataChunk(DataChunk&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  DataChunk& operator=(DataChunk&& other) noexcept;
  DataChunk(const DataChunk&) = delete;
  DataChunk& operator=(const DataChunk&) = delete;
  ~DataChunk();

  explicit operator bool() const noexcept { return handle_ != nullptr; }
  [[nodiscard]] duckdb_data_chunk get() const noexcept { return handle_; }
  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] duckdb_vector vector(std::size_t column) const noexcept;

 private:
  duckdb_data_chunk handle_ = nullptr;
};

/// The result of a statement. Chunks are read in order with next_chunk().
class Database;

class Result {
 public:
  Result() noexcept = default;
  Result(Result&& other) noexcept;
  Result& operator=(Result&& other) noexcept;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result();

  [[nodiscard]] std::size_t column_count() noexcept;
  [[nodiscard]] std::string column_name(std::size_t column);
  [[nodiscard]] LogicalType column_type(std::size_t column);
  [[nodiscard]] std::size_t row_count() noexcept;
  /// The next chunk; an empty handle once every row was read. A streamed
  /// result whose statement fails on the way throws the failure here.
  [[nodiscard]] DataChunk next_chunk();

 private:
  friend class Connection;
  friend class PreparedStatement;
  duckdb_result* raw() noexcept { return &result_; }
  duckdb_result result_{};
  bool live_ = false;
  std::shared_ptr<Database> database_;  // a streamed result's, for its failures
};

class PreparedStatement {
 public:
  PreparedStatement(PreparedStatement&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), database_(std::move(other.database_)) {}
  PreparedStatement& operator=(PreparedStatement&& other) noexcept;
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;
  ~PreparedStatement();

  [[nodiscard]] std::size_t parameter_count() const noexcept;
  // Parameters are numbered from 1, as in the statement's ? marks.
  void bind(std::size_t index, bool value);
  void bind(std::size_t index, std::int64_t value);
  void bind(std::size_t index, std::uint64_t value);
  void bind(std::size_t index, double value);
  void bind(std::size_t index, std::string_view value);
  void bind_date(std::size_t index, std::int32_t days);
  void bind_null(std::size_t index);
  /// Runs the statement; the result holds every row once this returns.
  [[nodiscard]] Result execute();
  /// Runs the statement as its chunks are fetched, so that no more than a
  /// few of them are held at once (on one of DuckDB's threads when the
  /// order of the rows is kept); row_count() is not known.
  [[nodiscard]] Result execute_streaming();

 private:
  friend class Connection;
  PreparedStatement(duckdb_prepared_statement handle, std::shared_ptr<Database> database) noexcept
      : handle_(handle), database_(std::move(database)) {}
  void check(duckdb_state state, std::size_t index) const;
  duckdb_prepared_statement handle_ = nullptr;
  std::shared_ptr<Database> database_;  // the shared database it runs in, if any
};

enum class RowOrder : std::uint8_t;

class Connection {
 public:
  Connection(Connection&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        pooled_(std::exchange(other.pooled_, false)),
        database_(std::move(other.database_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] duckdb_connection get() const noexcept { return handle_; }
  /// Runs one statement without parameters and materialises its result.
  Result query(const std::string& sql);
  [[nodiscard]] PreparedStatement prepare(const std::string& sql);

 private:
  friend class Database;
  friend Connection connect_shared(RowOrder order);
  explicit Connection(duckdb_connection handle) noexcept : handle_(handle) {}
  void release() noexcept;
  duckdb_connection handle_ = nullptr;
  // Taken from its database's pool, and given back to it when closed.
  bool pooled_ = false;
  // The shared database this connection belongs to (none for a database of
  // one's own): kept open while the connection lives, and retired when a
  // statement reports that DuckDB gave it up.
  std::shared_ptr<Database> database_;
};

/// An in-memory database with extension installing and loading switched off.
class Database {
 public:
  /// Opens a fresh in-memory database.
  static Database open();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  [[nodiscard]] Connection connect();

 private:
  friend class Connection;
  friend Connection connect_shared(RowOrder order);
  struct Pool;
  explicit Database(duckdb_database handle) noexcept;
  /// Opens `count` connections, each set up by `setup`, to be handed out
  /// by take_pooled() before any other.
  void fill_pool(std::size_t count, const std::string& setup);
  [[nodiscard]] duckdb_connection take_pooled() noexcept;
  void give_back(duckdb_connection con) noexcept;
  duckdb_database handle_ = nullptr;
  std::unique_ptr<Pool> pool_;
};

/// A new connection to the process-wide database that serves file reading
/// and writing. The database is opened on first use (a fresh one costs tens
/// of milliseconds to start and to shut down, more than most reads) and
/// serves every later call. Besides what Database::open() sets, its
/// time zone is UTC, so times are written and read alike on every machine,
/// and its configuration is locked, so no statement can switch extension
/// loading back on. Connections may be used from different threads at once,
/// one thread per connection. A connection closed goes back to a few kept
/// for the next calls, with what it was set up with: a caller leaves no
/// temporary table or view behind.
///
/// An internal or fatal failure makes DuckDB refuse every later statement
/// of that database. A statement that fails so retires it: the connections
/// still open keep it until they close, and the next call opens a fresh
/// one, so one failed file operation never breaks the ones after it.
/// Whether the statements of a connection give the rows of a file in the
/// file's order (Kept), or in any order (Any: for a read whose outcome does
/// not depend on it, such as the types of its columns; a streamed result is
/// then made on all of DuckDB's threads, not one).
enum class RowOrder : std::uint8_t { Kept, Any };

[[nodiscard]] Connection connect_shared(RowOrder order = RowOrder::Kept);

/// Whether row `row` of a vector whose validity mask is `validity` (null:
/// every row valid) holds a value.
inline bool row_valid(const std::uint64_t* validity, std::size_t row) noexcept {
  return validity == nullptr || ((validity[row >> 6] >> (row & 63)) & 1U) != 0;
}

/// Makes row `row` of the result vector `output` null. `validity` holds its
/// writable mask once a row was made null (nullptr before): a result
/// without nulls keeps no mask.
inline void set_row_null(duckdb_vector output, std::uint64_t*& validity, std::size_t row) {
  if (validity == nullptr) {
    duckdb_vector_ensure_validity_writable(output);
    validity = duckdb_vector_get_validity(output);
  }
  duckdb_validity_set_row_invalid(validity, row);
}

/// An aggregate function of one argument, in the C API's terms: DuckDB runs
/// `update` over the rows on its threads, each into a state of its own, and
/// `combine` merges the states before `finalize` writes the results.
struct AggregateFunction {
  std::string name;
  duckdb_type argument = DUCKDB_TYPE_VARCHAR;
  duckdb_type result = DUCKDB_TYPE_UBIGINT;
  duckdb_aggregate_state_size state_size = nullptr;
  duckdb_aggregate_init_t init = nullptr;
  duckdb_aggregate_update_t update = nullptr;
  duckdb_aggregate_combine_t combine = nullptr;
  duckdb_aggregate_finalize_t finalize = nullptr;
};

/// A scalar function, in the C API's terms: DuckDB runs it over the chunks
/// of rows on its threads. It fails a statement by telling DuckDB its error
/// (duckdb_scalar_function_set_error).
struct ScalarFunction {
  std::string name;
  duckdb_type argument = DUCKDB_TYPE_VARCHAR;
  duckdb_type result = DUCKDB_TYPE_BIGINT;
  duckdb_scalar_function_t function = nullptr;
  /// Arguments after `argument`, in order.
  std::vector<duckdb_type> more_arguments = {};
  /// The type of any number of further arguments; INVALID: none.
  duckdb_type varargs = DUCKDB_TYPE_INVALID;
  /// Called for every row, nulls among its arguments or not: a function
  /// that notes what it sees. (By default DuckDB makes the result of a row
  /// with a null argument null without asking the function.)
  bool sees_every_row = false;
};

/// Makes `function` known to the statements of every shared database: those
/// open now and those opened later. Adding a name twice adds it once. A
/// database open now that cannot learn it is retired, so that connections
/// made afterwards all know it.
void add_shared_function(const AggregateFunction& function);
void add_shared_function(const ScalarFunction& function);

}  // namespace oru::platform::duckdb
