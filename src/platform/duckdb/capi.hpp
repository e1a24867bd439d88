/*
 * Gives the rest of the program typed access to DuckDB through opaque handles, plain value structs
 * and C-linkage prototypes. A configuration leads to a database, a database to connections, and a
 * connection to results, either directly or through a prepared statement. Rows are then read as
 * chunks, whose vectors expose a data array and a validity mask. Functions written in C++ take the
 * opposite path: their callbacks are attached to a function object and registered on a connection.
 * Destroy, close and disconnect functions take the address of a handle, and a connection is closed
 * before its database.
 */
#pragma once
// Declarations of the DuckDB C API functions oru calls, written from the
// library's published C signatures. Only what we use is declared here; the
// layouts of the structs we allocate ourselves must match the library's.
#include <cstddef>
#include <cstdint>

extern "C" {

using idx_t = std::uint64_t;

// Success is zero, so a bare `if (state)` is true on failure; compare with DuckDBSuccess instead.
typedef enum { DuckDBSuccess = 0, DuckDBError = 1 } duckdb_state;

// Type ids (values fixed by the library's ABI).
typedef enum {
  // Also serves as "no type": LogicalType::id() returns it for an empty handle, and a scalar
  // function whose varargs has this value gets no variable arguments.
  DUCKDB_TYPE_INVALID = 0,
  DUCKDB_TYPE_BOOLEAN = 1,
  DUCKDB_TYPE_TINYINT = 2,
  DUCKDB_TYPE_SMALLINT = 3,
  DUCKDB_TYPE_INTEGER = 4,
  DUCKDB_TYPE_BIGINT = 5,
  DUCKDB_TYPE_UTINYINT = 6,
  DUCKDB_TYPE_USMALLINT = 7,
  DUCKDB_TYPE_UINTEGER = 8,
  DUCKDB_TYPE_UBIGINT = 9,
  DUCKDB_TYPE_FLOAT = 10,
  DUCKDB_TYPE_DOUBLE = 11,
  DUCKDB_TYPE_TIMESTAMP = 12,
  DUCKDB_TYPE_DATE = 13,
  DUCKDB_TYPE_TIME = 14,
  DUCKDB_TYPE_INTERVAL = 15,
  DUCKDB_TYPE_HUGEINT = 16,
  DUCKDB_TYPE_VARCHAR = 17,
  DUCKDB_TYPE_BLOB = 18,
  // The stored integer is the value without its decimal point: 1.50 in a DECIMAL(18,2) is 150. Its
  // size depends on the width, so ask duckdb_decimal_internal_type before reading a vector.
  DUCKDB_TYPE_DECIMAL = 19,
  DUCKDB_TYPE_TIMESTAMP_S = 20,
  DUCKDB_TYPE_TIMESTAMP_MS = 21,
  DUCKDB_TYPE_TIMESTAMP_NS = 22,
  // Vectors hold indexes into the type's dictionary, not texts; duckdb_enum_internal_type tells
  // how wide each index is.
  DUCKDB_TYPE_ENUM = 23,
  DUCKDB_TYPE_LIST = 24,
  DUCKDB_TYPE_STRUCT = 25,
  DUCKDB_TYPE_MAP = 26,
  DUCKDB_TYPE_UUID = 27,
  DUCKDB_TYPE_UNION = 28,
  DUCKDB_TYPE_BIT = 29,
  DUCKDB_TYPE_TIME_TZ = 30,
  DUCKDB_TYPE_TIMESTAMP_TZ = 31,
  DUCKDB_TYPE_UHUGEINT = 32,
  DUCKDB_TYPE_ARRAY = 33,
  DUCKDB_TYPE_ANY = 34,
  DUCKDB_TYPE_VARINT = 35,
  DUCKDB_TYPE_SQLNULL = 36,
} duckdb_type;

// Error categories reported with a failed result.
typedef enum {
  // Connection::prepare falls back to this category when the message starts with none of the
  // prefixes it knows.
  DUCKDB_ERROR_INVALID = 0,
  DUCKDB_ERROR_OUT_OF_RANGE = 1,
  DUCKDB_ERROR_CONVERSION = 2,
  DUCKDB_ERROR_UNKNOWN_TYPE = 3,
  DUCKDB_ERROR_DECIMAL = 4,
  DUCKDB_ERROR_MISMATCH_TYPE = 5,
  DUCKDB_ERROR_DIVIDE_BY_ZERO = 6,
  DUCKDB_ERROR_OBJECT_SIZE = 7,
  DUCKDB_ERROR_INVALID_TYPE = 8,
  DUCKDB_ERROR_SERIALIZATION = 9,
  DUCKDB_ERROR_TRANSACTION = 10,
  DUCKDB_ERROR_NOT_IMPLEMENTED = 11,
  DUCKDB_ERROR_EXPRESSION = 12,
  DUCKDB_ERROR_CATALOG = 13,
  DUCKDB_ERROR_PARSER = 14,
  DUCKDB_ERROR_PLANNER = 15,
  DUCKDB_ERROR_SCHEDULER = 16,
  DUCKDB_ERROR_EXECUTOR = 17,
  DUCKDB_ERROR_CONSTRAINT = 18,
  DUCKDB_ERROR_INDEX = 19,
  DUCKDB_ERROR_STAT = 20,
  DUCKDB_ERROR_CONNECTION = 21,
  DUCKDB_ERROR_SYNTAX = 22,
  DUCKDB_ERROR_SETTINGS = 23,
  DUCKDB_ERROR_BINDER = 24,
  DUCKDB_ERROR_NETWORK = 25,
  DUCKDB_ERROR_OPTIMIZER = 26,
  DUCKDB_ERROR_NULL_POINTER = 27,
  DUCKDB_ERROR_IO = 28,
  DUCKDB_ERROR_INTERRUPT = 29,
  // This category and DUCKDB_ERROR_INTERNAL make session.cpp retire a shared database, so that the
  // next connect_shared() opens a fresh one.
  DUCKDB_ERROR_FATAL = 30,
  DUCKDB_ERROR_INTERNAL = 31,
  DUCKDB_ERROR_INVALID_INPUT = 32,
  DUCKDB_ERROR_OUT_OF_MEMORY = 33,
  DUCKDB_ERROR_PERMISSION = 34,
  DUCKDB_ERROR_PARAMETER_NOT_RESOLVED = 35,
  DUCKDB_ERROR_PARAMETER_NOT_ALLOWED = 36,
  DUCKDB_ERROR_DEPENDENCY = 37,
  DUCKDB_ERROR_HTTP = 38,
  DUCKDB_ERROR_MISSING_EXTENSION = 39,
  DUCKDB_ERROR_AUTOLOAD = 40,
  DUCKDB_ERROR_SEQUENCE = 41,
  DUCKDB_INVALID_CONFIGURATION = 42,
} duckdb_error_type;

// Each kind of handle points to its own struct type, so passing a connection where a database is
// expected does not compile, as it would with bare void pointers.
typedef struct _duckdb_database {
  void* internal_ptr;
} * duckdb_database;
typedef struct _duckdb_connection {
  void* internal_ptr;
} * duckdb_connection;
typedef struct _duckdb_config {
  void* internal_ptr;
} * duckdb_config;
typedef struct _duckdb_prepared_statement {
  void* internal_ptr;
} * duckdb_prepared_statement;
// Owned by whoever created or received it, even after it was passed to a function object:
// with_type destroys it straight after the call.
typedef struct _duckdb_logical_type {
  void* internal_ptr;
} * duckdb_logical_type;
typedef struct _duckdb_data_chunk {
  void* internal_ptr;
} * duckdb_data_chunk;
// Borrowed from its chunk, which is why it has no destroy function; it must not be used once the
// chunk is destroyed.
typedef struct _duckdb_vector {
  void* internal_ptr;
} * duckdb_vector;
typedef struct _duckdb_arrow_stream {
  void* internal_ptr;
} * duckdb_arrow_stream;
typedef struct _duckdb_function_info {
  void* internal_ptr;
} * duckdb_function_info;
typedef struct _duckdb_aggregate_function {
  void* internal_ptr;
} * duckdb_aggregate_function;
typedef struct _duckdb_aggregate_state {
  void* internal_ptr;
} * duckdb_aggregate_state;
typedef struct _duckdb_scalar_function {
  void* internal_ptr;
} * duckdb_scalar_function;

// A scalar function: `output` receives one value per row of `input`.
typedef void (*duckdb_scalar_function_t)(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output);

// The callbacks of an aggregate function. `states` holds one state per row
// (update) or per group; an ungrouped aggregate passes the same state for
// every row.
typedef idx_t (*duckdb_aggregate_state_size)(duckdb_function_info info);
// Runs on raw memory of the size reported by the state-size callback, so it must set every field
// that update, combine or finalize reads.
typedef void (*duckdb_aggregate_init_t)(duckdb_function_info info, duckdb_aggregate_state state);
// No row count is passed: take it from duckdb_data_chunk_get_size(input).
typedef void (*duckdb_aggregate_update_t)(duckdb_function_info info, duckdb_data_chunk input,
                                          duckdb_aggregate_state* states);
// Merges source[i] into target[i] for each i below count, since threads may aggregate parts of the
// same group separately. Either side may be a state that was initialised but saw no row.
typedef void (*duckdb_aggregate_combine_t)(duckdb_function_info info, duckdb_aggregate_state* source,
                                           duckdb_aggregate_state* target, idx_t count);
// The result of source[i] belongs in row offset + i: with count 3 and offset 5, rows 5, 6 and 7
// are written.
typedef void (*duckdb_aggregate_finalize_t)(duckdb_function_info info, duckdb_aggregate_state* source,
                                            duckdb_vector result, idx_t count, idx_t offset);

// The Arrow C data interface (a stable ABI published by the Arrow project):
// DuckDB scans columns described this way without copying them first.
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  std::int64_t flags;
  std::int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  // A null release marks a structure as already released. The callback must set it to null when
  // done, which prevents a second release.
  void (*release)(struct ArrowSchema*);
  void* private_data;
};
struct ArrowArray {
  std::int64_t length;
  // May be -1 when the producer has not counted the nulls.
  std::int64_t null_count;
  // Counted in elements, not bytes: with offset 2 and length 3, the array covers elements 2, 3 and
  // 4 of its buffers.
  std::int64_t offset;
  std::int64_t n_buffers;
  std::int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};
struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  // Returns 0 on success and an errno-style code on failure. The end of the stream is also a
  // success, marked by a null out->release.
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};

// Allocated by the caller and filled by duckdb_query: the layout is fixed.
typedef struct {
  // The deprecated fields stay because they fix the size of the struct and the offset of
  // internal_data; results are read through the functions below.
  idx_t deprecated_column_count;
  idx_t deprecated_row_count;
  idx_t deprecated_rows_changed;
  void* deprecated_columns;
  char* deprecated_error_message;
  // Copying the struct copies only this pointer, so just one copy may be destroyed; Result tracks
  // that duty with its live_ flag.
  void* internal_data;
} duckdb_result;

// Value layouts of vectors and bound parameters.
typedef struct {
  // Days since 1970-01-01, negative before it: 1970-01-02 is 1.
  std::int32_t days;
} duckdb_date;
typedef struct {
  std::int64_t micros;
} duckdb_timestamp;
typedef struct {
  // Months, days and microseconds stay apart because a month has no fixed number of days, nor a
  // day a fixed length across clock changes.
  std::int32_t months;
  std::int32_t days;
  std::int64_t micros;
} duckdb_interval;
typedef struct {
  // The value is upper * 2^64 + lower, so -1 has upper -1 and every bit of lower set.
  std::uint64_t lower;
  std::int64_t upper;
} duckdb_hugeint;
typedef struct {
  std::uint64_t lower;
  std::uint64_t upper;
} duckdb_uhugeint;

