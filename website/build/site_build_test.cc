// Whole-site builds of the small fixture project in testdata/site_fixture.txt. Its templates print
// their placeholder values plainly ("canonical=...", "post: <title> (<date>)"), so each check reads
// one line of a written page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "website/build/site.h"
#include "website/build/site_output.h"

namespace kelvane::site {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The whole fixture project is one text file of sections, so every test expands its own fresh copy
// and may edit that copy freely.
const fs::path FIXTURE = fs::path(KELVANE_SOURCE_ROOT) / "website/build/testdata/site_fixture.txt";
// The fixture's base_url; every expected absolute address in these tests is this prefix plus a
// page path.
const std::string BASE = "https://fixture.example";
// The only note a build gives when no image tool is on PATH; SetUp empties PATH, so every
// successful build here is expected to give exactly this line.
const std::string NO_SIPS = "  images: sips not found; using original only (graceful fallback)";
// 2031-02-03 23:30 UTC: late in the day, so a local-time date would show as another day in any
// zone east of UTC.
const system_clock::time_point NOW = sys_days{year{2031} / February / 3} + hours{23} + minutes{30};

// Writes every "=== <path>" section of the fixture below `root`; each line of a section ends
// with LF in the written file.
void expand_fixture(const fs::path& root) {
  // std::getline drops each line end, and the loop below adds an LF back, so CRLF in the fixture
  // file would not survive as CRLF.
  std::istringstream in(read_text_file(FIXTURE));
  // Empty until the first "=== " header; lines before it are collected and then dropped by the
  // first flush.
  std::optional<fs::path> current;
  std::string body, line;
  // Writes the body collected so far to the current section's path, or discards it when no header
  // has been seen yet, and then starts a new body either way.
  auto flush = [&] {
    if (current) write_file(root / *current, body);
    body.clear();
  };
  while (std::getline(in, line)) {
    if (line.starts_with("=== ")) {
      flush();
      // The path is everything after the four header characters and is taken relative to `root`.
      current = line.substr(4);
    } else {
      body += line + "\n";
    }
  }
  // The last section has no header after it to trigger a flush, so it is written here.
  flush();
}

// The regular files below `dir`, as sorted relative paths with "/" separators.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> files;
  // An output that was never made compares equal to an empty set, which the failure tests rely on.
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Directories are not listed, so a folder left empty by a build does not show up in
    // comparisons.
    if (entry.is_regular_file())
      files.insert(generic_path_to_utf8(entry.path().lexically_relative(dir)));
  }
  return files;
}

// The rest of the first line of `text` that starts with `prefix`, or "<none>".
std::string line_value(const std::string& text, const std::string& prefix) {
  // Only whole lines are matched, so a prefix that appears mid-line is ignored.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  // A sentinel that no real line value is expected to equal, so a missing line fails the
  // comparison instead of matching an empty value.
  return "<none>";
}

// Every text found between `open` and the next `close`, in order.
std::vector<std::string> between(const std::string& text, const std::string& open,
                                 const std::string& close) {
  std::vector<std::string> found;
  // Each new search starts just past the previous opener, not past its closer;
  // "<loc>x</loc><loc>y</loc>" with "<loc>" and "</loc>" gives {"x", "y"}.
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    size_t end = text.find(close, at);
    // An opener with no closer after it ends the scan, and its text is not reported.
    if (end == std::string::npos) break;
    found.push_back(text.substr(at, end - at));
  }
  return found;
}

// Searching again from one past each hit counts overlapping matches: "aaa" holds "aa" twice.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The twelve pages the fixture gives.
const std::set<std::string> FIXTURE_PAGES = {
    "about/index.html",
    "index.html",
    "legal/terms/index.html",
    "practice/visas/index.html",
    "practice/asylum/index.html",
    "practice/eb-1a/index.html",
    "practice/index.html",
    "blog/index.html",
    "blog/c-latest/index.html",
    "blog/zulu-same-day/index.html",
    "blog/alpha-same-day/index.html",
    "blog/e-oldest/index.html",
};

