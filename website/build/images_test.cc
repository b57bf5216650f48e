// The image ladder against stand-in tools. sips exists only on macOS, so each test puts a small
// `sips` script on a PATH of its own: it checks the exact argument shape, logs every call and
// "resamples" by copying the source (a real 8x8 JPEG). `cwebp` is a script too that checks and
// logs its arguments, then hands over to the real encoder when /usr/bin/cwebp exists.
#include "website/build/images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"

namespace kelvane::images {
namespace {

namespace fs = std::filesystem;

// Every source the tests use, including the command-line test's working directories, is copied
// from this file.
const fs::path TINY_JPEG = fs::path(KELVANE_SOURCE_ROOT) / "website/build/testdata/tiny.jpg";
// The built images binary, run as a child process by the command-line test, which asserts that it
// exists first.
const fs::path IMAGES_BIN = fs::path(KELVANE_BIN_DIR) / "images";
// Kept as its own list rather than read from LADDER, so a change to LADDER makes these
// expectations fail instead of following it.
const std::vector<int> ALL_WIDTHS = {480, 768, 1024, 1536, 1929};
// The exact note build_ladder gives when sips is not on PATH; both the library and command-line
// tests compare against it.
const std::string NO_SIPS = "  images: sips not found; using original only (graceful fallback)";

// File names only, as a set, so comparisons ignore directory order; a directory that does not
// exist makes directory_iterator throw.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(path_to_utf8(entry.path().filename()));
  return names;
}

// A log that was never written reads as no lines, which is how the tests assert that a tool was
// never called.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  if (!fs::exists(file)) return lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The owner gets all rights and others read and execute, so the script can run when build_ladder
// finds it through PATH.
void write_script(const fs::path& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A script text with @LOG@ and @FAIL@ replaced.
std::string fill_script(std::string text, const fs::path& log, int fail_width) {
  // Each placeholder is replaced at every occurrence. A fail_width of 0 gives @FAIL@ the value 0,
  // which matches neither a ladder width nor 1200, so the script never fails on purpose.
  for (auto [key, value] : {std::pair<std::string, std::string>{"@LOG@", path_to_utf8(log)},
                            {"@FAIL@", std::to_string(fail_width)}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

// Restores PATH when the test ends.
class PathGuard {
 public:
  // PATH becomes only the test's bin directory, so build_ladder finds exactly the scripts
  // installed there and none from the system.
  explicit PathGuard(const fs::path& only) {
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", only.c_str(), 1);
  }
  // A PATH that was unset before the test is restored as unset, not as an empty value.
  ~PathGuard() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests apart; remove_all
    // clears whatever an aborted earlier run left behind.
    tmp_ = fs::temp_directory_path() /
           ("kelvane-images-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    bin_ = tmp_ / "bin";
    fs::create_directories(bin_);
    // PATH is switched before any test body runs, so sips counts as absent until install_sips is
    // called.
    path_.emplace(bin_);
    src_ = tmp_ / "src/photograph.jpg";
    fs::create_directories(src_.parent_path());
    fs::copy_file(TINY_JPEG, src_);
    out_ = tmp_ / "derived";
    sips_log_ = tmp_ / "sips.log";
    cwebp_log_ = tmp_ / "cwebp.log";
  }

  void TearDown() override {
    // Resetting the optional runs PathGuard's destructor, which restores PATH before the directory
    // is removed.
    path_.reset();
    fs::remove_all(tmp_);
  }

  // A sips that copies the source to the output; it fails for `fail_width`.
  void install_sips(int fail_width = 0) {
    // The script sets its own PATH to reach printf and cp. It logs its arguments as one
    // space-joined line and exits 1 unless called as exactly --resampleWidth, digits, an existing
    // file, --out, a file.
    write_script(bin_ / "sips", fill_script(R"(#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\n' "$*" >> '@LOG@'
[ "$#" -eq 5 ] && [ "$1" = --resampleWidth ] && [ "$4" = --out ] || exit 1
case "$2" in ''|*[!0-9]*) exit 1 ;; esac
[ -f "$3" ] || exit 1
[ "$2" = @FAIL@ ] && exit 1
cp "$3" "$5"
)",
                                            sips_log_, fail_width));
  }

  // A cwebp that fails for the JPEG of `fail_width`, else encodes with the real cwebp or, where
  // there is none, writes a minimal RIFF/WEBP header.
  void install_cwebp(int fail_width = 0) {
    // The failure is chosen by the input's name ending in -<width>.jpg. Both the real encoder's
    // output and the header printed here start with RIFF and have WEBP at byte 8, which
    // SipsAndCwebpMakeBothKinds checks.
    write_script(bin_ / "cwebp", fill_script(R"(#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\n' "$*" >> '@LOG@'
[ "$#" -eq 6 ] && [ "$1" = -quiet ] && [ "$2" = -q ] && [ "$3" = 82 ] && [ "$5" = -o ] || exit 1
[ -f "$4" ] || exit 1
case "$4" in *-@FAIL@.jpg) exit 1 ;; esac
[ -x /usr/bin/cwebp ] && exec /usr/bin/cwebp "$@"
printf 'RIFF\000\000\000\000WEBPstand-in' > "$6"
)",
                                             cwebp_log_, fail_width));
  }

  // Clears notes_ first, so each call's notes are compared on their own; the tool logs, by
  // contrast, keep growing across calls.
  Manifest run(const fs::path& source, const fs::path& out) {
    notes_.clear();
    return build_ladder(source, out, [this](std::string_view line) { notes_.emplace_back(line); });
  }
  Manifest run() { return run(src_, out_); }

  // The exact line the sips script logs for one call, built from src_ and a file in out_.
  std::string sips_call(int width, const std::string& file) const {
    return "--resampleWidth " + std::to_string(width) + " " + path_to_utf8(src_) + " --out " +
           path_to_utf8(out_ / file);
  }
  std::string sips_call(int width) const {
    return sips_call(width, "photograph-" + std::to_string(width) + ".jpg");
  }
  // The line the cwebp script logs: the JPEG at that width as input and the WebP beside it as
  // output.
  std::string cwebp_call(int width) const {
    std::string stem = path_to_utf8(out_ / ("photograph-" + std::to_string(width)));
    return "-quiet -q 82 " + stem + ".jpg -o " + stem + ".webp";
  }

  fs::path tmp_, bin_, src_, out_, sips_log_, cwebp_log_;
  // Optional so that SetUp can create it once bin_ exists and TearDown can end it before removing
  // the directory.
  std::optional<PathGuard> path_;
  std::vector<std::string> notes_;
};

using ImagesLadder = ImagesTest;

// Backdating the source by about 400 days makes a copy that took the current time fail the time
// check below.
TEST_F(ImagesLadder, WithoutSipsKeepsOnlyTheOriginal) {
  // Whole seconds, which every file system stores exactly.
  const auto old_time = std::chrono::floor<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  fs::last_write_time(src_, old_time);
  // Runs twice into separate directories: cwebp on its own must change nothing, because every tool
  // call sits behind the sips check.
  for (bool with_cwebp : {false, true}) {
    SCOPED_TRACE(with_cwebp ? "cwebp alone" : "no tools");
    if (with_cwebp) install_cwebp();
    fs::path out = tmp_ / (with_cwebp ? "out-cwebp" : "out-none");
    Manifest m = run(src_, out);
    EXPECT_EQ(notes_, std::vector<std::string>{NO_SIPS});
    EXPECT_TRUE(m.jpg.empty());
    EXPECT_TRUE(m.webp.empty());
    EXPECT_EQ(listing(out), std::set<std::string>{"photograph.jpg"});
    EXPECT_EQ(read_file(out / "photograph.jpg"), read_file(src_));
    EXPECT_EQ(fs::last_write_time(out / "photograph.jpg"), old_time);
    // cwebp is never called without sips, even in the pass where it is on PATH.
    EXPECT_TRUE(lines_of(cwebp_log_).empty());
  }
}

// Even with both tools present, a missing source means a created but empty directory, no fallback
// copy and no tool calls.
TEST_F(ImagesLadder, MissingSourceMakesOnlyTheDirectory) {
  install_sips();
  install_cwebp();
  fs::path out = tmp_ / "not/yet/derived";
  Manifest m = run(tmp_ / "elsewhere/photograph.jpg", out);
  EXPECT_EQ(notes_,
            std::vector<std::string>{"  images: source missing (photograph.jpg); skipping ladder"});
  EXPECT_TRUE(m.jpg.empty());
  EXPECT_TRUE(m.webp.empty());
  ASSERT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(listing(out).empty());
  EXPECT_TRUE(lines_of(sips_log_).empty());
  EXPECT_TRUE(lines_of(cwebp_log_).empty());
}

TEST_F(ImagesLadder, SipsWithoutCwebpMakesTheJpegsOnce) {
  install_sips();
  Manifest m = run();
  // Without cwebp the note gives the JPEG count alone, with no webp part.
  EXPECT_EQ(notes_, std::vector<std::string>{"  images: 5 jpg variants"});
  EXPECT_EQ(m.jpg, ALL_WIDTHS);
  EXPECT_TRUE(m.webp.empty());
  std::vector<std::string> want_calls;
  for (int w : ALL_WIDTHS) want_calls.push_back(sips_call(w));
  // The og call comes last, after every ladder width.
  want_calls.push_back(sips_call(1200, "og-default.jpg"));
  EXPECT_EQ(lines_of(sips_log_), want_calls);
  EXPECT_EQ(listing(out_),
            (std::set<std::string>{"photograph.jpg", "photograph-480.jpg", "photograph-768.jpg",
                                   "photograph-1024.jpg", "photograph-1536.jpg",
                                   "photograph-1929.jpg", "og-default.jpg"}));

  // Everything exists now: the same note, and no tool runs.
  m = run();
  EXPECT_EQ(notes_, std::vector<std::string>{"  images: 5 jpg variants"});
  EXPECT_EQ(m.jpg, ALL_WIDTHS);
  // The log has not grown: every output exists, so the second run calls no tool yet reports the
  // same five widths.
  EXPECT_EQ(lines_of(sips_log_).size(), want_calls.size());
}

TEST_F(ImagesLadder, SipsAndCwebpMakeBothKinds) {
  install_sips();
  install_cwebp();
  Manifest m = run();
  EXPECT_EQ(notes_, std::vector<std::string>{"  images: 5 jpg, 5 webp variants"});
  EXPECT_EQ(m.jpg, ALL_WIDTHS);
  EXPECT_EQ(m.webp, ALL_WIDTHS);
  std::vector<std::string> want_calls;
  for (int w : ALL_WIDTHS) want_calls.push_back(cwebp_call(w));
  EXPECT_EQ(lines_of(cwebp_log_), want_calls);
  for (int w : ALL_WIDTHS) {
    std::string webp = read_file(out_ / ("photograph-" + std::to_string(w) + ".webp"));
    ASSERT_GE(webp.size(), 12u) << w;
    EXPECT_EQ(webp.substr(0, 4), "RIFF") << w;
    EXPECT_EQ(webp.substr(8, 4), "WEBP") << w;
  }
  // One original, five JPEGs, five WebPs and og-default.jpg.
  EXPECT_EQ(listing(out_).size(), 1u + 5 + 5 + 1);

  m = run();
  EXPECT_EQ(notes_, std::vector<std::string>{"  images: 5 jpg, 5 webp variants"});
  EXPECT_EQ(m.webp, ALL_WIDTHS);
  // These counts are still those of the first run: six sips calls (five widths plus the 1200 og)
  // and five cwebp calls.
  EXPECT_EQ(lines_of(sips_log_).size(), 6u);
  EXPECT_EQ(lines_of(cwebp_log_).size(), 5u);
}

TEST_F(ImagesLadder, FailedConversionsLeaveTheirWidthOut) {
  struct {
    std::string name;
    int sips_fails, cwebp_fails;
    std::vector<int> want_jpg, want_webp;
    std::string want_note;
  } cases[] = {
      // No WebP is tried for a width whose JPEG failed.
      {"sips fails",
       1024,
       0,
       {480, 768, 1536, 1929},
       {480, 768, 1536, 1929},
       "  images: 4 jpg, 4 webp variants"},
      {"cwebp fails",
       0,
       768,
       ALL_WIDTHS,
       {480, 1024, 1536, 1929},
       "  images: 5 jpg, 4 webp variants"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(sips_log_);
    fs::remove(cwebp_log_);
    install_sips(c.sips_fails);
    install_cwebp(c.cwebp_fails);
    // Each case writes to its own directory, so the second case finds none of the first case's
    // files.
    out_ = tmp_ / c.name;
    Manifest m = run();
    EXPECT_EQ(m.jpg, c.want_jpg);
    EXPECT_EQ(m.webp, c.want_webp);
    EXPECT_EQ(notes_, std::vector<std::string>{c.want_note});
    std::vector<std::string> want_cwebp;
    // cwebp is called for exactly the widths whose JPEG exists, so the failed 1024 case has no
    // 1024 call.
    for (int w : c.want_jpg) want_cwebp.push_back(cwebp_call(w));
    EXPECT_EQ(lines_of(cwebp_log_), want_cwebp);
    // The og image is made in both cases, since neither failing width is 1200.
    EXPECT_TRUE(fs::exists(out_ / "og-default.jpg"));
  }
}

TEST_F(ImagesLadder, RemakesOnlyTheFilesDeletedByHand) {
  install_sips();
  install_cwebp();
  run();
  fs::remove(sips_log_);
  fs::remove(cwebp_log_);
  // Deleting a JPEG keeps its WebP, and deleting a WebP keeps its JPEG, so each deletion needs
  // only one tool call to repair.
  ASSERT_TRUE(fs::remove(out_ / "photograph-768.jpg"));
  ASSERT_TRUE(fs::remove(out_ / "photograph-1536.webp"));
  ASSERT_TRUE(fs::remove(out_ / "og-default.jpg"));

  Manifest m = run();
  EXPECT_EQ(notes_, std::vector<std::string>{"  images: 5 jpg, 5 webp variants"});
  EXPECT_EQ(m.jpg, ALL_WIDTHS);
  EXPECT_EQ(m.webp, ALL_WIDTHS);
  // The 768 WebP still exists, so only its JPEG is made again.
  EXPECT_EQ(lines_of(sips_log_),
            (std::vector<std::string>{sips_call(768), sips_call(1200, "og-default.jpg")}));
  // Only 1536 is encoded again, from the JPEG that was kept.
  EXPECT_EQ(lines_of(cwebp_log_), std::vector<std::string>{cwebp_call(1536)});
  EXPECT_EQ(listing(out_).size(), 1u + 5 + 5 + 1);
}

TEST_F(ImagesLadder, OgDefaultIsMadeAt1200AndNeverReported) {
  install_sips(1200);
  Manifest m = run();
  ASSERT_FALSE(lines_of(sips_log_).empty());
  EXPECT_EQ(lines_of(sips_log_).back(), sips_call(1200, "og-default.jpg"));
  // The failed og call leaves no file, yet the ladder widths and the note are unaffected.
  EXPECT_FALSE(fs::exists(out_ / "og-default.jpg"));
  EXPECT_EQ(m.jpg, ALL_WIDTHS);
  EXPECT_EQ(notes_, std::vector<std::string>{"  images: 5 jpg variants"});

  // The next run tries it again; it is still no part of the counts.
  install_sips();
  m = run();
  EXPECT_TRUE(fs::exists(out_ / "og-default.jpg"));
  // Six calls from the first run plus one: only the og image is retried, since all five JPEGs
  // exist.
  EXPECT_EQ(lines_of(sips_log_).size(), 6u + 1);
  EXPECT_EQ(m.jpg, ALL_WIDTHS);
  EXPECT_EQ(notes_, std::vector<std::string>{"  images: 5 jpg variants"});
}

using ImagesCommandLine = ImagesTest;

TEST_F(ImagesCommandLine, RunsRelativeToTheWorkingDirectory) {
  ASSERT_TRUE(fs::exists(IMAGES_BIN)) << IMAGES_BIN << " is missing: build the images target";
  const std::set<std::string> ladder_of_me = {"me.jpg",        "me-480.jpg",  "me-768.jpg",
                                              "me-1024.jpg",   "me-1536.jpg", "me-1929.jpg",
                                              "og-default.jpg"};
  struct {
    std::string name;
    std::vector<std::string> args;
    bool with_sips;
    std::string want_out;
    std::string dir;  // relative to the working directory
    std::set<std::string> want_files;
  } cases[] = {
      {"defaults",
       {},
       true,
       "  images: 5 jpg variants\n",
       "assets/img/derived",
       {"photograph.jpg", "photograph-480.jpg", "photograph-768.jpg", "photograph-1024.jpg",
        "photograph-1536.jpg", "photograph-1929.jpg", "og-default.jpg"}},
      {"source and output",
       {"pics/me.jpg", "ladder"},
       true,
       "  images: 5 jpg variants\n",
       "ladder",
       ladder_of_me},
      {"source only", {"pics/me.jpg"}, false, NO_SIPS + "\n", "assets/img/derived", {"me.jpg"}},
      {"missing source",
       {"pics/nobody.jpg", "ladder"},
       true,
       "  images: source missing (nobody.jpg); skipping ladder\n",
       "ladder",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // sips is removed before each case and installed only when with_sips is set; without it,
    // "source only" gets the fallback note and just me.jpg.
    fs::remove(bin_ / "sips");
    if (c.with_sips) install_sips();
    // The case's index in the array names its working directory, keeping the cases apart.
    fs::path cwd = tmp_ / ("cwd-" + std::to_string(&c - cases));
    fs::create_directories(cwd / "assets/source");
    fs::create_directories(cwd / "pics");
    fs::copy_file(TINY_JPEG, cwd / "assets/source/photograph.jpg");
    fs::copy_file(TINY_JPEG, cwd / "pics/me.jpg");

    std::vector<std::string> argv = {path_to_utf8(IMAGES_BIN)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    options.cwd = cwd;
    // The binary runs with cwd as its working directory, so both the defaults and the relative
    // arguments resolve inside it.
    ProcessResult r = run_process(argv, options);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.want_out);
    // Nothing on stderr: neither the usage message nor an exception's text.
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(fs::is_directory(cwd / c.dir));
    EXPECT_EQ(listing(cwd / c.dir), c.want_files);
  }
}

}  // namespace
}  // namespace kelvane::images
