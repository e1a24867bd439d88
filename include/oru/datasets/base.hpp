#pragma once
// load_dataset: one of the example datasets of the oruhub dataset server, by
// its short name, as an eager table.
//
//   // The first 100 rows the server's preview gives, filtered and sorted there:
//   oru::frame::DataFrame df = oru::load_dataset("nhanes");
//   // Every matching row, from the dataset's Parquet file cached locally:
//   oru::frame::DataFrame adults = oru::load_dataset("nhanes", {
//       .limit = std::nullopt,
//       .where = oru::ValueDict{{"region", "North"}, {"age", oru::Value::list({">=", 18})}},
//       .select = {"region", "age", "income"},
//       .order_by = {"income"},
//       .descending = true});
//
// Two roads:
// - Preview (when `limit` is set and `force_local` is false): a GET of
//   <base>/api/data/examples/by-name/<name>/preview with the query parameters
//   "n", "where" (the where-specification as compact JSON), "select",
//   "order_by" and "desc"; the server filters, selects, orders and limits, and
//   its JSON body (an array of row objects or an object of column arrays)
//   becomes the table. When the exchange fails (no connection, a time-out, a
//   status outside 200–299) the warning "Preview failed (<reason>), falling
//   back to full download." is logged and the local road is taken. A body that
//   is not such JSON is an error (no fallback).
// - Local: the dataset's Parquet file is downloaded once from
//   <base>/api/data/examples/by-name/<name>/download into the cache folder
//   ~/.oru/datasets as <name>.parquet, then scanned lazily: filtered by
//   `where`, reduced to `select`, sorted by `order_by` (after the selection,
//   so sort keys must be selected; nulls first). The row limit does not apply
//   on this road. A cached file is reused, whatever the server, until a call
//   with `force_download` on the local road replaces it.
//
// The server's base URL is ORUHUB_BASE_URL (also when set to an empty text),
// else http://localhost:8080; the cache folder is under HOME. Both are read
// once, at the first call, and kept for the life of the process. Only plain
// http:// servers are spoken to: an https:// base URL fails the exchange.
//
// A where-specification is a mapping. {"col": value} asks for equality (a
// text value compares the column's text form); {"col": [op, operands...]}
// applies an operator: "in" [list], "iin" [list] (case-insensitive), "=="/"eq",
// "eqi" (case-insensitive), "contains" (regular expression), "ilike" ("%" is
// any text, case-insensitive), "between" a b (both ends included),
// ">="/"ge", ">"/"gt", "<="/"le", "<"/"lt", "!="/"ne". Conditions of one
// mapping all hold; {"and": [spec, ...]} and {"or": [spec, ...]} combine
// specifications. Lists and tuples read alike.
//
// Failures:
// - ValueError for a dataset name that is not one file name of letters,
//   digits, ".", "_" and "-" ("." and ".." excluded), before any request;
//   "Length of `descending` must match `order_by`." before any request.
// - RuntimeError "Failed to download dataset: <reason>" when the download
//   fails; the underlying failure is nested (std::rethrow_if_nested). An
//   answer that is not a complete Parquet file is such a failure, and is never
//   cached; no temporary file is left behind.
// - The where-specification's errors: TypeError "Invalid where spec: <value>",
//   ValueError "Unsupported operator: <op>", IndexError for an empty mapping,
//   an empty "and"/"or" list or missing operands; on the local road they come
//   after the download.
// - The frame engine's errors for missing columns, type mismatches and bad
//   patterns; std::filesystem::filesystem_error when the cache folder cannot
//   be created.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "oru/frame/dataframe.hpp"
#include "oru/value.hpp"

namespace oru {

/// One sort direction for every `order_by` key, or one per key.
using SortDescending = std::variant<bool, std::vector<bool>>;

/// Options of load_dataset.
struct LoadDatasetOptions {
  /// Row limit of the preview; unset skips the preview and loads every row.
  std::optional<std::int64_t> limit = 100;
  /// Row filter (see above); an empty mapping filters nothing locally but is
  /// still sent to the preview as {}.
  std::optional<ValueDict> where = std::nullopt;
  /// Columns to keep, in this order; empty keeps all.
  std::vector<std::string> select{};
  /// Sort keys, in this order; empty leaves the order alone.
  std::vector<std::string> order_by{};
  /// true/false for every key, or std::vector<bool>{...} with one flag per
  /// `order_by` key (checked only when `order_by` is non-empty).
  SortDescending descending = false;
  /// Skip the preview and take the local road.
  bool force_local = false;
  /// On the local road, download again even when the file is cached.
  bool force_download = false;
};

/// The example dataset `name` (see the file comment for the two roads).
[[nodiscard]] frame::DataFrame load_dataset(std::string_view name, const LoadDatasetOptions& options = {});

namespace datasets::detail {

/// Where the loader finds its server and its cache, and how long it waits.
struct DatasetServer {
  std::string base_url{};
  std::filesystem::path cache_dir{};
  /// Every phase of the preview exchange (connecting, sending, each wait for data).
  std::chrono::milliseconds preview_timeout{60'000};
  /// Connecting for the download.
  std::chrono::milliseconds download_connect_timeout{60'000};
  /// The download's longest wait for more data (an inactivity limit: a slow
  /// but steady download of a large file is never cut off).
  std::chrono::milliseconds download_idle_timeout{60'000};
};

/// The settings in force: the test override when one is set, else the base
/// URL from ORUHUB_BASE_URL and the cache folder ~/.oru/datasets, read once
/// at the first call. RuntimeError when no home folder can be found.
[[nodiscard]] DatasetServer dataset_server();

/// For tests: every later load_dataset call uses `server` (its own server,
/// cache folder and short time-outs) instead of the process-wide settings;
/// std::nullopt goes back to them. A load already running keeps the settings
/// it started with.
void set_dataset_server_for_testing(std::optional<DatasetServer> server);

}  // namespace datasets::detail

}  // namespace oru