// One entry of a VARCHAR or BLOB vector: up to 12 bytes are stored inline,
// longer texts keep a 4-byte prefix and a pointer.
typedef struct {
  union {
    struct {
      // Both views start with the length, so it can be read before choosing one: 12 means the
      // bytes are in inlined, 13 means following ptr.
      std::uint32_t length;
      char prefix[4];
      char* ptr;
    } pointer;
    struct {
      std::uint32_t length;
      // Not NUL-terminated: a 12-byte text fills the array, so always use the length.
      char inlined[12];
    } inlined;
  } value;
} duckdb_string_t;

// ---- database, configuration, connection ----
const char* duckdb_library_version();
duckdb_state duckdb_create_config(duckdb_config* out_config);
duckdb_state duckdb_set_config(duckdb_config config, const char* name, const char* option);
void duckdb_destroy_config(duckdb_config* config);
// A null path opens an in-memory database. On failure out_error may receive a message, which the
// caller releases with duckdb_free.
duckdb_state duckdb_open_ext(const char* path, duckdb_database* out_database, duckdb_config config,
                             char** out_error);
void duckdb_close(duckdb_database* database);
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection* out_connection);
void duckdb_disconnect(duckdb_connection* connection);
void duckdb_free(void* ptr);

// ---- queries and results ----
duckdb_state duckdb_query(duckdb_connection connection, const char* query, duckdb_result* out_result);
// Needed after a failed query too, because the result then holds the error; session.cpp therefore
// marks it live before checking the state.
void duckdb_destroy_result(duckdb_result* result);
const char* duckdb_result_error(duckdb_result* result);
duckdb_error_type duckdb_result_error_type(duckdb_result* result);
idx_t duckdb_column_count(duckdb_result* result);
idx_t duckdb_row_count(duckdb_result* result);
const char* duckdb_column_name(duckdb_result* result, idx_t col);
duckdb_logical_type duckdb_column_logical_type(duckdb_result* result, idx_t col);
int64_t duckdb_value_int64(duckdb_result* result, idx_t col, idx_t row);
// Returns null both at the end and when a streamed statement fails, so Result::next_chunk checks
// the error text to tell them apart. The caller owns the chunk.
duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result);

