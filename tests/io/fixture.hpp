#pragma once
// Shared helpers of the file-function tests: a fresh folder per test, the
// records of the logger "oru.io.base", small frames and samples, and the
// ways of reading one CSV file into a frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oru/core/constants.hpp"
#include "oru/core/design.hpp"
#include "oru/core/sample.hpp"
#include "oru/errors/io_errors.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/files.hpp"
#include "oru/io/options.hpp"
#include "oru/logging/logging.hpp"
#include "oru/questionnaire/labels.hpp"
#include "oru/value.hpp"

namespace oru::questionnaire {
/// Labels as tests print them: Label('text', {1: 'a', 'x': 'b'}).
inline void PrintTo(const Label& l, std::ostream* os) {
  *os << "Label(" << repr_text(l.label());
  if (l.categories()) {
    *os << ", {";
    bool first = true;
    for (const auto& [code, text] : *l.categories()) {
      *os << (first ? "" : ", ") << code.repr() << ": " << repr_text(text);
      first = false;
    }
    *os << "}";
  }
  *os << ")";
}
}  // namespace oru::questionnaire

namespace oru::frame {
/// Types as tests print them: Datetime(time_unit='us', time_zone='UTC').
inline void PrintTo(const DataType& t, std::ostream* os) { *os << t.to_string(); }
}  // namespace oru::frame

namespace oru::io_test {

namespace fs = std::filesystem;
using frame::Column;
using frame::DataFrame;
using frame::DataType;
using frame::Series;

inline std::string fixture(const std::string& name) { return std::string(ORU_TEST_DATA_DIR) + "/oru_io/" + name; }

inline bool running_as_root() { return ::geteuid() == 0; }

/// A fresh folder for one test, removed with everything in it afterwards,
/// and the records that the file functions log while the test runs.
class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("oru-io-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    for (logging::Logger* l : loggers()) {
      l->add_handler(capture_);
      l->set_level(logging::DEBUG);
      l->set_propagate(false);
    }
  }
  void TearDown() override {
    for (logging::Logger* l : loggers()) {
      l->remove_handler(capture_);
      l->set_level(logging::NOTSET);
      l->set_propagate(true);
    }
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  static std::vector<logging::Logger*> loggers() {
    return {&logging::get_logger("oru.io.base"), &logging::get_logger("oru.engine.io.stata")};
  }

  [[nodiscard]] fs::path path(const std::string& name) const { return dir_ / name; }
  void write_text(const std::string& name, const std::string& text) const {
    std::ofstream out(path(name), std::ios::binary);
    out << text;
  }
  [[nodiscard]] std::vector<std::string> messages() const { return capture_->messages(); }
  [[nodiscard]] std::vector<logging::LogRecord> records() const { return capture_->records(); }
  /// Messages logged at `level`.
  [[nodiscard]] std::vector<std::string> messages_at(int level) const {
    std::vector<std::string> out;
    for (const auto& r : capture_->records()) {
      if (r.level() == level) out.push_back(r.message());
    }
    return out;
  }
  void clear_log() { capture_->clear(); }

  fs::path dir_;
  std::shared_ptr<logging::CapturingHandler> capture_ = std::make_shared<logging::CapturingHandler>();
};

/// The IoError that `f` throws; fails the test when it throws none.
inline IoError io_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const IoError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected an IoError, got: " << e.what();
    throw;
  }
  ADD_FAILURE() << "expected an IoError, nothing was thrown";
  return IoError("none", "none");
}