// The fixture for whole-site builds: each test gets a private temporary directory with one
// expanded project and an output path below it.
class SiteBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent test binaries, and the tests within one
    // binary, from sharing a directory.
    tmp_ = fs::temp_directory_path() /
           ("kelvane-sitebuild-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier aborted run left under the same name.
    fs::remove_all(tmp_);
    // No image tool may be found, so every build's notes are the same on every machine.
    fs::create_directories(tmp_ / "empty-bin");
    // PATH is saved so TearDown can restore it exactly, or unset it if it was unset before.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", (tmp_ / "empty-bin").c_str(), 1);
    // The default project; tests that need a differently spoiled copy make their own with
    // new_project under another name.
    root_ = new_project("website");
    // Not created here; the build creates it.
    out_ = tmp_ / "out";
  }

  // Restores PATH and removes the temporary tree only once background deletion of earlier output
  // has finished.
  void TearDown() override {
    // A build's earlier output goes on being deleted after it returns; let that end first.
    EXPECT_NO_THROW(wait_for_cleanup());
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    // Removes every project and output that the test made.
    fs::remove_all(tmp_);
  }

  // Each call gives an independent copy of the fixture, so edits to one project never reach root_.
  fs::path new_project(const std::string& name) {
    fs::path root = tmp_ / name;
    expand_fixture(root);
    return root;
  }

  // A thread count of zero leaves the choice of thread count to the build.
  int build_site(const fs::path& root, const fs::path& out, unsigned threads = 0) {
    // Cleared first, so notes_ holds only the notes of the latest build.
    notes_.clear();
    BuildContext ctx;
    ctx.root = root;
    ctx.out = out;
    ctx.threads = threads;
    // Collects every note line, which lets tests compare notes across builds.
    ctx.note = [this](std::string_view line) { notes_.emplace_back(line); };
    // A fixed clock, so any value taken from the clock when there are no posts is the same on
    // every run.
    ctx.now = [] { return NOW; };
    return build(std::move(ctx));
  }
  // Builds the default project into out_ with the default thread count.
  int build_site() { return build_site(root_, out_); }

  // Runs a build that must fail: whether it was a fatal stop, and its message.
  std::pair<bool, std::string> failing_build(const fs::path& root, const fs::path& out,
                                             unsigned threads = 0) {
    // A build that returns normally is recorded as a test failure, and the test goes on with an
    // empty message.
    try {
      build_site(root, out, threads);
      ADD_FAILURE() << "the build did not fail";
      return {false, ""};
    } catch (const FatalStop& e) {
      return {true, e.what()};
    } catch (const std::exception& e) {
      return {false, e.what()};
    }
  }

  // Reads from out_, which some tests point at another output before calling this.
  std::string page(const std::string& rel) const { return read_file(out_ / rel); }

  // Temporary root, default project and default output.
  fs::path tmp_, root_, out_;
  // Empty when PATH was unset before the test.
  std::optional<std::string> saved_path_;
  // Filled by the note callback of the latest build_site call.
  std::vector<std::string> notes_;
};

// Replaces the one occurrence of `from` in a project file.
void edit(const fs::path& file, const std::string& from, const std::string& to) {
  // Edits the project's copy in place; a missing `from` fails here rather than letting the test
  // run against an unedited file.
  std::string text = read_file(file);
  size_t at = text.find(from);
  // ASSERT_NE only returns from edit itself, so the calling test keeps running after this failure.
  ASSERT_NE(at, std::string::npos) << file << " does not hold " << from;
  // Only the first occurrence is replaced.
  write_file(file, text.replace(at, from.size(), to));
}

// The returned count covers pages alone; assets, sitemap, robots and feed make up the other eight
// files in the tree.
TEST_F(SiteBuild, WritesEveryPageAtItsPath) {
  // Four top-level pages (home at the root, a nested slug, a practice page outside practice/),
  // two practice pages (slug with and without the prefix), the two indexes and four posts; the
  // draft and the page in a subfolder other than practice/ are not written.
  EXPECT_EQ(build_site(), 12);
  std::set<std::string> want = FIXTURE_PAGES;
  want.insert({"assets/css/tokens.css", "assets/css/theme.css", "assets/js/site.js",
               "assets/img/photograph.jpg", "assets/img/derived/og-default.jpg", "sitemap.xml",
               "robots.txt", "feed.xml"});
  EXPECT_EQ(tree(out_), want);
  // Exactly one note, the fallback of the image step.
  EXPECT_EQ(notes_, std::vector<std::string>{NO_SIPS});
  // Style sheets are copied byte for byte from the theme.
  EXPECT_EQ(read_file(out_ / "assets/css/theme.css"), "body { margin: 0; }\n");
}

// Each case looks for one substring that the fixture's templates print, so one page can be checked
// for several values.
TEST_F(SiteBuild, RendersEachPageWithItsTemplate) {
  build_site();
  struct {
    std::string file;
    std::string want;
  } cases[] = {
      {"index.html", "home: Hero sub."},
      {"index.html", "consultations: Fee sentence."},
      {"index.html", "sticky: Book note."},
      {"about/index.html", "          <h1 id=\"page-title\">About us</h1>"},
      {"about/index.html", "<p>About body.</p>"},
      // booking_url is escaped once at load and never again.
      {"about/index.html", "cta: https://book.fixture.example/?a=1&amp;b=2\n"},
      {"legal/terms/index.html", "<p>Terms body.</p>"},
      {"practice/visas/index.html", "practice: Practice Area | Visas\n<p>Visas body.</p>"},
      {"practice/eb-1a/index.html", "practice: Practice Area | EB-1A\n<p>EB-1A body.</p>"},
      {"practice/index.html", "card /practice/asylum/ Asylum\ncard /practice/eb-1a/ EB-1A"},
      {"blog/c-latest/index.html",
       "post: Charlie latest (May 1, 2024)\n<p>Body of <strong>Charlie</strong>.</p>"},
      {"blog/e-oldest/index.html", "post: Echo oldest (December 31, 2023)"},
      {"blog/zulu-same-day/index.html", "post: Zulu same day (March 7, 2024)"},
  };
  for (const auto& c : cases) {
    // A substring check, so a page may hold other output around the expected text.
    EXPECT_NE(page(c.file).find(c.want), std::string::npos) << c.file << " lacks: " << c.want;
  }
}

