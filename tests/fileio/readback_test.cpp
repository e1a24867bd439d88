// Values no well-formed file holds are read as malformed files.
#include <gtest/gtest.h>

#include "engine/io/frame_files_internal.hpp"
#include "fixture.hpp"

namespace oru::fileio_test {
namespace {

namespace duck = platform::duckdb;
using engine::io::FileEngineError;
using engine::io::FileErrorKind;
using engine::io::read_parquet;

using ReadBackTest = FileTest;

/// A one-column Arrow stream of 64-bit values with the given Arrow format,
/// which DuckDB takes as it is: the way to put values into a file that
/// DuckDB's own SQL would refuse.
class Int64Stream {
 public:
  Int64Stream(std::string format, std::vector<std::int64_t> values)
      : format_(std::move(format)), values_(std::move(values)) {
    stream_.private_data = this;
    stream_.get_schema = [](ArrowArrayStream* s, ArrowSchema* out) {
      auto& self = *static_cast<Int64Stream*>(s->private_data);
      self.child_schema_ = ArrowSchema{self.format_.c_str(), "t", nullptr, 2, 0, nullptr, nullptr, release, nullptr};
      self.child_schemas_[0] = &self.child_schema_;
      *out = ArrowSchema{"+s", "", nullptr, 0, 1, self.child_schemas_, nullptr, release, nullptr};
      return 0;
    };
    stream_.get_next = [](ArrowArrayStream* s, ArrowArray* out) {
      auto& self = *static_cast<Int64Stream*>(s->private_data);
      if (self.sent_) {
        *out = ArrowArray{};
        return 0;
      }
      self.sent_ = true;
      const auto n = static_cast<std::int64_t>(self.values_.size());
      self.buffers_[1] = self.values_.data();
      self.child_ = ArrowArray{n, 0, 0, 2, 0, self.buffers_, nullptr, nullptr, release, nullptr};
      self.children_[0] = &self.child_;
      *out = ArrowArray{n, 0, 0, 1, 1, self.root_buffers_, self.children_, nullptr, release, nullptr};
      return 0;
    };
    stream_.get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
    stream_.release = [](ArrowArrayStream* s) { s->release = nullptr; };
  }
  Int64Stream(const Int64Stream&) = delete;
  Int64Stream& operator=(const Int64Stream&) = delete;

  /// Writes the stream as a Parquet file.
  void write_parquet(const fs::path& target) {
    duck::Connection con = duck::connect_shared();
    const std::string view = "oru_test_stream_" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    ASSERT_EQ(duckdb_arrow_scan(con.get(), view.c_str(), reinterpret_cast<duckdb_arrow_stream>(&stream_)),
              DuckDBSuccess);
    con.query("COPY (SELECT * FROM " + duck::quote_identifier(view) + ") TO " + duck::quote_literal(target.string()) +
              " (FORMAT parquet)");
    con.query("DROP VIEW " + duck::quote_identifier(view));
  }

 private:
  static void release(ArrowSchema* s) { s->release = nullptr; }
  static void release(ArrowArray* a) { a->release = nullptr; }

  std::string format_;
  std::vector<std::int64_t> values_;
  bool sent_ = false;
  ArrowArrayStream stream_{};
  ArrowSchema child_schema_{};
  ArrowSchema* child_schemas_[1] = {nullptr};
  ArrowArray child_{};
  ArrowArray* children_[1] = {nullptr};
  const void* buffers_[2] = {nullptr, nullptr};
  const void* root_buffers_[1] = {nullptr};
};

TEST_F(ReadBackTest, ATimeBeyondTheDayIsAMalformedFile) {
  constexpr std::int64_t kDay = 86'400'000'000;  // microseconds
  for (const std::int64_t bad : {std::int64_t{1} << 60, kDay + 1, std::int64_t{-1}}) {
    SCOPED_TRACE(bad);
    Int64Stream({"ttu"}, {0, bad}).write_parquet(path("time.parquet"));
    for (const bool scan : {false, true}) {
      try {
        scan ? (void)engine::io::scan_parquet(path("time.parquet")).collect() : (void)read_parquet(path("time.parquet"));
        ADD_FAILURE() << "read";
      } catch (const FileEngineError& e) {
        EXPECT_EQ(e.kind(), FileErrorKind::Parse);
        EXPECT_EQ(e.path(), path("time.parquet"));
        EXPECT_EQ(std::string(e.what()), "column 't' holds the TIME value " + std::to_string(bad) +
                                             " microseconds, outside a day (0 to 86400000000)");
      }
    }
  }
  // The end of the day itself is a time DuckDB writes ("24:00:00").
  Int64Stream({"ttu"}, {0, kDay}).write_parquet(path("time.parquet"));
  const DataFrame day = read_parquet(path("time.parquet"));
  EXPECT_EQ(day.column("t").column().values<std::int64_t>()[1], kDay * 1000);
}

}  // namespace
}  // namespace oru::fileio_test