/// Whether the error's cause is of type E.
template <class E>
bool cause_is(const IoError& e) {
  if (!e.cause()) return false;
  try {
    std::rethrow_exception(e.cause());
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

/// Four rows of a small survey: an integer id, a region code, a weight with
/// a null and a NaN, and a text with a null.
inline DataFrame survey_frame() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Series> s;
  s.emplace_back("id", Column::from_int64({1, 2, 3, 4}));
  s.emplace_back("region", Column::from_int64({1, 2, 2, 1}));
  s.emplace_back("income", Column::from_double({10.5, nan, 0.0, -2.25}, {1, 1, 0, 1}));
  s.emplace_back("town", Column::from_optional_strings({"Köln", std::nullopt, "Lyon", ""}));
  return DataFrame(std::move(s));
}

// While it lives, lets every reader that opens the FIFO at `path` go on: it
// opens the FIFO for writing whenever someone waits on it to read, and closes
// it at once, so that the reader meets the end of the file instead of waiting
// for ever. Counts the readers it let through.
class FifoReaderRelease {
 public:
  explicit FifoReaderRelease(fs::path path) : path_(std::move(path)), thread_([this] { run(); }) {}
  FifoReaderRelease(const FifoReaderRelease&) = delete;
  FifoReaderRelease& operator=(const FifoReaderRelease&) = delete;
  ~FifoReaderRelease() {
    stop_ = true;
    thread_.join();
  }
  [[nodiscard]] int released() const { return released_; }

 private:
  void run() {
    while (!stop_) {
      // Without a reader this fails at once (ENXIO).
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        ++released_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  fs::path path_;
  std::atomic<bool> stop_{false};
  std::atomic<int> released_{0};
  std::thread thread_;
};

/// What can happen to a file between the making of a scan and its use.
enum class FileChange { Removed, Folder, Fifo, Unreadable };

inline const std::pair<const char*, FileChange> kFileChanges[] = {
    {"removed", FileChange::Removed},
    {"replaced by a folder", FileChange::Folder},
    {"replaced by a FIFO", FileChange::Fifo},
    {"made unreadable", FileChange::Unreadable},
};

/// Does `change` to the file at `p`.
inline void change_file(const fs::path& p, FileChange change) {
  switch (change) {
    case FileChange::Removed: fs::remove(p); break;
    case FileChange::Folder:
      fs::remove(p);
      fs::create_directory(p);
      break;
    case FileChange::Fifo:
      fs::remove(p);
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      break;
    case FileChange::Unreadable: fs::permissions(p, fs::perms::none); break;
  }
}

/// Does `change` to the file at `p`, then `use()`: a FIFO put in its place
/// lets any reader through at once and must not have been opened for
/// reading. Then removes whatever the change left at `p`.
template <class Use>
void after_change(const fs::path& p, FileChange change, Use&& use) {
  change_file(p, change);
  if (::testing::Test::HasFatalFailure()) return;
  std::optional<FifoReaderRelease> release;
  if (change == FileChange::Fifo) release.emplace(p);
  use();
  if (release) {
    EXPECT_EQ(release->released(), 0) << "the FIFO was opened for reading";
  }
  release.reset();
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_all, ec);
  fs::remove_all(p);
}

// The three ways of reading a CSV file into a frame (a sample's without its row index).
struct Entry {
  const char* name;
  std::function<DataFrame(const fs::path&, const io::CsvReadOptions&)> read;
};

inline std::vector<Entry> entries() {
  return {
      {"read_csv", [](const fs::path& p, const io::CsvReadOptions& o) { return io::read_csv(p, o); }},
      {"scan_csv", [](const fs::path& p, const io::CsvReadOptions& o) { return io::scan_csv(p, o).collect(); }},
      {"create_from_csv",
       [](const fs::path& p, const io::CsvReadOptions& o) {
         return io::create_from_csv(p, o).data().drop({std::string(ORU_ROW_INDEX)});
       }},
  };
}

/// `entry`'s read of `p`, or nothing, the failure reported.
inline std::optional<DataFrame> read_reported(const Entry& entry, const fs::path& p,
                                              const io::CsvReadOptions& options) {
  try {
    return entry.read(p, options);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return std::nullopt;
  }
}

/// An instant in nanoseconds since 1970, in `unit`.
inline std::int64_t cut_to(std::int64_t ns, frame::TimeUnit unit) {
  using frame::TimeUnit;
  return ns / (unit == TimeUnit::Nanoseconds ? 1 : unit == TimeUnit::Microseconds ? 1'000 : 1'000'000);
}

inline constexpr std::int64_t kTen = 1'577'872'800'000'000'000;  // 2020-01-01 10:00:00 UTC, in nanoseconds
inline constexpr std::int64_t kHour = 3'600'000'000'000;

/// "id,t" and the rows "<i>,<text>" of `texts`.
inline std::string id_and_t(const std::vector<std::string>& texts) {
  std::string out = "id,t\n";
  for (std::size_t i = 0; i < texts.size(); ++i) out += std::to_string(i) + "," + texts[i] + "\n";
  return out;
}

/// A sample of survey_frame() stratified by region, so that its stored table
/// holds an internal key column.
inline Sample stratified_sample() { return Sample(survey_frame(), Design(DesignFields{.stratum = "region"})); }

}  // namespace oru::io_test
