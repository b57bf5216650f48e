/*
 * Tests placeholder filling, the escaping helpers, Theme's lookup with its shared fallback and its
 * errors, and the chrome and whole-page assembly. The theme tests build a throwaway themes tree
 * per test in SetUp and delete it in TearDown, then read it through a Theme.
 */
#include "website/build/site_theme.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/toml.h"
#include "website/build/site_errors.h"

namespace kelvane::site {
namespace {

TEST(Fill, SubstitutesPlaceholders) {
  Mapping m;
  // The value of "v" holds placeholders of its own, so the "$v" case can show that fill inserts
  // values without scanning them again.
  m.add("firm_name", "Vorlanek Law").add("n", int64_t{3}).add("v", "$firm_name costs $$5");
  struct Case {
    std::string tpl, want;
  } cases[] = {
      {"$firm_name", "Vorlanek Law"},
      {"${firm_name}s", "Vorlanek Laws"},
      {"$firm_names", "$firm_names"},
      {"$$firm_name", "$firm_name"},
      {"$$", "$"},
      {"price $5 and $ and $", "price $5 and $ and $"},
      {"${firm_name", "${firm_name"},
      {"${unknown}", "${unknown}"},
      {"$unknown!", "$unknown!"},
      {"$n items", "3 items"},
      {"$v", "$firm_name costs $$5"},  // values are never scanned again
      {"$Firm_name", "$Firm_name"},    // names are case-sensitive
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.tpl, m), c.want) << c.tpl;
}

// The page mapping sees the base's "firm_name" but shadows its "title", so a page key wins over a
// site key of the same name.
TEST(Fill, LaterNamesWinOverTheBase) {
  Mapping base;
  base.add("title", "site").add("firm_name", "F");
  Mapping page(&base);
  page.add("title", "page");
  EXPECT_EQ(fill("$title/$firm_name", page), "page/F");
}

TEST(Escaping, EscAndDisp) {
  EXPECT_EQ(esc("<a href=\"x\">Tom's & Jerry</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom&#x27;s &amp; Jerry&lt;/a&gt;");
  EXPECT_EQ(esc_value(Value(int64_t{42})), "42");
  // disp escapes like esc, but per these two cases only an ampersand with spaces on both sides
  // gets the span; "AT&T" keeps a plain &amp;.
  EXPECT_EQ(disp("Asylum & VAWA"), "Asylum <span class=\"amp\">&amp;</span> VAWA");
  EXPECT_EQ(disp("AT&T \"x\""), "AT&amp;T &quot;x&quot;");
}

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name make each directory distinct, and remove_all clears anything
    // an earlier run left behind.
    dir_ = std::filesystem::temp_directory_path() /
           ("kelvane-theme-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    // The theme nav ends in two line breaks, so partial() can be shown to return the file exactly
    // as read, with nothing trimmed.
    write_file(dir_ / "themes/t/partials/nav.html", "theme nav\n\n");
    write_file(dir_ / "themes/_shared/nav.html", "shared nav");
    write_file(dir_ / "themes/_shared/footer.html", "shared footer");
    write_file(dir_ / "themes/_shared/skiplink.html", "skip\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ThemeTest, LooksUpTheThemeThenShared) {
  Theme theme(dir_ / "themes", "t");
  EXPECT_EQ(theme.partial("nav.html"), "theme nav\n\n");
  // footer.html exists only under _shared, so both partial and layout fall back to it.
  EXPECT_EQ(theme.partial("footer.html"), "shared footer");
  EXPECT_EQ(theme.layout("footer.html"), "shared footer");
  try {
    theme.layout("base.html");
    FAIL() << "no fatal stop";
  } catch (const FatalStop& e) {
    EXPECT_STREQ(e.what(), "template not found: layouts/base.html");
  }
  try {
    theme.partial("book_cta.html");
    FAIL() << "no fatal stop";
  } catch (const FatalStop& e) {
    EXPECT_STREQ(e.what(), "template not found: partials/book_cta.html");
  }
  // shared_tpl looks only in _shared, and head.html was never written there, so it fails with a
  // read error instead of FatalStop.
  EXPECT_THROW(theme.shared_tpl("head.html"), std::runtime_error);
}

TEST_F(ThemeTest, MissingThemeNamesTheThemesDirectory) {
  try {
    Theme theme(dir_ / "themes", "nope");
    FAIL() << "no fatal stop";
  } catch (const FatalStop& e) {
    EXPECT_EQ(std::string(e.what()),
              "theme 'nope' not found under " + path_to_utf8(dir_ / "themes"));
  }
}

TEST_F(ThemeTest, ChromeMarksTheCurrentPageAndStripsTrailingBreaks) {
  // These overwrite the SetUp files, so this Theme reads the new texts, since nothing is cached
  // across Theme objects.
  write_file(dir_ / "themes/t/partials/nav.html", "<ul>\n$nav_items\n</ul>\n\n");
  write_file(dir_ / "themes/t/partials/footer.html", "$firm_name\n$footer_explore|$footer_connect\n");
  Value site = parse_toml(
      "firm_name = \"F & Co\"\n"
      "nav = [{path = \"/blog/\", label = \"Blog\"}, {path = \"/about/\", label = \"A<b>\"}]\n"
      "footer_explore = [{path = \"/x/\", label = \"X\"}]\nfooter_connect = []\n");
  Mapping keys;
  // add_table inserts values unescaped, which is why the footer below shows "F & Co" with a raw
  // ampersand.
  keys.add_table(site);
  Theme theme(dir_ / "themes", "t");
  Chrome chrome = render_chrome(theme, site, keys, "/blog/");
  // The shared "skip\n" comes back as "skip": render_chrome strips trailing line breaks, as it
  // does for the nav's "\n\n".
  EXPECT_EQ(chrome.skiplink, "skip");
  // The entry whose path equals current_path gets aria-current, and labels are escaped ("A<b>"
  // becomes "A&lt;b&gt;").
  EXPECT_EQ(chrome.nav,
            "<ul>\n"
            "          <li><a href=\"/blog/\" aria-current=\"page\">Blog</a></li>\n"
            "          <li><a href=\"/about/\">A&lt;b&gt;</a></li>\n"
            "</ul>");
  // The empty footer_connect list fills to nothing, so the footer ends right after the "|".
  EXPECT_EQ(chrome.footer, "F & Co\n            <li><a href=\"/x/\">X</a></li>|");

  // A nav entry with no path is a BuildError whose message names the missing 'path' key.
  Value broken = parse_toml("firm_name = \"F\"\nnav = [{label = \"Blog\"}]\n");
  try {
    render_chrome(theme, broken, keys, "/");
    FAIL() << "no error";
  } catch (const BuildError& e) {
    EXPECT_NE(std::string(e.what()).find("'path'"), std::string::npos) << e.what();
  }
}

TEST_F(ThemeTest, AssemblesThePageInBase) {
  // The trailing $firm_name checks that base.html receives only the page parts: it stays literal
  // in the result below.
  write_file(dir_ / "themes/t/layouts/base.html",
             "[$head][$skiplink][$nav][$body][$consultations][$footer][$sticky_bar][$firm_name]\n");
  write_file(dir_ / "themes/t/partials/nav.html", "nav");
  write_file(dir_ / "themes/t/partials/consultations.html", "$c_fee_sentence/$firm_name\n");
  write_file(dir_ / "themes/t/partials/sticky_bar.html", "$c_book_note\n");
  Value site = parse_toml(
      "firm_name = \"F\"\nnav = []\nfooter_explore = []\nfooter_connect = []\n"
      "[consultations]\nfee_sentence = \"<Free>\"\nbook_note = \"Book\"\n");
  Mapping keys;
  keys.add_table(site);
  Theme theme(dir_ / "themes", "t");
  // The consultations partial gets c_ keys escaped ("<Free>" becomes "&lt;Free&gt;") along with
  // the site keys ("$firm_name" becomes "F"). Its trailing break is dropped, and the footer falls
  // back to the shared file.
  EXPECT_EQ(assemble_page(theme, site, keys, "BODY", "HEAD", "/"),
            "[HEAD][skip][nav][BODY][&lt;Free&gt;/F][shared footer][Book][$firm_name]\n");
}

}  // namespace
}  // namespace kelvane::site
