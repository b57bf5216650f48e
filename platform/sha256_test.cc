/*
 * Checks sha256_hex and the incremental Sha256 against fixed digests, then checks sha256_file and
 * sha256_hex against the system's sha256sum command on generated files whose sizes sit around the
 * 1 MiB reading piece.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/fake_service.h"

namespace kelvane {
namespace {

TEST(Sha256, KnownDigests) {
  struct {
    std::string input;
    std::string want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.want) << c.input;
    Sha256 piecewise;
    // Feeding one byte per update() call is the smallest piece there is, and it must give the same
    // digest as the one-shot call.
    for (char ch : c.input) piecewise.update(std::string_view(&ch, 1));
    EXPECT_EQ(piecewise.hex_digest(), c.want) << c.input;
  }
}

// Files around the 1 MiB reading piece, checked against the sha256sum command.
TEST(Sha256, FilesAcrossPieceEdgesMatchSha256sum) {
  testing::TempDir tmp("kelvane-sha256");
  // The sizes are empty, one byte short of a piece, exactly one piece, one byte over, and three
  // pieces plus five bytes, so the data ends at every position relative to a piece boundary.
  for (size_t size : {size_t{0}, size_t{(1 << 20) - 1}, size_t{1 << 20}, size_t{(1 << 20) + 1},
                      size_t{3 * (1 << 20) + 5}}) {
    std::string data(size, '\0');
    // The i / 7 term shifts the pattern, so it does not repeat every 256 bytes. For example, i = 8
    // gives 1048 + 1 = 1049, and 1049 & 0xff is 25. Byte 0 is zero, so the file is binary.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    stdfs::path file = tmp.path() / ("f" + std::to_string(size));
    write_file(file, data);
    // The "--" argument stops a file name that begins with '-' from being read as an option.
    ProcessResult r = run_process({"sha256sum", "--", path_to_utf8(file)});
    ASSERT_TRUE(r.ok()) << r.error << r.err;
    // sha256sum prints the 64 hex digits before the file name, so the first 64 characters are the
    // digest.
    EXPECT_EQ(sha256_file(file), r.out.substr(0, 64)) << size;
    EXPECT_EQ(sha256_hex(data), r.out.substr(0, 64)) << size;
  }
  EXPECT_THROW(sha256_file(tmp.path() / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace kelvane