// ---- prepared statements (parameters are numbered from 1) ----
duckdb_state duckdb_prepare(duckdb_connection connection, const char* query,
                            duckdb_prepared_statement* out_prepared_statement);
// Also required when preparation failed, but only after the message from duckdb_prepare_error has
// been copied.
void duckdb_destroy_prepare(duckdb_prepared_statement* prepared_statement);
// Rows are produced while chunks are fetched, so success here does not mean that the statement
// will finish.
duckdb_state duckdb_execute_prepared_streaming(duckdb_prepared_statement prepared_statement,
                                               duckdb_result* out_result);
const char* duckdb_prepare_error(duckdb_prepared_statement prepared_statement);
idx_t duckdb_nparams(duckdb_prepared_statement prepared_statement);
duckdb_state duckdb_bind_boolean(duckdb_prepared_statement prepared_statement, idx_t param_idx, bool val);
duckdb_state duckdb_bind_int64(duckdb_prepared_statement prepared_statement, idx_t param_idx, std::int64_t val);
duckdb_state duckdb_bind_uint64(duckdb_prepared_statement prepared_statement, idx_t param_idx, std::uint64_t val);
duckdb_state duckdb_bind_double(duckdb_prepared_statement prepared_statement, idx_t param_idx, double val);
duckdb_state duckdb_bind_date(duckdb_prepared_statement prepared_statement, idx_t param_idx, duckdb_date val);
duckdb_state duckdb_bind_varchar_length(duckdb_prepared_statement prepared_statement, idx_t param_idx,
                                        const char* val, idx_t length);
duckdb_state duckdb_bind_null(duckdb_prepared_statement prepared_statement, idx_t param_idx);
duckdb_state duckdb_execute_prepared(duckdb_prepared_statement prepared_statement, duckdb_result* out_result);

// ---- logical types ----
duckdb_logical_type duckdb_create_logical_type(duckdb_type type);
void duckdb_destroy_logical_type(duckdb_logical_type* type);
duckdb_type duckdb_get_type_id(duckdb_logical_type type);
std::uint8_t duckdb_decimal_width(duckdb_logical_type type);
std::uint8_t duckdb_decimal_scale(duckdb_logical_type type);
duckdb_type duckdb_decimal_internal_type(duckdb_logical_type type);
duckdb_type duckdb_enum_internal_type(duckdb_logical_type type);
std::uint32_t duckdb_enum_dictionary_size(duckdb_logical_type type);
// Indexes start at 0, and each returned text must be released with duckdb_free.
char* duckdb_enum_dictionary_value(duckdb_logical_type type, idx_t index);

