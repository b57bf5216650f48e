/*
 * Checks both Base64 encoders against fixed cases and line length, and the random helpers for UUID
 * shape, uniqueness and byte count.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/random.h"

namespace kelvane {
namespace {

TEST(Base64, StandardAndUrlSafe) {
  struct {
    std::string in, standard, url;
  } cases[] = {
      {"", "", ""},
      {"a", "YQ==", "YQ"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.in), c.standard) << c.in;
    EXPECT_EQ(base64url_encode(c.in), c.url) << c.in;
  }
  // Long input stays on one line (no breaks every 64 or 76 characters).
  std::string long_text = base64_encode(std::string(1000, 'x'));
  // 1000 bytes make 334 groups of 4 characters, 1336 in all, with no line break among them.
  EXPECT_EQ(long_text.size(), 1336u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

TEST(Random, UuidsAreVersionFourHexAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string u = random_uuid_hex();
    ASSERT_EQ(u.size(), 32u);
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef"), std::string::npos) << u;
    // Character 12 holds the version digit and character 16 the variant, which must be 8, 9, a or
    // b.
    EXPECT_EQ(u[12], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos) << u;
    seen.insert(u);
  }
  // Fifty distinct entries in the set mean no two draws repeated.
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(random_bytes(24).size(), 24u);
}

}  // namespace
}  // namespace kelvane
