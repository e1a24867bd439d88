// Paths as the file engine takes them: a path names exactly one file, even
// when its name holds pattern characters; and writes replace that one file
// (through symbolic links, keeping its mode) or refuse before touching it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "fixture.hpp"

namespace oru::fileio_test {
namespace {

using PathTest = FileTest;

DataFrame one_column(std::int64_t v) { return DataFrame({Series("a", Column::from_int64({v}))}); }

std::vector<std::string> values_of(const DataFrame& df) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < df.height(); ++i) out.push_back(df.column("a").value(i).repr());
  return out;
}

TEST_F(PathTest, PatternCharactersInANameAreLiteral) {
  struct Case {
    const char* file;                 // the file asked for
    std::vector<const char*> decoys;  // files the name would match as a pattern
  };
  const std::vector<Case> cases = {
      {"x[1]", {"x1"}},
      {"data?", {"data1", "data2"}},
      {"a*b", {"ab", "aXb"}},
      {".h[0-9]", {".h5"}},
      {"q[[]", {"q["}},
      {"back\\slash", {}},
  };
  for (const Case& c : cases) {
    for (const std::string ext : {".csv", ".parquet"}) {
      SCOPED_TRACE(std::string(c.file) + ext);
      const bool csv = ext == ".csv";
      const auto write = [&](const std::string& name, std::int64_t v) {
        if (csv) {
          engine::io::write_csv(one_column(v), path(name + ext));
        } else {
          engine::io::write_parquet(one_column(v), path(name + ext));
        }
      };
      write(c.file, 1);
      std::int64_t decoy = 2;
      for (const char* d : c.decoys) write(d, decoy++);
      const fs::path p = path(std::string(c.file) + ext);
      const DataFrame read = csv ? engine::io::read_csv(p) : engine::io::read_parquet(p);
      EXPECT_EQ(values_of(read), std::vector<std::string>{"1"});
      const DataFrame scanned = (csv ? engine::io::scan_csv(p) : engine::io::scan_parquet(p)).collect();
      EXPECT_EQ(values_of(scanned), std::vector<std::string>{"1"});
    }
  }
}

TEST_F(PathTest, AMissingFileIsNotReplacedByTheFilesItsNameMatches) {
  write_text("z1.csv", "a\n1\n");
  EXPECT_THROW((void)engine::io::read_csv(path("z?.csv")), fs::filesystem_error);
  EXPECT_THROW((void)engine::io::scan_csv(path("z[1].csv")), fs::filesystem_error);
  // A name that cannot be handed over exactly is refused, never read as a pattern.
  write_text("b\\1.csv", "a\n1\n");
  write_text("b\\[1].csv", "a\n2\n");
  EXPECT_THROW((void)engine::io::read_csv(path("b\\[1].csv")), oru::ValueError);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(PathTest, WritesKeepTheModeAndFollowLinks) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> writers = {
      {"csv", [](const fs::path& p) { engine::io::write_csv(one_column(7), p); }},
      {"parquet", [](const fs::path& p) { engine::io::write_parquet(one_column(7), p); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    const fs::path target = path(std::string("private.") + name);
    write_text(target.filename().string(), "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    write(target);
    EXPECT_EQ(mode_of(target), 0600u);

    // A link is written through: the file it points to gets the rows, the link stays a link.
    const fs::path link = path(std::string("link.") + name);
    fs::create_symlink(target.filename(), link);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    write(link);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(mode_of(target), 0640u);
    const DataFrame back = std::string(name) == "csv" ? engine::io::read_csv(target) : engine::io::read_parquet(target);
    EXPECT_EQ(values_of(back), std::vector<std::string>{"7"});
  }
  // Nothing but the targets and the links is left in the folder.
  EXPECT_EQ(entries(), (std::vector<std::string>{"link.csv", "link.parquet", "private.csv", "private.parquet"}));
}

TEST_F(PathTest, ANameAsLongAsTheFileSystemAllowsCanBeWritten) {
  const std::string name = std::string(250, 'n') + ".csv";  // 254 bytes: legal
  engine::io::write_csv(one_column(3), path(name));
  engine::io::write_csv(one_column(4), path(name));  // and replaced
  EXPECT_EQ(values_of(engine::io::read_csv(path(name))), std::vector<std::string>{"4"});
  engine::io::write_parquet(one_column(5), path(std::string(246, 'p') + ".parquet"));
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(PathTest, AnEmptyColumnNameIsRefusedBeforeTheTargetIsTouched) {
  write_text("keep.csv", "old\n");
  write_text("keep.parquet", "old\n");
  const DataFrame df({Series("", Column::from_int64({1}))});
  EXPECT_THROW(engine::io::write_csv(df, path("keep.csv")), oru::ValueError);
  EXPECT_THROW(engine::io::write_parquet(df, path("keep.parquet")), oru::ValueError);
  EXPECT_EQ(read_text("keep.csv"), "old\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"keep.csv", "keep.parquet"}));
}

}  // namespace
}  // namespace oru::fileio_test
