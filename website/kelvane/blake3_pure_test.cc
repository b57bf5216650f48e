/*
 * Checks the hasher against published digests, against itself when fed in pieces of many sizes,
 * for repeatable and extendable finalize, against the b3sum command, and through the output of the
 * blake3_selfcheck executable. Inputs come from pattern(), with random bytes only for the larger
 * b3sum inputs.
 */
#include "website/kelvane/blake3_pure.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/fake_service.h"

namespace kelvane {
namespace {

// Byte i is i % 251, so the bytes run 0 to 250 and repeat.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// A separate encoder, so the piecewise tests do not rely on blake3_hex.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Blake3, PublishedVectors) {
  struct {
    size_t length;
    std::string digest;
  } cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blake3_hex(pattern(c.length)), c.digest) << "length " << c.length;
  }
}

TEST(Blake3, PiecesOfAnySizeGiveTheSameDigest) {
  // Lengths sit on and beside the 64-byte block and 1024-byte chunk edges, so chunks and blocks
  // end both exactly and partway.
  for (size_t length : {0, 1, 63, 64, 65, 1023, 1024, 1025, 2049, 3072, 5000, 17 * 1024 + 3}) {
    std::string input = pattern(length);
    std::string whole = Hasher().update(input).finalize();
    for (size_t piece : {1, 2, 63, 64, 65, 1000, 1024, 1025}) {
      Hasher h;
      for (size_t at = 0; at < length; at += piece)
        h.update(std::string_view(input).substr(at, piece));
      EXPECT_EQ(hex(h.finalize()), hex(whole)) << "length " << length << ", pieces of " << piece;
    }
    // Irregular pieces, empty ones included.
    Hasher h;
    std::mt19937 rng(static_cast<unsigned>(length));
    for (size_t at = 0; at < length;) {
      // A piece may be 0, which is an empty update, or longer than a chunk.
      size_t piece = rng() % 1500;
      h.update(std::string_view(input).substr(at, piece));
      at += piece;
    }
    EXPECT_EQ(hex(h.finalize()), hex(whole)) << "length " << length << ", irregular pieces";
  }
}

TEST(Blake3, FinalizeIsRepeatableAndLongerOutputExtendsShorter) {
  std::string input = pattern(5000);
  Hasher h;
  h.update(std::string_view(input).substr(0, 3000));
  std::string first = h.finalize();
  // finalize is const, so calling it twice gives the same bytes.
  EXPECT_EQ(h.finalize(), first);
  std::string long_out = h.finalize(200);
  EXPECT_EQ(long_out.substr(0, 32), first);
  // 64 bytes fill exactly one output block, and 65 needs a second one with counter 1.
  EXPECT_EQ(h.finalize(65).substr(0, 64), h.finalize(64));
  EXPECT_EQ(h.finalize(0), "");
  // Input added after a finalize continues the same hash.
  h.update(std::string_view(input).substr(3000));
  EXPECT_EQ(h.finalize(), Hasher().update(input).finalize());
}

// Every length around the chunk and block edges, and a few large ones, against the b3sum
// command: one file per input, one b3sum run for all of them.
TEST(Blake3, AgreesWithB3sum) {
  testing::TempDir tmp("kelvane-b3");
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1025; ++n) lengths.push_back(n);
  for (size_t n :
       {2047, 2048, 2049, 3071, 3072, 3073, 4096, 8193, 31744, 102400, 5 * 1000 * 1000 + 7})
    lengths.push_back(n);
  std::mt19937 rng(7);
  // --no-names prints just one digest per file in argument order, so line i matches lengths[i].
  std::vector<std::string> argv = {"b3sum", "--no-names"};
  std::vector<std::string> inputs;
  for (size_t n : lengths) {
    std::string input = pattern(n);
    // Larger inputs get irregular bytes so that no two chunks are alike.
    if (n > 4000)
      for (char& c : input) c = static_cast<char>(rng());
    stdfs::path file = tmp.path() / ("in-" + std::to_string(n));
    write_file(file, input);
    argv.push_back(path_to_utf8(file));
    inputs.push_back(std::move(input));
  }
  ProcessResult r = run_process(argv);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  std::istringstream lines(r.out);
  std::string want;
  for (size_t i = 0; i < lengths.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, want)) << "b3sum gave too few lines";
    EXPECT_EQ(blake3_hex(inputs[i]), want) << "length " << lengths[i];
  }

  // Output lengths other than 32, including more than one output block.
  for (size_t out : {1, 31, 64, 65, 131}) {
    // Indices into lengths: 0 and 1025 are those byte counts, while index 1030 is 3072, the fifth
    // entry after 1025.
    for (size_t i : {0, 1025, 1030}) {
      r = run_process({"b3sum", "--no-names", "--length", std::to_string(out),
                       path_to_utf8(tmp.path() / ("in-" + std::to_string(lengths[i])))});
      ASSERT_TRUE(r.ok()) << r.err;
      // b3sum ends its line with a newline.
      EXPECT_EQ(blake3_hex(inputs[i], out) + "\n", r.out)
          << "length " << lengths[i] << ", output " << out;
    }
  }
}

TEST(Blake3, SelfCheckPrintsOneLinePerVector) {
  ProcessResult r = run_process({KELVANE_BIN_DIR "/blake3_selfcheck"});
  // started tells a failed launch apart from a nonzero exit code.
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "len     0: ok  af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262\n"
            "len     1: ok  2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213\n"
            "len     2: ok  7b7015bb92cf0b318037702a6cdd81dee41224f734684c2c122cd6359cb1ee63\n"
            "len     3: ok  e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f\n"
            "len     4: ok  f30f5ab28fe047904037f77b6da4fea1e27241c5d132638d8bedce9d40494f32\n"
            "len  1024: ok  42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7\n"
            "len  2048: ok  e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a\n"
            "len  3072: ok  b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2\n"
            "ALL VECTORS PASS\n");
}

}  // namespace
}  // namespace kelvane