// ---- data chunks and vectors ----
void duckdb_destroy_data_chunk(duckdb_data_chunk* chunk);
duckdb_vector duckdb_data_chunk_get_vector(duckdb_data_chunk chunk, idx_t col_idx);
idx_t duckdb_data_chunk_get_size(duckdb_data_chunk chunk);
idx_t duckdb_data_chunk_get_column_count(duckdb_data_chunk chunk);
void* duckdb_vector_get_data(duckdb_vector vector);
// Null means that every row is valid. Otherwise a set bit marks a valid row, 64 rows to a word:
// row 70 is bit 6 of word 1.
std::uint64_t* duckdb_vector_get_validity(duckdb_vector vector);
void duckdb_vector_assign_string_element_len(duckdb_vector vector, idx_t index, const char* str, idx_t str_len);

// ---- aggregate functions ----
duckdb_aggregate_function duckdb_create_aggregate_function();
void duckdb_destroy_aggregate_function(duckdb_aggregate_function* aggregate_function);
void duckdb_aggregate_function_set_name(duckdb_aggregate_function aggregate_function, const char* name);
void duckdb_aggregate_function_add_parameter(duckdb_aggregate_function aggregate_function, duckdb_logical_type type);
void duckdb_aggregate_function_set_return_type(duckdb_aggregate_function aggregate_function,
                                               duckdb_logical_type type);
void duckdb_aggregate_function_set_functions(duckdb_aggregate_function aggregate_function,
                                             duckdb_aggregate_state_size state_size,
                                             duckdb_aggregate_init_t state_init, duckdb_aggregate_update_t update,
                                             duckdb_aggregate_combine_t combine,
                                             duckdb_aggregate_finalize_t finalize);
duckdb_state duckdb_register_aggregate_function(duckdb_connection con, duckdb_aggregate_function aggregate_function);

// ---- scalar functions ----
duckdb_scalar_function duckdb_create_scalar_function();
void duckdb_destroy_scalar_function(duckdb_scalar_function* scalar_function);
void duckdb_scalar_function_set_name(duckdb_scalar_function scalar_function, const char* name);
void duckdb_scalar_function_add_parameter(duckdb_scalar_function scalar_function, duckdb_logical_type type);
void duckdb_scalar_function_set_return_type(duckdb_scalar_function scalar_function, duckdb_logical_type type);
void duckdb_scalar_function_set_function(duckdb_scalar_function scalar_function, duckdb_scalar_function_t function);
void duckdb_scalar_function_set_error(duckdb_function_info info, const char* error);
duckdb_state duckdb_register_scalar_function(duckdb_connection con, duckdb_scalar_function scalar_function);
void duckdb_scalar_function_set_varargs(duckdb_scalar_function scalar_function, duckdb_logical_type type);
// Without this, a NULL argument gives a NULL result by default; with it, the callback must check
// validity itself.
void duckdb_scalar_function_set_special_handling(duckdb_scalar_function scalar_function);
// Call this before duckdb_vector_get_validity on an output vector, whose mask may not exist yet,
// and only then mark rows invalid.
void duckdb_vector_ensure_validity_writable(duckdb_vector vector);
void duckdb_validity_set_row_invalid(std::uint64_t* validity, idx_t row);

// ---- Arrow streams ----
// Creates the view `table_name` (in the main schema) over the batches of
// `arrow`, an ArrowArrayStream*; the stream must outlive every scan of it.
duckdb_state duckdb_arrow_scan(duckdb_connection connection, const char* table_name, duckdb_arrow_stream arrow);

}

// Vector data is indexed as an array of these structs, so a wrong size would misread every entry
// after the first.
static_assert(sizeof(duckdb_string_t) == 16, "VARCHAR vector entries are 16 bytes");
static_assert(sizeof(duckdb_interval) == 16, "INTERVAL vector entries are 16 bytes");
static_assert(sizeof(duckdb_hugeint) == 16, "HUGEINT vector entries are 16 bytes");
