/*
 * Gives a test a private folder under the system's temporary directory and small helpers to put
 * raw bytes into it, read them back and list what is there. GoogleTest calls SetUp before the test
 * body and TearDown after it, and the helpers resolve names against the folder that SetUp stored.
 * A separate function builds a four-row frame that the round-trip tests write and compare; its
 * values sit at the edges of their types.
 */
#pragma once
// Shared helpers of the file engine tests: a fresh folder per test and a
// frame holding every column type a file can carry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/io/frame_files.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::fileio_test {

namespace fs = std::filesystem;
using frame::Column;
using frame::DataFrame;
using frame::DataType;
using frame::Series;
using frame::TimeUnit;

/// A fresh folder for one test, removed with everything in it afterwards.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random draws joined as text make a clash between test processes running at once very
    // unlikely. It matters because create_directories accepts a folder that already exists.
    dir_ = fs::temp_directory_path() / ("oru-fileio-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overloads taking an error_code report failures through `ec` instead of throwing, so a
    // cleanup that fails does not turn a passed test into a failed one.
    std::error_code ec;
    // Gives the owner's rights on the top folder back, in case a test took them away, since
    // removing entries needs them. Folders below it are not changed.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // The name may hold several parts, such as "ro/x.parquet"; missing parent folders are not
  // created. An absolute name would replace the folder altogether.
  [[nodiscard]] fs::path path(const std::string& name) const { return dir_ / name; }
  void write_text(const std::string& name, const std::string& text) const {
    // Binary mode keeps line breaks as given, and opening truncates an existing file. The stream
    // closes when the function returns, so the bytes are flushed before the engine opens the file.
    std::ofstream out(path(name), std::ios::binary);
    out << text;
  }
  [[nodiscard]] std::string read_text(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    // Stream buffer iterators take the bytes as they are, white space included. A file that can't
    // be opened yields an empty string, not an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  /// Names of the entries of the folder, sorted.
  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // A directory iterator promises no order, so comparing with a fixed list needs the sort.
    // Subfolders are listed by name but not entered.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

inline Column with_nulls(Column c, frame::Validity v) { return c.with_validity(std::move(v)); }

/// Four rows with a null in each column (row 2) and every type the files
/// carry: integers of each width at their limits, reals with NaN and
/// infinities, texts with quotes, separators, line breaks and non-ASCII
/// letters, Categorical and Enum, dates, datetimes of each unit with and
/// without a zone, times and durations.
inline DataFrame all_types_frame() {
  // 1 marks a valid row and 0 a null, so row 2 is null; the zeros in that place of the value lists
  // below are just fillers.
  const frame::Validity v{1, 1, 0, 1};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Series> s;
  s.emplace_back("b", with_nulls(Column::from_bool({1, 0, 0, 1}), v));
  s.emplace_back("i8", Column(DataType::Int8(), std::vector<std::int8_t>{-128, 127, 0, 5}, v));
  s.emplace_back("i16", Column(DataType::Int16(), std::vector<std::int16_t>{-32768, 32767, 0, 5}, v));
  s.emplace_back("i32", Column(DataType::Int32(), std::vector<std::int32_t>{INT32_MIN, INT32_MAX, 0, 5}, v));
  s.emplace_back("i64", Column(DataType::Int64(), std::vector<std::int64_t>{INT64_MIN, INT64_MAX, 0, 5}, v));
  s.emplace_back("u8", Column(DataType::UInt8(), std::vector<std::uint8_t>{0, 255, 0, 5}, v));
  s.emplace_back("u16", Column(DataType::UInt16(), std::vector<std::uint16_t>{0, 65535, 0, 5}, v));
  s.emplace_back("u32", Column(DataType::UInt32(), std::vector<std::uint32_t>{0, UINT32_MAX, 0, 5}, v));
  s.emplace_back("u64", Column(DataType::UInt64(), std::vector<std::uint64_t>{0, UINT64_MAX, 0, 5}, v));
  s.emplace_back("f32", Column(DataType::Float32(), std::vector<float>{1.5F, -0.25F, 0.0F, 3e38F}, v));
  // NaN stands in row 0, which is valid, so a reader that turned NaN into null, or null into NaN,
  // would be caught.
  s.emplace_back("f64", Column(DataType::Float64(), std::vector<double>{nan, 0.1, 0.0, -inf}, v));
  s.emplace_back("s", Column::from_optional_strings({std::string("plain"), std::string("it's \"quoted\", a;b|c"),
                                                     std::nullopt, std::string("zürich\nnew line 北京")}));
  s.emplace_back("cat", Column::categorical_from_strings({std::string("low"), std::string("high"), std::nullopt,
                                                          std::string("low")}));
  // The codes index the categories: 1, 0, null, 1 reads "yes", "no", null, "yes". No row uses
  // "unused", so it survives a round trip just if the type itself is kept.
  s.emplace_back("enum", Column::from_codes(DataType::Enum({"no", "yes", "unused"}), {1, 0, 0, 1},
                                            std::make_shared<const std::vector<std::string>>(
                                                std::vector<std::string>{"no", "yes", "unused"}),
                                            v));
  // Days from 1970-01-01: 19723 is 2024-01-01 and -719162 is 0001-01-01.
  s.emplace_back("d", Column(DataType::Date(), std::vector<std::int32_t>{0, 19723, 0, -719162}, v));
  // 1704110400 seconds is 2024-01-01 12:00:00, here with a fraction of .123456. The value -1 lies
  // just before 1970, which shows up rounding toward zero.
  s.emplace_back("ts_us", Column(DataType::Datetime(TimeUnit::Microseconds),
                                 std::vector<std::int64_t>{0, 1704110400123456, 0, -1}, v));
  s.emplace_back("ts_ms", Column(DataType::Datetime(TimeUnit::Milliseconds),
                                 std::vector<std::int64_t>{0, 1704110400123, 0, -1}, v));
  s.emplace_back("ts_ns", Column(DataType::Datetime(TimeUnit::Nanoseconds),
                                 std::vector<std::int64_t>{0, 1704110400123456789, 0, -1}, v));
  s.emplace_back("ts_utc", Column(DataType::Datetime(TimeUnit::Microseconds, "UTC"),
                                  std::vector<std::int64_t>{0, 1704110400123456, 0, -1}, v));
  // Nanoseconds since midnight: 45296789012000 is 12:34:56.789012 and 86399999999000 is
  // 23:59:59.999999, both whole microseconds.
  s.emplace_back("t", Column(DataType::Time(), std::vector<std::int64_t>{0, 45296789012000, 0, 86399999999000}, v));
  // 90061000001 microseconds is one day, one hour, one minute, one second and one microsecond.
  s.emplace_back("dur", Column(DataType::Duration(TimeUnit::Microseconds),
                               std::vector<std::int64_t>{0, 90061000001, 0, -5}, v));
  s.emplace_back("nil", Column::nulls(4));
  return DataFrame(std::move(s));
}

}  // namespace oru::fileio_test
