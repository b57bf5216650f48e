/*
 * Tests version parsing, comparison, and the choice of manifest address. The last test sets and
 * clears KELVANE_UPDATE_URL and leaves it unset for later tests.
 */
#include "website/kelvane/version.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace kelvane {
namespace {

TEST(Version, ParseVersionTakesEveryDigitRunByValue) {
  // Leading zeros are dropped, each non-digit only separates runs, and digits of other scripts
  // count by their value. For the mathematical digits, digit_value steps back to the start of the
  // unbroken run and takes the distance modulo ten, giving 1, 5 and 9.
  struct {
    std::string text;
    VersionValue want;
  } cases[] = {
      {"2026.6.21", {"2026", "6", "21"}},
      {"2026.06.021", {"2026", "6", "21"}},
      {"v2026.7.1-beta2", {"2026", "7", "1", "2"}},
      {"", {"0"}},
      {"release", {"0"}},
      {"0.0", {"0", "0"}},
      {"007", {"7"}},
      {"123456789012345678901234567890.1", {"123456789012345678901234567890", "1"}},
      // Arabic-Indic, Devanagari and fullwidth digits count by their value.
      {"\u0662\u0660\u0662\u0666.\u0667", {"2026", "7"}},
      {"\u0968\u0966.\u096f", {"20", "9"}},
      {"\uff12\uff10\uff12\uff16x\uff17", {"2026", "7"}},
      // Mathematical digits: five sets of 0 to 9 in one unbroken run of code points.
      {"\U0001D7D9\U0001D7F1\U0001D7FF", {"159"}},
      // Superscript two and Roman numerals are numbers but not decimal digits: separators.
      {"1\u00b22\u21613", {"1", "2", "3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(Version, IsNewerComparesNumberByNumber) {
  struct {
    // A trailing ".0" makes a value longer and therefore newer. "2026.6.3" is older than
    // "2026.6.21" because 3 is less than 21. Empty text parses to {"0"}. The 23-digit numbers
    // compare exactly as strings of equal length.
    std::string latest, current;
    bool want;
  } cases[] = {
      {"2026.06.21", "2026.6.21", false},
      {"2026.6.21", "2026.6.21", false},
      {"2026.6.21.1", "2026.6.21", true},
      {"2026.6.21.0", "2026.6.21", true},
      {"2026.6.21", "2026.6.21.0", false},
      {"2026.7", "2026.6.21", true},
      {"2026.6.3", "2026.6.21", false},
      {"2027", "2026.12.31", true},
      {"", "2026.6.21", false},
      {"", "", false},
      {"99999999999999999999999", "99999999999999999999998", true},
      {"\uff12\uff10\uff12\uff17", "2026.6.21", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.latest, c.current), c.want) << c.latest << " vs " << c.current;
  }
  // With no second argument, the current version is KELVANE_VERSION, "2026.6.21".
  EXPECT_FALSE(is_newer("2026.6.21"));
  EXPECT_TRUE(is_newer("2026.6.22"));
}

TEST(Version, UpdateUrlComesFromTheEnvironmentWhenNotEmpty) {
  // Checks the address fixed at build time against the shape its header promises.
  EXPECT_EQ(UPDATE_MANIFEST_URL.substr(0, 8), "https://");
  EXPECT_TRUE(UPDATE_MANIFEST_URL.ends_with("/version.json"));
  ::setenv("KELVANE_UPDATE_URL", "https://127.0.0.1:9/version.json", 1);
  EXPECT_EQ(update_manifest_url(), "https://127.0.0.1:9/version.json");
  ::setenv("KELVANE_UPDATE_URL", "", 1);
  // An empty value is treated as unset and falls back to the built-in address.
  EXPECT_EQ(update_manifest_url(), UPDATE_MANIFEST_URL);
  ::unsetenv("KELVANE_UPDATE_URL");
  EXPECT_EQ(update_manifest_url(), UPDATE_MANIFEST_URL);
}

}  // namespace
}  // namespace kelvane