// The order is the build's: top-level content files, then the practice folder, then the two
// indexes, then posts newest first.
TEST_F(SiteBuild, SitemapFollowsTheBuildOrder) {
  build_site();
  std::string xml = page("sitemap.xml");
  std::vector<std::string> want;
  for (const char* path : {"/about/", "/", "/legal/terms/", "/practice/visas/", "/practice/asylum/",
                           "/practice/eb-1a/", "/practice/", "/blog/", "/blog/c-latest/",
                           "/blog/zulu-same-day/", "/blog/alpha-same-day/", "/blog/e-oldest/"}) {
    want.push_back(BASE + path);
  }
  // The page at "/" sits second because the content files are taken in listing order, not with the
  // home page first.
  EXPECT_EQ(between(xml, "<loc>", "</loc>"), want);
  // With posts, every entry carries the newest post's date rather than the clock's.
  EXPECT_EQ(between(xml, "<lastmod>", "</lastmod>"),
            std::vector<std::string>(want.size(), "2024-05-01"));
}

// Dates sort newest first, and ties keep the order of the post files, not of their slugs or
// titles.
TEST_F(SiteBuild, PostsAreNewestFirstAndEqualDatesKeepFileNameOrder) {
  build_site();
  // a-first.md (slug zulu-same-day) and b-second.md (slug alpha-same-day) share a date, so the
  // file names order them, not the slugs or titles.
  const std::vector<std::string> order = {"/blog/c-latest/", "/blog/zulu-same-day/",
                                          "/blog/alpha-same-day/", "/blog/e-oldest/"};
  // The blog list's post links, in page order.
  EXPECT_EQ(between(page("blog/index.html"), "class=\"post-list-item\" href=\"", "\""), order);

  // The feed's first link is the channel's own, the blog index, and the posts follow in the same
  // order.
  std::vector<std::string> feed_links = between(page("feed.xml"), "<link>", "</link>");
  std::vector<std::string> want_feed = {BASE + "/blog/"};
  for (const std::string& url : order) want_feed.push_back(BASE + url);
  EXPECT_EQ(feed_links, want_feed);
  // The feed is dated by its newest post, never by the clock.
  std::string feed = page("feed.xml");
  // Exactly one build date, taken from the newest post.
  EXPECT_EQ(between(feed, "<lastBuildDate>", "</lastBuildDate>"),
            std::vector<std::string>{"Wed, 01 May 2024 00:00:00 +0000"});
  // Posts that give a time keep it; those that give only a date show midnight UTC.
  EXPECT_EQ(between(feed, "<pubDate>", "</pubDate>"),
            (std::vector<std::string>{
                "Wed, 01 May 2024 00:00:00 +0000", "Thu, 07 Mar 2024 00:00:00 +0000",
                "Thu, 07 Mar 2024 00:00:00 +0000", "Sun, 31 Dec 2023 09:30:00 +0000"}));

  // The home page shows the three newest.
  EXPECT_EQ(between(page("index.html"), "insight ", "\n"),
            std::vector<std::string>(order.begin(), order.begin() + 3));
}

// n posts share one date, which falls between the latest fixture post and the two same-day ones.
TEST_F(SiteBuild, ManyPostsOnOneDateKeepFileNameOrder) {
  // More posts on one date than an unstable sort keeps in order by chance; slugs run backwards so
  // only the file names give the expected order.
  const int n = 24;
  // Expected order: the newest fixture post, the n new posts in file name order, then the older
  // fixture posts.
  std::vector<std::string> want = {"/blog/c-latest/"};
  for (int i = 0; i < n; ++i) {
    char name[32], slug[32];
    // File names ascend with i while slugs descend: i = 0 gives same-00.md with slug-24, and i =
    // 23 gives same-23.md with slug-01.
    std::snprintf(name, sizeof name, "same-%02d.md", i);
    std::snprintf(slug, sizeof slug, "slug-%02d", n - i);
    write_file(root_ / "content/blog" / name,
               std::string("+++\ntemplate = \"post\"\ntitle = \"Same day\"\nslug = \"") + slug +
                   "\"\ndate = \"2024-04-01\"\nsummary = \"Same.\"\n+++\nBody.\n");
    want.push_back(std::string("/blog/") + slug + "/");
  }
  for (const char* url : {"/blog/zulu-same-day/", "/blog/alpha-same-day/", "/blog/e-oldest/"}) {
    want.push_back(url);
  }
  // Built after all the files are written, so every new post is collected.
  build_site();
  EXPECT_EQ(between(page("blog/index.html"), "class=\"post-list-item\" href=\"", "\""), want);
}

// Twelve pages, the same count as without the draft, so the draft is not counted either.
TEST_F(SiteBuild, DraftsAreLeftOutEverywhere) {
  EXPECT_EQ(build_site(), 12);
  // Every file of the output is scanned, including sitemap, feed and assets.
  for (const std::string& rel : tree(out_)) {
    std::string text = page(rel);
    for (const char* trace : {"secret-draft", "Secret draft", "Secret summary", "Secret body"}) {
      EXPECT_EQ(text.find(trace), std::string::npos) << rel << " mentions " << trace;
    }
  }
}

