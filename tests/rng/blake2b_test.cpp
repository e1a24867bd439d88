/*
 * Checks the BLAKE2b hasher against fixed digests, both in one call and fed piece by piece, and
 * then its rules for personalisation, digest length, reuse after a result and refused sizes. The
 * digests are compared as lower-case hex text, and each vector runs as its own named test.
 */
#include "oru/rng/blake2b.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"

namespace {

using oru::rng::Blake2b;
using oru::rng::blake2b;
using oru::rng::bytes_of;

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Two hex digits and the terminating null.
  char buf[3];
  for (const auto b : bytes) {
    // The zero padding keeps small bytes two digits wide, so 5 becomes "05" and digests of equal
    // size have equal length.
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(b));
    out += buf;
  }
  return out;
}

struct Vector {
  const char* name;
  // A std::string, because the input may contain zero bytes.
  std::string data;
  std::size_t digest_size;
  std::string personal;
  const char* expected;
};

// Gives 5 * 256 = 1280 bytes with every byte value in it, which is exactly ten BLAKE2b blocks of
// 128 bytes. The input thus ends on a block boundary, where the last block must still be treated
// as final.
std::string repeated_bytes() {
  std::string s;
  for (int rep = 0; rep < 5; ++rep) {
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  }
  return s;
}

// Published test vectors of the standard, and personalised short digests
// computed with an independent implementation of the standard.
const std::vector<Vector>& vectors() {
  // The two cases with a full and an overlong personalisation expect the same digest, since only
  // the first 16 bytes count.
  static const std::vector<Vector> v = {
      {"abc_512", "abc", 64, "",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {"empty_512", "", 64, "",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
       "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"abc_256", "abc", 32, "", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {"empty_256", "", 32, "", "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {"abc_8bit", "abc", 1, "", "6b"},
      {"short_personal", "mlt_drawsalts", 16, "kqz", "8a3796c0933bfb8aa509fe2f4a91dde3"},
      {"full_personal", "The quick brown fox jumps over the lazy dog", 16, "0123456789abcdef",
       "4d73a17fff4730451b16cd0bff7372c6"},
      {"long_personal_is_cut", "The quick brown fox jumps over the lazy dog", 16, "0123456789abcdefXYZ",
       "4d73a17fff4730451b16cd0bff7372c6"},
      {"several_blocks", repeated_bytes(), 20, "oru", "23767fb4b088b11cc15e6ed6ad7a73030b9a4e12"},
  };
  return v;
}

class Blake2bVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Blake2bVectors, OneShotAndIncrementalGiveTheDigest) {
  const Vector& v = GetParam();
  EXPECT_EQ(hex(blake2b(bytes_of(v.data), v.digest_size, bytes_of(v.personal))), v.expected);

  // Fed in uneven chunks (across block boundaries, with empty chunks between).
  Blake2b hasher(v.digest_size, bytes_of(v.personal));
  std::size_t pos = 0;
  // Chunks grow as 1, 4, 13, 40, 121, 364. For the 1280-byte input these add up to 543, and the
  // last chunk is cut to the remaining 737. Empty input skips the loop, so final runs without any
  // update.
  for (std::size_t chunk = 1; pos < v.data.size(); chunk = chunk * 3 + 1) {
    const std::size_t len = std::min(chunk, v.data.size() - pos);
    hasher.update(std::string_view(v.data).substr(pos, len)).update(std::string_view());
    pos += len;
  }
  EXPECT_EQ(hex(hasher.final()), v.expected);
  EXPECT_EQ(hasher.digest_size(), v.digest_size);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Standard, Blake2bVectors, ::testing::ValuesIn(vectors()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Blake2b, ShortPersonalisationIsZeroPadded) {
  // The length is given explicitly because the text would otherwise end at the first zero byte.
  const std::string padded("kqz\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  EXPECT_EQ(blake2b(bytes_of("x"), 16, bytes_of("kqz")), blake2b(bytes_of("x"), 16, bytes_of(padded)));
  EXPECT_NE(blake2b(bytes_of("x"), 16, bytes_of("kqz")), blake2b(bytes_of("x"), 16));
}

TEST(Blake2b, DigestLengthIsAParameterNotACut) {
  const auto full = blake2b(bytes_of("abc"), 64);
  const auto short16 = blake2b(bytes_of("abc"), 16);
  // Needed before the comparison below, which would also pass if the sizes merely differed.
  ASSERT_EQ(short16.size(), 16U);
  EXPECT_NE(short16, std::vector<std::uint8_t>(full.begin(), full.begin() + 16));
}

TEST(Blake2b, FinalDoesNotEndTheHasher) {
  Blake2b hasher(16, bytes_of("kqz"));
  hasher.update("ab");
  const auto first = hasher.final();
  // Asking again without new input must give the same digest, so final may not alter the running
  // state.
  EXPECT_EQ(hasher.final(), first);
  EXPECT_EQ(first, blake2b(bytes_of("ab"), 16, bytes_of("kqz")));

  // Taken before "c" is added, so it has seen "ab" and nothing more.
  Blake2b copy = hasher;
  hasher.update("c");
  EXPECT_EQ(hasher.final(), blake2b(bytes_of("abc"), 16, bytes_of("kqz")));
  EXPECT_EQ(copy.final(), first);  // the copy is independent
}

TEST(Blake2b, DigestSizeOutsideOneTo64IsRefused) {
  // 0 and 65 lie just outside the accepted range on either side.
  for (const std::size_t size : {std::size_t{0}, std::size_t{65}, std::size_t{1000}}) {
    SCOPED_TRACE(size);
    try {
      (void)blake2b(bytes_of("abc"), size);
      ADD_FAILURE() << "no error";
    } catch (const oru::ValueError& e) {
      EXPECT_STREQ(e.what(), "digest_size must be between 1 and 64");
    }
    // The constructor itself refuses the size, before any data is fed. The braces matter: with
    // parentheses this would declare a variable called size.
    EXPECT_THROW(Blake2b{size}, oru::ValueError);
  }
}

}  // namespace
