// The example-dataset loader: the server's preview, else the dataset's
// Parquet file downloaded once into the cache folder and read lazily.
#include "oru/datasets/base.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "datasets/base_internal.hpp"
#include "datasets/http.hpp"
#include "engine/io/frame_files.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/logging/logger.hpp"
#include "oru_io/atomic_file.hpp"

namespace oru {

namespace datasets::detail {

namespace {

namespace fs = std::filesystem;

// The download is written as it arrives, in pieces of this size, so a large
// dataset is never held in memory whole.
constexpr std::size_t kDownloadChunk = 131'072;
// The longest dataset name: its cache file, the name and ".parquet", must
// fit in one file name (255 bytes).
constexpr std::size_t kMaxDatasetName = 255 - 8;

const logging::Logger& logger() {
  static const logging::Logger& log = logging::get_logger("oru.datasets.base");
  return log;
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return {};
}

// The process-wide settings, read once: a later change of ORUHUB_BASE_URL or
// HOME does not move a running process to another server or cache.
const DatasetServer& process_settings() {
  static const DatasetServer settings = [] {
    DatasetServer s;
    const char* env = std::getenv("ORUHUB_BASE_URL");
    s.base_url = env != nullptr ? env : "http://localhost:8080";
    const fs::path home = home_folder();
    if (!home.empty()) s.cache_dir = home / ".oru" / "datasets";
    return s;
  }();
  return settings;
}

std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}

std::optional<DatasetServer>& override_slot() {
  static std::optional<DatasetServer> slot;
  return slot;
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// An answer that is not a whole Parquet file (an error page sent with a
// success status, a stream cut short) must never be cached: the file begins
// and ends with the marker "PAR1" and the file engine can read its schema.
void check_parquet(const fs::path& file, const std::string& url) {
  const auto fail = [&url](const std::string& why) {
    return RuntimeError("The answer from " + url + " is not a Parquet file: " + why);
  };
  const std::uintmax_t size = fs::file_size(file);
  if (size < 12) throw fail("it holds only " + std::to_string(size) + " bytes");
  std::ifstream in(file, std::ios::binary);
  std::array<char, 4> head{};
  std::array<char, 4> tail{};
  in.read(head.data(), 4);
  in.seekg(-4, std::ios::end);
  in.read(tail.data(), 4);
  if (!in) throw fail("it cannot be read back");
  const std::string_view magic = "PAR1";
  if (std::string_view(head.data(), 4) != magic || std::string_view(tail.data(), 4) != magic) {
    throw fail("it does not begin and end with the marker PAR1 (incomplete, or not Parquet at all)");
  }
  try {
    (void)engine::io::scan_parquet(file).schema();
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
}

std::string download_cached(const DatasetServer& server, const std::string& url, const std::string& slug, bool force) {
  check_dataset_name(slug);
  if (server.cache_dir.empty()) {
    throw RuntimeError("Cannot find the home folder for the dataset cache: HOME is not set");
  }
  fs::create_directories(server.cache_dir);
  const fs::path final_path = server.cache_dir / (slug + ".parquet");
  if (!force && fs::exists(final_path)) {
    logger().info("Loading cached dataset from: %s", final_path.string());
    return final_path.string();
  }
  logger().info("Downloading dataset '%s' to %s ...", slug, final_path.string());

  // The download goes to a temporary file beside the cached one, which it
  // replaces only once it is whole and checked.
  std::optional<oru_io::detail::AtomicFile> tmp;
  try {
    tmp.emplace(final_path.string());
    const auto write = [&tmp](const char* data, std::size_t size) {
      if (!tmp->write(data, size)) throw RuntimeError("cannot write the download: " + tmp->failure());
    };
    http_get_streamed(url, HttpTimeouts{server.download_connect_timeout, server.download_idle_timeout},
                      kDownloadChunk, write);
    if (!tmp->flush()) throw RuntimeError("cannot write the download: " + tmp->failure());
    check_parquet(tmp->temp_path(), url);
    tmp->commit();
    logger().info("Download complete.");
  } catch (const std::exception& e) {
    tmp.reset();  // deletes the partial file
    std::throw_with_nested(RuntimeError(std::string("Failed to download dataset: ") + e.what()));
  }
  return final_path.string();
}

}  // namespace

DatasetServer dataset_server() {
  {
    const std::lock_guard lock(override_mutex());
    if (override_slot()) return *override_slot();
  }
  return process_settings();
}

void set_dataset_server_for_testing(std::optional<DatasetServer> server) {
  const std::lock_guard lock(override_mutex());
  override_slot() = std::move(server);
}

void check_dataset_name(std::string_view name) {
  bool ok = !name.empty() && name != "." && name != "..";
  for (const char c : name) ok = ok && name_char(c);
  if (!ok) {
    throw ValueError("Invalid dataset name " + repr_text(name) +
                     ": a dataset name is one file name made of letters, digits, '.', '_' and '-' "
                     "(and not '.' or '..')");
  }
  // The cache file is the name and ".parquet": it must fit in one file name.
  if (name.size() > kMaxDatasetName) {
    throw ValueError("Invalid dataset name " + repr_text(name) + ": a dataset name is at most " +
                     std::to_string(kMaxDatasetName) + " characters long");
  }
}

std::vector<bool> _desc_flags(const SortDescending& desc, std::size_t n) {
  if (const bool* one = std::get_if<bool>(&desc)) return std::vector<bool>(n, *one);
  const auto& flags = std::get<std::vector<bool>>(desc);
  if (flags.size() != n) throw ValueError("Length of `descending` must match `order_by`.");
  return flags;
}

std::string _download_parquet_cached(const std::string& url, const std::string& slug, bool force) {
  return download_cached(dataset_server(), url, slug, force);
}

}  // namespace datasets::detail

frame::DataFrame load_dataset(std::string_view name, const LoadDatasetOptions& options) {
  namespace d = datasets::detail;
  // The name becomes a URL path segment and a file name: refuse anything
  // else before a request is made or a file is touched.
  d::check_dataset_name(name);
  const d::DatasetServer server = d::dataset_server();
  const std::string resource = server.base_url + "/api/data/examples/by-name/" + d::encode_path_segment(name);
  const std::string preview_url = resource + "/preview";
  const std::string download_url = resource + "/download";

  if (options.limit && !options.force_local) {
    // Every parameter is built before the request, so a bad `descending` or a
    // where-specification that JSON cannot carry fails at once.
    d::QueryParams params;
    params.emplace_back("n", std::to_string(*options.limit));
    if (options.where) params.emplace_back("where", d::where_to_json(Value(*options.where)));
    if (!options.select.empty()) params.emplace_back("select", d::join(options.select, ","));
    if (!options.order_by.empty()) {
      params.emplace_back("order_by", d::join(options.order_by, ","));
      std::vector<std::string> flags;
      for (const bool f : d::_desc_flags(options.descending, options.order_by.size())) {
        flags.emplace_back(f ? "true" : "false");
      }
      params.emplace_back("desc", d::join(flags, ","));
    }
    std::optional<std::string> body;
    try {
      body = d::http_get(preview_url, params, d::HttpTimeouts{server.preview_timeout, server.preview_timeout});
    } catch (const d::HttpError& e) {
      d::logger().warning("Preview failed (%s), falling back to full download.", e.what());
    }
    // The server applied filter, selection, order and limit; nothing is redone here.
    if (body) return frame::DataFrame::from_json(*body);
  }

  const std::string file = d::download_cached(server, download_url, std::string(name), options.force_download);
  frame::LazyFrame plan = engine::io::scan_parquet(file);
  if (options.where && !options.where->empty()) plan = plan.filter(d::_to_frame_expr(Value(*options.where)));
  if (!options.select.empty()) plan = plan.select(options.select);
  if (!options.order_by.empty()) {
    const std::vector<bool> flags = d::_desc_flags(options.descending, options.order_by.size());
    std::vector<frame::SortKey> keys;
    keys.reserve(flags.size());
    for (std::size_t i = 0; i < flags.size(); ++i) {
      keys.push_back(frame::SortKey{.column = options.order_by[i], .descending = flags[i], .nulls_last = false});
    }
    plan = plan.sort(std::move(keys));
  }
  return plan.collect();
}

}  // namespace oru