// Each case gives the head values one kind of page should get from the build.
TEST_F(SiteBuild, HeadValuesPerKindOfPage) {
  build_site();
  struct {
    std::string file;
    std::string title, description, canonical, og_type, og_title;
    bool blog_posting;
  } cases[] = {
      {"index.html", "Fixture Law — San Francisco Immigration Attorney", "Home description.",
       BASE + "/", "website", "Fixture Law — San Francisco Immigration Attorney", false},
      {"about/index.html", "About — Fixture Law", "About the firm.", BASE + "/about/", "website",
       "About — Fixture Law", false},
      {"legal/terms/index.html", "Terms — Fixture Law", "", BASE + "/legal/terms/", "website",
       "Terms — Fixture Law", false},
      {"practice/visas/index.html", "Visas — Fixture Law", "", BASE + "/practice/visas/", "article",
       "Visas — Fixture Law", false},
      {"practice/asylum/index.html", "Asylum — Fixture Law", "", BASE + "/practice/asylum/",
       "article", "Asylum — Fixture Law", false},
      {"practice/index.html", "Practice Areas — Fixture Law",
       "Immigration practice areas — EB-1A and O-1, NIW, H-1B and L-1, E-2 and business, family, "
       "asylum and VAWA, deportation defense, immigration appeals, and second opinions.",
       BASE + "/practice/", "website", "Practice Areas — Fixture Law", false},
      {"blog/index.html", "Insights — Fixture Law", std::string(BLOG_DESCRIPTION), BASE + "/blog/",
       "website", "Insights — Fixture Law", false},
      {"blog/c-latest/index.html", "Charlie latest — Fixture Law", "Charlie summary.",
       BASE + "/blog/c-latest/", "article", "Charlie latest", true},
  };
  // Each value is read from the line the fixture's head template prints for it.
  for (const auto& c : cases) {
    std::string html = page(c.file);
    EXPECT_EQ(between(html, "<title>", "</title>"), std::vector<std::string>{c.title}) << c.file;
    EXPECT_EQ(line_value(html, "description="), c.description) << c.file;
    EXPECT_EQ(line_value(html, "canonical="), c.canonical) << c.file;
    EXPECT_EQ(line_value(html, "og_type="), c.og_type) << c.file;
    EXPECT_EQ(line_value(html, "og_title="), c.og_title) << c.file;
    // Every page uses the site's default image under the base URL.
    EXPECT_EQ(line_value(html, "og_image="), BASE + "/assets/img/derived/og-default.jpg") << c.file;
    // The organisation's structured data appears exactly once on every page.
    EXPECT_EQ(count_of(html, "\"@type\": [\n    \"Attorney\","), 1u) << c.file;
    // Only post pages add the BlogPosting graph after the organisation's.
    EXPECT_EQ(count_of(html, "\"@type\": \"BlogPosting\""), c.blog_posting ? 1u : 0u) << c.file;
  }
}

// The current path is marked on at most one navigation entry per page.
TEST_F(SiteBuild, NavigationMarksTheCurrentPath) {
  build_site();
  struct {
    std::string file;
    std::string current;  // the nav entry's path, or "" for none
  } cases[] = {
      {"blog/c-latest/index.html", "/blog/"},  // every post counts as the blog
      {"blog/index.html", "/blog/"},
      {"about/index.html", "/about/"},
      {"practice/index.html", "/practice/"},
      {"practice/asylum/index.html", ""},  // a match is exact, never a prefix
      {"index.html", ""},
  };
  // Pages with no matching entry must hold no aria-current at all.
  for (const auto& c : cases) {
    std::string html = page(c.file);
    EXPECT_EQ(count_of(html, "aria-current"), c.current.empty() ? 0u : 1u) << c.file;
    if (!c.current.empty()) {
      EXPECT_NE(html.find("<li><a href=\"" + c.current + "\" aria-current=\"page\">"),
                std::string::npos)
          << c.file;
    }
  }
}

// Both cases leave no post to publish, once with no blog folder at all and once with only the
// draft left in it.
TEST_F(SiteBuild, ProjectWithoutPosts) {
  struct {
    std::string name;
    std::function<void(const fs::path&)> strip;
  } cases[] = {
      {"no-blog-folder", [](const fs::path& root) { fs::remove_all(root / "content/blog"); }},
      {"only-a-draft",
       [](const fs::path& root) {
         for (const char* f : {"a-first.md", "b-second.md", "c-latest.md", "e-oldest.md"}) {
           fs::remove(root / "content/blog" / f);
         }
       }},
  };
  // Each case builds its own project into its own output so the cases do not see each other's
  // files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = new_project(c.name);
    c.strip(root);
    out_ = tmp_ / (c.name + "-out");
    // Four top-level pages and two practice pages, plus the practice and blog indexes.
    EXPECT_EQ(build_site(root, out_), 6 + 2);
    // The insight and blog list sections render with nothing between their markers.
    EXPECT_NE(page("index.html").find("insights:\n\nend insights"), std::string::npos);
    EXPECT_NE(page("blog/index.html").find("blog:\n\nend blog"), std::string::npos);
    std::string xml = page("sitemap.xml");
    // Without posts every sitemap entry takes the build clock's date.
    EXPECT_EQ(between(xml, "<lastmod>", "</lastmod>"), std::vector<std::string>(8, "2031-02-03"));
    std::string feed = page("feed.xml");
    // The feed's build date also falls back to the clock, with its time of day.
    EXPECT_EQ(between(feed, "<lastBuildDate>", "</lastBuildDate>"),
              std::vector<std::string>{"Mon, 03 Feb 2031 23:30:00 +0000"});
    // No post means no feed item.
    EXPECT_EQ(feed.find("<item>"), std::string::npos);
    // The draft is still never written when it is the only post.
    EXPECT_FALSE(fs::exists(out_ / "blog/secret-draft"));
  }
}

