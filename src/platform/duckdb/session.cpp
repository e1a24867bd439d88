// RAII handles over DuckDB's C API.
#include "platform/duckdb/session.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oru::platform::duckdb {

namespace {

void refuse_nul(std::string_view text, const char* what) {
  if (text.find('\0') != std::string_view::npos) {
    throw oru::ValueError(std::string(what) + " must not contain a NUL character");
  }
}

std::string quoted(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (char c : text) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

std::string result_error(duckdb_result* r) {
  const char* msg = duckdb_result_error(r);
  return msg ? std::string(msg) : std::string("DuckDB reported a failure without a message");
}

/// The process-wide database of connect_shared(). Never destroyed: static
/// destructors that still read or write files at exit must find it open.
struct SharedDatabase {
  std::mutex mutex;
  std::shared_ptr<Database> current;  // opened on first use, reset when retired
};

/// One database keeps the order of the rows it reads, the other need not.
SharedDatabase& shared_database(RowOrder order = RowOrder::Kept) {
  static auto* const kept = new SharedDatabase();
  static auto* const any = new SharedDatabase();
  return order == RowOrder::Kept ? *kept : *any;
}

/// `set` called with a logical type of `id`, destroyed after.
template <class Set>
void with_type(duckdb_type id, Set&& set) {
  duckdb_logical_type type = duckdb_create_logical_type(id);
  set(type);
  duckdb_destroy_logical_type(&type);
}

void check_registered(duckdb_state state, const std::string& name) {
  if (state != DuckDBSuccess) throw Error("DuckDB could not register the function " + name, DUCKDB_ERROR_CATALOG);
}

/// `function` made known to the database of `con`.
void register_function(duckdb_connection con, const AggregateFunction& function) {
  duckdb_aggregate_function f = duckdb_create_aggregate_function();
  duckdb_aggregate_function_set_name(f, function.name.c_str());
  with_type(function.argument, [&](duckdb_logical_type t) { duckdb_aggregate_function_add_parameter(f, t); });
  with_type(function.result, [&](duckdb_logical_type t) { duckdb_aggregate_function_set_return_type(f, t); });
  duckdb_aggregate_function_set_functions(f, function.state_size, function.init, function.update, function.combine,
                                          function.finalize);
  const duckdb_state state = duckdb_register_aggregate_function(con, f);
  duckdb_destroy_aggregate_function(&f);
  check_registered(state, function.name);
}

void register_function(duckdb_connection con, const ScalarFunction& function) {
  duckdb_scalar_function f = duckdb_create_scalar_function();
  duckdb_scalar_function_set_name(f, function.name.c_str());
  with_type(function.argument, [&](duckdb_logical_type t) { duckdb_scalar_function_add_parameter(f, t); });
  for (const duckdb_type more : function.more_arguments)
    with_type(more, [&](duckdb_logical_type t) { duckdb_scalar_function_add_parameter(f, t); });
  if (function.varargs != DUCKDB_TYPE_INVALID)
    with_type(function.varargs, [&](duckdb_logical_type t) { duckdb_scalar_function_set_varargs(f, t); });
  with_type(function.result, [&](duckdb_logical_type t) { duckdb_scalar_function_set_return_type(f, t); });
  if (function.sees_every_row) duckdb_scalar_function_set_special_handling(f);
  duckdb_scalar_function_set_function(f, function.function);
  const duckdb_state state = duckdb_register_scalar_function(con, f);
  duckdb_destroy_scalar_function(&f);
  check_registered(state, function.name);
}

/// The functions every shared database knows (add_shared_function), each
/// as its registration on a connection.
struct SharedFunctions {
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::function<void(duckdb_connection)>> registrations;
};

SharedFunctions& shared_functions() {
  static auto* const functions = new SharedFunctions();
  return *functions;
}

/// Whether DuckDB refuses every later statement of the database after this
/// failure: an internal or fatal error invalidates it.
bool invalidates_database(duckdb_error_type type, std::string_view message) {
  return type == DUCKDB_ERROR_FATAL || type == DUCKDB_ERROR_INTERNAL ||
         message.find("database has been invalidated") != std::string_view::npos;
}

/// Lets the next connect_shared() open a fresh database instead of `db`.
void retire(const std::shared_ptr<Database>& db) {
  if (!db) return;
  for (const RowOrder order : {RowOrder::Kept, RowOrder::Any}) {
    SharedDatabase& shared = shared_database(order);
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.current == db) shared.current.reset();
  }
}

/// The failure of a statement run in `db` (none: a database of one's own).
[[noreturn]] void throw_failure(std::string message, duckdb_error_type type, const std::shared_ptr<Database>& db) {
  if (invalidates_database(type, message)) retire(db);
  throw Error(message, type);
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  refuse_nul(name, "a column name");
  return quoted(name, '"');
}

std::string quote_literal(std::string_view text) {
  refuse_nul(text, "a text passed to DuckDB");
  return quoted(text, '\'');
}

// ---- LogicalType ----

LogicalType& LogicalType::operator=(LogicalType&& other) noexcept {
  if (this != &other) {
    if (handle_) duckdb_destroy_logical_type(&handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LogicalType::~LogicalType() {
  if (handle_) duckdb_destroy_logical_type(&handle_);
}

duckdb_type LogicalType::id() const noexcept { return handle_ ? duckdb_get_type_id(handle_) : DUCKDB_TYPE_INVALID; }
int LogicalType::decimal_width() const noexcept { return duckdb_decimal_width(handle_); }
int LogicalType::decimal_scale() const noexcept { return duckdb_decimal_scale(handle_); }
duckdb_type LogicalType::decimal_storage() const noexcept { return duckdb_decimal_internal_type(handle_); }
duckdb_type LogicalType::enum_storage() const noexcept { return duckdb_enum_internal_type(handle_); }

std::vector<std::string> LogicalType::enum_members() const {
  const std::uint32_t n = duckdb_enum_dictionary_size(handle_);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    char* v = duckdb_enum_dictionary_value(handle_, i);
    out.emplace_back(v ? v : "");
    duckdb_free(v);
  }
  return out;
}

// ---- DataChunk ----

DataChunk& DataChunk::operator=(DataChunk&& other) noexcept {
  if (this != &other) {
    if (handle_) duckdb_destroy_data_chunk(&handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DataChunk::~DataChunk() {
  if (handle_) duckdb_destroy_data_chunk(&handle_);
}

std::size_t DataChunk::size() const noexcept { return duckdb_data_chunk_get_size(handle_); }
duckdb_vector DataChunk::vector(std::size_t column) const noexcept {
  return duckdb_data_chunk_get_vector(handle_, column);
}

// ---- Result ----

Result::Result(Result&& other) noexcept
    : result_(other.result_), live_(std::exchange(other.live_, false)), database_(std::move(other.database_)) {}

Result& Result::operator=(Result&& other) noexcept {
  if (this != &other) {
    if (live_) duckdb_destroy_result(&result_);
    result_ = other.result_;
    live_ = std::exchange(other.live_, false);
    database_ = std::move(other.database_);
  }
  return *this;
}

Result::~Result() {
  if (live_) duckdb_destroy_result(&result_);
}

std::size_t Result::column_count() noexcept { return duckdb_column_count(&result_); }

std::string Result::column_name(std::size_t column) {
  const char* name = duckdb_column_name(&result_, column);
  return name ? std::string(name) : std::string();
}

LogicalType Result::column_type(std::size_t column) {
  return LogicalType(duckdb_column_logical_type(&result_, column));
}

std::size_t Result::row_count() noexcept { return duckdb_row_count(&result_); }

DataChunk Result::next_chunk() {
  DataChunk chunk(duckdb_fetch_chunk(result_));
  if (!chunk && database_) {
    // A streamed statement reports its failures as it goes.
    const char* msg = duckdb_result_error(&result_);
    if (msg != nullptr && *msg != '\0') throw_failure(msg, duckdb_result_error_type(&result_), database_);
  }
  return chunk;
}

// ---- PreparedStatement ----

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& other) noexcept {
  if (this != &other) {
    if (handle_) duckdb_destroy_prepare(&handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    database_ = std::move(other.database_);
  }
  return *this;
}

PreparedStatement::~PreparedStatement() {
  if (handle_) duckdb_destroy_prepare(&handle_);
}

std::size_t PreparedStatement::parameter_count() const noexcept { return duckdb_nparams(handle_); }

void PreparedStatement::check(duckdb_state state, std::size_t index) const {
  if (state != DuckDBSuccess) {
    throw oru::RuntimeError("DuckDB could not bind parameter " + std::to_string(index) + " of " +
                            std::to_string(parameter_count()));
  }
}

void PreparedStatement::bind(std::size_t index, bool value) { check(duckdb_bind_boolean(handle_, index, value), index); }
void PreparedStatement::bind(std::size_t index, std::int64_t value) {
  check(duckdb_bind_int64(handle_, index, value), index);
}
void PreparedStatement::bind(std::size_t index, std::uint64_t value) {
  check(duckdb_bind_uint64(handle_, index, value), index);
}
void PreparedStatement::bind(std::size_t index, double value) { check(duckdb_bind_double(handle_, index, value), index); }
void PreparedStatement::bind(std::size_t index, std::string_view value) {
  check(duckdb_bind_varchar_length(handle_, index, value.data(), value.size()), index);
}
void PreparedStatement::bind_date(std::size_t index, std::int32_t days) {
  check(duckdb_bind_date(handle_, index, duckdb_date{days}), index);
}
void PreparedStatement::bind_null(std::size_t index) { check(duckdb_bind_null(handle_, index), index); }

Result PreparedStatement::execute_streaming() {
  Result r;
  const duckdb_state state = duckdb_execute_prepared_streaming(handle_, r.raw());
  r.live_ = true;
  if (state != DuckDBSuccess) throw_failure(result_error(r.raw()), duckdb_result_error_type(r.raw()), database_);
  r.database_ = database_;
  return r;
}

Result PreparedStatement::execute() {
  Result r;
  const duckdb_state state = duckdb_execute_prepared(handle_, r.raw());
  r.live_ = true;
  if (state != DuckDBSuccess) throw_failure(result_error(r.raw()), duckdb_result_error_type(r.raw()), database_);
  return r;
}

// ---- Connection ----

void Connection::release() noexcept {
  if (!handle_) return;
  if (pooled_ && database_) {
    database_->give_back(std::exchange(handle_, nullptr));
  } else {
    duckdb_disconnect(&handle_);
  }
  pooled_ = false;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    pooled_ = std::exchange(other.pooled_, false);
    database_ = std::move(other.database_);
  }
  return *this;
}

Connection::~Connection() { release(); }

Result Connection::query(const std::string& sql) {
  Result r;
  const duckdb_state state = duckdb_query(handle_, sql.c_str(), r.raw());
  r.live_ = true;
  if (state != DuckDBSuccess) throw_failure(result_error(r.raw()), duckdb_result_error_type(r.raw()), database_);
  return r;
}

PreparedStatement Connection::prepare(const std::string& sql) {
  duckdb_prepared_statement handle = nullptr;
  const duckdb_state state = duckdb_prepare(handle_, sql.c_str(), &handle);
  PreparedStatement stmt(handle, database_);  // destroyed on failure too
  if (state != DuckDBSuccess) {
    const char* msg = handle ? duckdb_prepare_error(handle) : nullptr;
    const std::string text = msg ? msg : "DuckDB could not prepare a statement";
    // The C API gives no category for a failed preparation; the message's
    // leading "<Kind> Error:" names it.
    duckdb_error_type type = DUCKDB_ERROR_INVALID;
    if (text.rfind("Binder Error", 0) == 0) type = DUCKDB_ERROR_BINDER;
    else if (text.rfind("Parser Error", 0) == 0) type = DUCKDB_ERROR_PARSER;
    else if (text.rfind("IO Error", 0) == 0) type = DUCKDB_ERROR_IO;
    else if (text.rfind("Invalid Input Error", 0) == 0) type = DUCKDB_ERROR_INVALID_INPUT;
    else if (text.rfind("Conversion Error", 0) == 0) type = DUCKDB_ERROR_CONVERSION;
    else if (text.rfind("Permission Error", 0) == 0) type = DUCKDB_ERROR_PERMISSION;
    else if (text.rfind("Catalog Error", 0) == 0) type = DUCKDB_ERROR_CATALOG;
    else if (text.rfind("Out of Memory Error", 0) == 0) type = DUCKDB_ERROR_OUT_OF_MEMORY;
    else if (text.rfind("FATAL Error", 0) == 0) type = DUCKDB_ERROR_FATAL;
    else if (text.rfind("INTERNAL Error", 0) == 0) type = DUCKDB_ERROR_INTERNAL;
    throw_failure(text, type, database_);
  }
  return stmt;
}

// ---- Database ----

Database Database::open() {
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) != DuckDBSuccess) throw oru::RuntimeError("DuckDB could not create a configuration");
  struct ConfigGuard {
    duckdb_config& c;
    ~ConfigGuard() { duckdb_destroy_config(&c); }
  } guard{config};
  // Nothing is ever downloaded or loaded behind our back: a path such as
  // https://... would otherwise pull in the HTTP extension. And a read always
  // sees the file as it is now: DuckDB's cache of file contents tells a file
  // from the one it replaced only by its size and time of change, which a
  // file of the same size written soon after shares, so it would give back
  // the old rows or fail on a mix of the two files.
  for (const char* name : {"autoinstall_known_extensions", "autoload_known_extensions", "enable_external_file_cache"}) {
    if (duckdb_set_config(config, name, "false") != DuckDBSuccess) {
      throw oru::RuntimeError(std::string("DuckDB refused the setting ") + name);
    }
  }
  duckdb_database db = nullptr;
  char* err = nullptr;
  if (duckdb_open_ext(nullptr, &db, config, &err) != DuckDBSuccess) {
    std::string msg = err ? err : "DuckDB could not open an in-memory database";
    duckdb_free(err);
    if (db) duckdb_close(&db);
    throw Error(msg, DUCKDB_ERROR_CONNECTION);
  }
  return Database(db);
}

/// Connections opened with the database and set up before its
/// configuration was locked: the settings that DuckDB takes only per
/// connection, never for a whole database, and refuses once it is locked.
struct Database::Pool {
  std::mutex mutex;
  std::vector<duckdb_connection> free;
  ~Pool() {
    for (duckdb_connection& con : free) duckdb_disconnect(&con);
  }
};

Database::Database(duckdb_database handle) noexcept : handle_(handle) {}

Database::Database(Database&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), pool_(std::move(other.pool_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    pool_.reset();
    if (handle_) duckdb_close(&handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

Database::~Database() {
  // A connection is closed before its database.
  pool_.reset();
  if (handle_) duckdb_close(&handle_);
}

void Database::fill_pool(std::size_t count, const std::string& setup) {
  if (!pool_) pool_ = std::make_unique<Pool>();
  for (std::size_t i = 0; i < count; ++i) {
    Connection con = connect();
    con.query(setup);
    const std::lock_guard<std::mutex> lock(pool_->mutex);
    pool_->free.push_back(std::exchange(con.handle_, nullptr));
  }
}

duckdb_connection Database::take_pooled() noexcept {
  if (!pool_) return nullptr;
  const std::lock_guard<std::mutex> lock(pool_->mutex);
  if (pool_->free.empty()) return nullptr;
  duckdb_connection con = pool_->free.back();
  pool_->free.pop_back();
  return con;
}

void Database::give_back(duckdb_connection con) noexcept {
  try {
    const std::lock_guard<std::mutex> lock(pool_->mutex);
    pool_->free.push_back(con);
  } catch (...) {
    duckdb_disconnect(&con);
  }
}

Connection Database::connect() {
  duckdb_connection con = nullptr;
  if (duckdb_connect(handle_, &con) != DuckDBSuccess) throw Error("DuckDB could not connect", DUCKDB_ERROR_CONNECTION);
  return Connection(con);
}

namespace {
/// Connections set up for streamed reads, as many as reads usually run at once.
constexpr std::size_t kPooledConnections = 8;
}  // namespace

Connection connect_shared(RowOrder order) {
  SharedDatabase& shared = shared_database(order);
  std::shared_ptr<Database> db;
  {
    // The functions' lock first, as add_shared takes them.
    SharedFunctions& functions = shared_functions();
    const std::lock_guard<std::mutex> known(functions.mutex);
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.current) {
      auto fresh = std::make_shared<Database>(Database::open());
      Connection setup = fresh->connect();
      setup.query("SET GLOBAL TimeZone = 'UTC'");
      // Nor are Parquet footers kept between reads (off by default; set
      // here because it is the Parquet reader's setting, unknown at open).
      setup.query("SET GLOBAL parquet_metadata_cache = false");
      // Rows in any order: a streamed result need not be made on one thread.
      if (order == RowOrder::Any) setup.query("SET GLOBAL preserve_insertion_order = false");
      // A streamed result in the rows' order holds what DuckDB's threads
      // read ahead of the fetching: at the default (about 1 MB) they wait on
      // it, and the fetching thread reads most of the file alone. Less than
      // half of the buffer holds the batches read ahead, and a batch of a
      // CSV file's texts takes a few MB: 64 MB lets eight threads read at
      // once (at 16 MB the fetching thread still parsed half the file).
      fresh->fill_pool(kPooledConnections, "SET streaming_buffer_size = '64MB'");
      setup.query("SET lock_configuration = true");
      for (const auto& registration : functions.registrations) registration(setup.get());
      shared.current = std::move(fresh);
    }
    db = shared.current;
  }
  if (duckdb_connection pooled = db->take_pooled()) {
    Connection con(pooled);
    con.pooled_ = true;
    con.database_ = std::move(db);
    return con;
  }
  Connection con = db->connect();
  con.database_ = std::move(db);
  return con;
}

namespace {

/// `registration` of the function `name` made on every shared database.
void add_shared(const std::string& name, std::function<void(duckdb_connection)> registration) {
  SharedFunctions& functions = shared_functions();
  // Held throughout, so that a database opened meanwhile misses no function
  // (connect_shared takes this lock before its database's).
  const std::lock_guard<std::mutex> known(functions.mutex);
  if (std::find(functions.names.begin(), functions.names.end(), name) != functions.names.end()) return;
  for (const RowOrder order : {RowOrder::Kept, RowOrder::Any}) {
    SharedDatabase& shared = shared_database(order);
    std::shared_ptr<Database> db;
    {
      const std::lock_guard<std::mutex> lock(shared.mutex);
      db = shared.current;
    }
    if (!db) continue;
    try {
      Connection con = db->connect();
      registration(con.get());
    } catch (const Error&) {
      // A database that could not learn the function is given up: the next
      // connection opens a fresh one, which learns every function.
      retire(db);
    }
  }
  functions.names.push_back(name);
  functions.registrations.push_back(std::move(registration));
}

}  // namespace

void add_shared_function(const AggregateFunction& function) {
  add_shared(function.name, [function](duckdb_connection con) { register_function(con, function); });
}

void add_shared_function(const ScalarFunction& function) {
  add_shared(function.name, [function](duckdb_connection con) { register_function(con, function); });
}

}  // namespace oru::platform::duckdb
