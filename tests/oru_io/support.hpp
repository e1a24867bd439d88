#pragma once
// Shared helpers of the oru_io tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "oru_io/oru_io.hpp"

namespace oru_io_test {

/// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oru_io_test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  /// Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline std::string fixture(const std::string& name) { return std::string(ORU_TEST_DATA_DIR) + "/oru_io/" + name; }

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The error kind thrown by `f`, with its message in `message`; fails the test when nothing is thrown.
template <class F>
oru_io::ErrorKind error_kind(F&& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const oru_io::Error& e) {
    if (message) *message = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "no oru_io::Error was thrown";
  return oru_io::ErrorKind::InvalidArgument;
}

inline const oru_io::Column& column(const oru_io::Table& t, const std::string& name) {
  const oru_io::Column* c = t.find(name);
  if (!c) throw std::runtime_error("no column " + name);
  return *c;
}

inline const oru_io::Variable& variable(const oru_io::Metadata& m, const std::string& name) {
  const oru_io::Variable* v = m.find(name);
  if (!v) throw std::runtime_error("no variable " + name);
  return *v;
}

constexpr oru_io::Missing kNone{};
constexpr oru_io::Missing kSystem{oru_io::MissingKind::System, 0};
constexpr oru_io::Missing kUser{oru_io::MissingKind::User, 0};
constexpr oru_io::Missing tagged(char t) { return {oru_io::MissingKind::Tagged, t}; }

/// The missing states of every row.
inline std::vector<oru_io::Missing> missing_states(const oru_io::Column& c) {
  std::vector<oru_io::Missing> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.missing_at(i));
  return out;
}

/// Numbers of the non-missing rows, NaN for System and Tagged rows: comparable with ==
/// after replacing NaN by a sentinel.
inline std::vector<double> numbers_or(const oru_io::Column& c, double sentinel) {
  std::vector<double> out = c.numbers;
  for (double& x : out) {
    if (std::isnan(x)) x = sentinel;
  }
  return out;
}

/// Stands in for NaN where numbers are compared with ==.
inline constexpr double kGap = -999999.0;

/// Codes of value labels and missing ranges, written briefly.
inline oru_io::Code i(std::int64_t v) { return v; }
inline oru_io::Code s(const char* v) { return std::string(v); }

}  // namespace oru_io_test

namespace oru_io {
// Readable failure output for the value types the tests compare.
inline void PrintTo(const Missing& m, std::ostream* os) {
  static const char* kinds[] = {"None", "System", "Tagged", "User"};
  *os << kinds[static_cast<int>(m.kind)];
  if (m.tag) *os << "(" << m.tag << ")";
}
inline void PrintTo(const Code& c, std::ostream* os) {
  if (const auto* i = std::get_if<std::int64_t>(&c))
    *os << *i << "i";
  else if (const auto* d = std::get_if<double>(&c))
    *os << *d << "d";
  else if (const auto* s = std::get_if<std::string>(&c))
    *os << "'" << *s << "'";
  else
    *os << "." << std::get<MissingTag>(c).tag;
}
inline void PrintTo(const ValueLabel& v, std::ostream* os) {
  PrintTo(v.code, os);
  *os << "=" << v.text;
}
inline void PrintTo(const MissingRange& r, std::ostream* os) {
  PrintTo(r.low, os);
  *os << "..";
  PrintTo(r.high, os);
}
}  // namespace oru_io