// Gives a photograph and a script an old modification time and uncommon permission bits, then
// checks that the copies keep both.
TEST_F(SiteBuild, FirstBuildUsesThePhotographAsOgDefault) {
  // Whole seconds, which every file system stores exactly.
  const auto old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - hours(24 * 400));
  // The output copies must end up with this exact time, not the time of the build.
  fs::last_write_time(root_ / "assets/source/photograph.jpg", old_time);
  fs::last_write_time(root_ / "assets/js/site.js", old_time);
  // Permission bits other than the usual defaults, so a copy made with default bits would fail the
  // check below.
  fs::permissions(root_ / "assets/js/site.js", fs::perms::owner_all | fs::perms::group_read);
  build_site();
  // The project has no resized default image yet, so the photograph is copied as the default one.
  EXPECT_EQ(read_file(out_ / "assets/img/derived/og-default.jpg"), "FAKE PHOTOGRAPH\n");
  EXPECT_EQ(read_file(out_ / "assets/img/photograph.jpg"), "FAKE PHOTOGRAPH\n");
  // Asset copies keep their source's modification time and permission bits.
  for (const char* copy :
       {"assets/img/derived/og-default.jpg", "assets/img/photograph.jpg", "assets/js/site.js"}) {
    EXPECT_EQ(fs::last_write_time(out_ / copy), old_time) << copy;
  }
  EXPECT_EQ(fs::status(out_ / "assets/js/site.js").permissions(),
            fs::perms::owner_all | fs::perms::group_read);
  // Without sips the image step leaves only its fallback copy in the project.
  EXPECT_EQ(tree(root_ / "assets/img/derived"), std::set<std::string>{"photograph.jpg"});

  // Once the project has its own resized image, builds copy that one.
  write_file(root_ / "assets/img/derived/og-default.jpg", "RESIZED\n");
  // With the project's own image present, that image is copied instead of the photograph.
  build_site();
  EXPECT_EQ(read_file(out_ / "assets/img/derived/og-default.jpg"), "RESIZED\n");
}

// Builds the fixture twice, once with trailing slashes added to base_url, and expects every
// address to come out the same.
TEST_F(SiteBuild, TrailingSlashesOnBaseUrlChangeNoAddress) {
  build_site();
  // A separate project, so the default one keeps its plain base URL for the first build.
  fs::path slashed = new_project("slashed");
  edit(slashed / "data/site.toml", "base_url = \"https://fixture.example\"",
       "base_url = \"https://fixture.example//\"");
  fs::path slashed_out = tmp_ / "slashed-out";
  build_site(slashed, slashed_out);

  // Sitemap, feed and robots must match the plain build byte for byte.
  for (const char* file : {"sitemap.xml", "feed.xml", "robots.txt"}) {
    EXPECT_EQ(read_file(slashed_out / file), page(file)) << file;
  }
  // ASSERT stops here if the trees differ, before any page is read from the other output.
  ASSERT_EQ(tree(slashed_out), tree(out_));
  // Only the canonical and image addresses are compared, since the rest of each page does not
  // depend on base_url.
  for (const std::string& rel : FIXTURE_PAGES) {
    std::string html = read_file(slashed_out / rel);
    EXPECT_EQ(line_value(html, "canonical="), line_value(page(rel), "canonical=")) << rel;
    EXPECT_EQ(line_value(html, "og_image="), line_value(page(rel), "og_image=")) << rel;
  }
}

// Builds into the same output twice, so the second build must drop pages whose sources are gone.
TEST_F(SiteBuild, DeletedContentIsGoneAfterTheNextBuild) {
  build_site();
  ASSERT_TRUE(fs::exists(out_ / "legal/terms/index.html"));
  fs::remove(root_ / "content/terms.md");
  fs::remove(root_ / "content/blog/e-oldest.md");
  // Twelve pages less the deleted page and the deleted post.
  EXPECT_EQ(build_site(), 10);
  std::set<std::string> pages = tree(out_);
  EXPECT_EQ(pages.count("legal/terms/index.html"), 0u);
  EXPECT_EQ(pages.count("blog/e-oldest/index.html"), 0u);
  // Neither the sitemap nor the feed may keep an entry for deleted content.
  EXPECT_EQ(page("sitemap.xml").find("/legal/terms/"), std::string::npos);
  EXPECT_EQ(page("feed.xml").find("e-oldest"), std::string::npos);
}

// Each case spoils a copy of the project and seeds its output with an old page and a sentinel; a
// failure before the output is opened must leave both exactly as they were.
TEST_F(SiteBuild, FailuresBeforeTheOutputLeaveItUntouched) {
  struct {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    bool fatal;
    std::vector<std::string> want_in_message;
  } cases[] = {
      {"missing data file",
       [](const fs::path& root) { fs::remove(root / "data/testimonials.toml"); },
       false,
       {"data/testimonials.toml"}},
      {"TOML error in a data file",
       [](const fs::path& root) {
         write_file(root / "data/practice_areas.toml",
                    "[[area]]\nslug = \"asylum\"\ntitle = = \"Asylum\"\n");
       },
       false,
       {"data/practice_areas.toml:3:9"}},
      {"TOML error in site.toml",
       [](const fs::path& root) {
         edit(root / "data/site.toml", "attorney = \"Dana Quill\"", "attorney = \"Dana Quill");
       },
       false,
       {"data/site.toml:2:"}},
      {"no base_url",
       [](const fs::path& root) {
         edit(root / "data/site.toml", "base_url = \"https://fixture.example\"\n", "");
       },
       false,
       {"data/site.toml", "'base_url'"}},
      {"no theme key",
       [](const fs::path& root) { edit(root / "data/site.toml", "theme = \"plain\"\n", ""); },
       false,
       {"data/site.toml", "'theme'"}},
      {"no booking_url",
       [](const fs::path& root) {
         edit(root / "data/site.toml", "booking_url = \"https://book.fixture.example/?a=1&b=2\"\n",
              "");
       },
       false,
       {"'booking_url'"}},
      {"no default_og_image",
       [](const fs::path& root) {
         edit(root / "data/site.toml",
              "default_og_image = \"/assets/img/derived/og-default.jpg\"\n", "");
       },
       false,
       {"'default_og_image'"}},
      {"practice areas without area",
       [](const fs::path& root) { write_file(root / "data/practice_areas.toml", "# none\n"); },
       false,
       {"data/practice_areas.toml", "'area'"}},
      {"trust bar without item",
       [](const fs::path& root) { write_file(root / "data/trust_bar.toml", "# none\n"); },
       false,
       {"data/trust_bar.toml", "'item'"}},
      {"missing theme directory",
       [](const fs::path& root) {
         edit(root / "data/site.toml", "theme = \"plain\"", "theme = \"nosuch\"");
       },
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the array gives each case a distinct project and output name.
    std::string dir = "case-" + std::to_string(&c - cases);
    fs::path root = new_project(dir);
    c.spoil(root);
    fs::path out = tmp_ / (dir + "-out");
    // An old page at a path the build would overwrite, which must keep its old text.
    write_file(out / "index.html", "old page\n");
    // A file no build writes, which must still be there after the failure.
    write_file(out / "sentinel.txt", "old output\n");

    // Only a missing theme counts as fatal; every other case is an ordinary build error.
    auto [fatal, message] = failing_build(root, out);
    EXPECT_EQ(fatal, c.fatal) << message;
    if (c.fatal) {
      // The build resolves the project root, so the message names the resolved themes folder.
      EXPECT_EQ(message, "theme 'nosuch' not found under " +
                             path_to_utf8(fs::weakly_canonical(root / "themes")));
    }
    // Each listed fragment must appear somewhere in the message.
    for (const std::string& want : c.want_in_message) {
      EXPECT_NE(message.find(want), std::string::npos) << message << " lacks " << want;
    }
    // No file is added or removed.
    EXPECT_EQ(tree(out), (std::set<std::string>{"index.html", "sentinel.txt"}));
    EXPECT_EQ(read_file(out / "index.html"), "old page\n");
    EXPECT_EQ(read_file(out / "sentinel.txt"), "old output\n");
    // The image step comes last, so a failed build gives no notes.
    EXPECT_TRUE(notes_.empty());
  }
}

// These failures come after the output is opened: whatever was written before the failure stays,
// and the earlier output is removed.
TEST_F(SiteBuild, FailuresAfterTheOutputKeepWhatWasWritten) {
  const std::set<std::string> content_pages = {"about/index.html", "index.html",
                                               "legal/terms/index.html"};
  // The expected output when only the post template is missing, since every other page is written
  // before any post.
  std::set<std::string> all_pages_but_posts = {
      "about/index.html",           "index.html",
      "legal/terms/index.html",     "practice/visas/index.html",
      "practice/asylum/index.html", "practice/eb-1a/index.html",
      "practice/index.html",        "blog/index.html"};
  struct {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    bool fatal;
    std::string want_in_message;
    std::set<std::string> want_written;
  } cases[] = {
      {"missing post template",
       [](const fs::path& root) { fs::remove(root / "themes/plain/layouts/post.html"); }, true,
       "template not found: layouts/post.html", all_pages_but_posts},
      // Posts are read before any page is written.
      {"post with a bad date",
       [](const fs::path& root) {
         edit(root / "content/blog/e-oldest.md", "date = \"2023-12-31 09:30:00\"",
              "date = \"31/12/2023\"");
       },
       false,
       "content/blog/e-oldest.md",
       {}},
      {"post without a date",
       [](const fs::path& root) {
         edit(root / "content/blog/e-oldest.md", "date = \"2023-12-31 09:30:00\"\n", "");
       },
       false,
       "'date'",
       {}},
      {"TOML error in a front matter",
       [](const fs::path& root) {
         edit(root / "content/terms.md", "heading = \"Terms of use\"", "heading = = \"Terms\"");
       },
       false,
       "content/terms.md:3:11",
       {"about/index.html", "index.html"}},
      {"practice page without heading",
       [](const fs::path& root) { edit(root / "content/visas.md", "heading = \"Visas\"\n", ""); },
       false, "content/visas.md: missing required key 'heading'", content_pages},
  };
  // The cases' lists of written pages follow from the order in which the build writes them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = "case-" + std::to_string(&c - cases);
    fs::path root = new_project(dir);
    c.spoil(root);
    fs::path out = tmp_ / (dir + "-out");
    // A file from an earlier output, which must be gone afterwards.
    write_file(out / "sentinel.txt", "old output\n");

    // The message is compared whole for a fatal stop and searched for a fragment otherwise.
    auto [fatal, message] = failing_build(root, out);
    EXPECT_EQ(fatal, c.fatal) << message;
    if (c.fatal) {
      EXPECT_EQ(message, c.want_in_message);
    } else {
      EXPECT_NE(message.find(c.want_in_message), std::string::npos) << message;
    }
    // The output folder exists even when no page was written, as with the bad post dates.
    EXPECT_TRUE(fs::is_directory(out));
    // The sentinel is absent, so the earlier output was replaced, not merged into.
    EXPECT_EQ(tree(out), c.want_written);
    // The earlier output, moved aside, is gone as well once its deletion has ended.
    wait_for_cleanup();
    // A leftover would be a hidden entry named after the output folder.
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      EXPECT_FALSE(
          path_to_utf8(entry.path().filename()).starts_with("." + dir + "-out.kelvane-old-"))
          << entry.path();
    }
  }
}

// Slugs come from files anyone may edit: one that would lead out of the output directory (or
// over another page's file) fails the build like any other bad front matter, and nothing is ever
// written outside the output directory.
TEST_F(SiteBuild, SlugsThatLeaveTheirFolderAreRefused) {
  // Each case spoils one content file's slug, or gives a file name whose stem is the slug.
  struct {
    std::string file;  // below content/
    std::string slug_line;
  } cases[] = {
      {"blog/b-second.md", "slug = '..'"},
      {"blog/b-second.md", "slug = '../x'"},
      {"blog/b-second.md", "slug = '../../../escaped'"},
      {"blog/b-second.md", "slug = 'a/b'"},
      {"blog/b-second.md", "slug = 'a\\b'"},
      {"blog/b-second.md", "slug = '/tmp/escaped'"},
      {"blog/b-second.md", "slug = 'C:x'"},
      {"blog/b-second.md", "slug = 'C:\\escaped'"},
      {"blog/b-second.md", "slug = ''"},
      {"blog/b-second.md", "slug = '.'"},
      {"blog/b-second.md", "slug = \"a\\u0000b\""},
      // Without a slug key the file name gives it: "...md" has the slug "..".
      {"blog/...md", ""},
      {"terms.md", "slug = '../escaped'"},
      {"terms.md", "slug = 'legal/../../escaped'"},
      {"terms.md", "slug = 'legal\\..\\..\\escaped'"},
      {"terms.md", "slug = 'D:escaped'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.slug_line);
    // Each case gets a folder with the project and the output side by side, so a file written
    // outside the output would still land inside the folder being checked.
    fs::path dir = tmp_ / ("case-" + std::to_string(&c - cases));
    fs::path root = dir / "website";
    expand_fixture(root);
    fs::path file = root / "content" / c.file;
    // No slug key, so the stem of the new file's name is the slug.
    if (c.file == "blog/...md") {
      write_file(file, "+++\ntitle = \"Dots\"\ndate = \"2024-01-01\"\n+++\nBody.\n");
    } else {
      std::string text = read_file(file);
      // The slug line is replaced when the file has one, and otherwise inserted after the file's
      // first line.
      size_t at = text.find("slug = ");
      if (at == std::string::npos) {
        text.insert(text.find('\n') + 1, c.slug_line + "\n");
      } else {
        // Replaces the existing slug line up to its line end and leaves the LF in place.
        text.replace(at, text.find('\n', at) - at, c.slug_line);
      }
      write_file(file, text);
    }
    // A snapshot of the case folder, so files that the build adds can be found afterwards.
    std::set<std::string> before = tree(dir);
    fs::path out = dir / "site" / "out";

    // Every bad slug must give an ordinary build error, not a fatal stop.
    auto [fatal, message] = failing_build(root, out);
    EXPECT_FALSE(fatal);
    // The message names the content file and quotes the bad slug.
    EXPECT_NE(message.find("content/" + c.file + ": invalid slug '"), std::string::npos) << message;
    // Any file added anywhere outside site/out fails the case.
    for (const std::string& rel : tree(dir)) {
      if (!before.count(rel)) {
        EXPECT_TRUE(rel.starts_with("site/out/")) << "written: " << rel;
      }
    }
    // Posts are read before any page is written.
    if (c.file.starts_with("blog/")) {
      // A bad post slug stops the build before any page reaches the output.
      EXPECT_EQ(tree(out), std::set<std::string>{});
    }
  }
}

// Adds `count` posts of different lengths to a project, several on each date; the fifth is a
// draft, and the eleventh and twelfth share the slug "same-slug".
void add_posts(const fs::path& root, int count) {
  // Writes count posts named by their index, each with its own paragraph count and one of many
  // shared dates.
  for (int i = 0; i < count; ++i) {
    char name[32], date[16];
    std::snprintf(name, sizeof name, "p%03d.md", i);
    // The month field is 1 + i % 12 and the day field 1 + i % 5; these repeat every 60 posts, so
    // with 150 posts each date is shared by two or three of them.
    std::snprintf(date, sizeof date, "2022-%02d-%02d", 1 + i % 12, 1 + i % 5);
    // Post 5 is a draft; posts 10 and 11 both take the slug same-slug.
    std::string text = "+++\ntitle = \"Post " + std::to_string(i) + "\"\ndate = \"" + date +
                       "\"\nsummary = \"Summary " + std::to_string(i) + ".\"\n" +
                       (i == 5 ? "draft = true\n" : "") +
                       (i == 10 || i == 11 ? "slug = \"same-slug\"\n" : "") + "+++\n";
    // Between 1 and 23 paragraphs: post 5 gets 1 + 185 % 23 = 2, and post 10 gets 1 + 370 % 23 =
    // 3.
    for (int para = 0; para < 1 + (i * 37) % 23; ++para) {
      text += "## Part " + std::to_string(para) + "\n\nSome *words* for post " + std::to_string(i) +
              ", with a [link](/blog/) and `code`.\n\n- one\n- two\n\n";
    }
    write_file(root / "content/blog" / name, text);
  }
}

// A single-threaded build is the reference; builds on two and four threads must give the same
// files, bytes, count and notes.
TEST_F(SiteBuild, ParallelBuildEqualsTheSequentialOne) {
  add_posts(root_, 150);
  fs::path seq = tmp_ / "seq";
  // One thread sets the order of work that the other builds are compared with.
  int pages = build_site(root_, seq, 1);
  std::vector<std::string> seq_notes = notes_;
  // The 150 added posts less the draft; both posts with the shared slug count as pages though they
  // share one file.
  EXPECT_EQ(pages, 12 + 149);
  std::set<std::string> files = tree(seq);

  for (unsigned threads : {2u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    fs::path par = tmp_ / ("par-" + std::to_string(threads));
    // Once into an empty output and once over the previous one.
    for (int round = 0; round < 2; ++round) {
      // The first round writes into an empty output, and the second writes over the one left by
      // the first.
      EXPECT_EQ(build_site(root_, par, threads), pages);
      EXPECT_EQ(notes_, seq_notes);
      // ASSERT stops the round when the sets of files differ, before any file is compared.
      ASSERT_EQ(tree(par), files);
      for (const std::string& rel : files) {
        ASSERT_EQ(read_file(par / rel), read_file(seq / rel)) << rel;
      }
      // Of two posts with one slug, the one written last (the older) keeps the page.
      EXPECT_NE(read_file(par / "blog/same-slug/index.html").find("post: Post 10 ("),
                std::string::npos);
    }
  }
}

// Two posts far apart in file order get unreadable dates; every thread count must report the first
// of them.
TEST_F(SiteBuild, ParallelBuildReportsTheFirstBadPostInFileOrder) {
  add_posts(root_, 150);
  for (const char* name : {"p007.md", "p120.md"}) {
    // Only the year part changes, so the date no longer parses.
    edit(root_ / "content/blog" / name, "date = \"2022-", "date = \"22-");
  }
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // The same output path for each thread count, since every build fails before writing any page.
    auto [fatal, message] = failing_build(root_, tmp_ / "out", threads);
    EXPECT_FALSE(fatal);
    EXPECT_NE(message.find("content/blog/p007.md"), std::string::npos) << message;
  }
}

// The command line builds into the project's dist folder and reports notes and the page count on
// out, errors on err.
TEST_F(SiteBuild, CommandLine) {
  std::ostringstream out, err;
  // Exit status 0 for a successful build.
  EXPECT_EQ(run_command_line(root_, out, err), 0);
  EXPECT_EQ(out.str(), NO_SIPS + "\nwrote 12 pages -> dist/\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(fs::exists(root_ / "dist/blog/c-latest/index.html"));

  // A missing theme makes the command line's build stop fatally.
  edit(root_ / "data/site.toml", "theme = \"plain\"", "theme = \"nosuch\"");
  std::ostringstream out2, err2;
  // The failure gives exit status 1, prints only the message on err, and prints nothing on out.
  EXPECT_EQ(run_command_line(root_, out2, err2), 1);
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(err2.str(), "theme 'nosuch' not found under " +
                            path_to_utf8(fs::weakly_canonical(root_ / "themes")) + "\n");
  // The failure came before the output was touched.
  EXPECT_TRUE(fs::exists(root_ / "dist/blog/c-latest/index.html"));
}

}  // namespace
}  // namespace kelvane::site
