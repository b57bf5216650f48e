// Snapshots, history and restore against a private copy of the small fixture site in
// <tmp>/<project>, with a real git repository in <tmp> where the case needs one.
#include "website/kelvane/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kelvane::history {
namespace {

namespace stdfs = std::filesystem;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temp directory; the loop draws new random names until
    // create_directory reports that it made a fresh one, since it returns false when the name
    // already exists.
    std::random_device rd;
    for (;;) {
      tmp_ = stdfs::temp_directory_path() / ("kelvane-history-" + std::to_string(rd()));
      if (stdfs::create_directory(tmp_)) break;
    }
    // The project folder is named "website" by default, which is why the git paths the tests
    // expect read "website/content/...": the repository sits in tmp_, one level above the project
    // root.
    make_project("website");
  }

  void TearDown() override {
    // The error_code overload keeps teardown from throwing; a directory that cannot be removed is
    // simply left behind.
    std::error_code ec;
    stdfs::remove_all(tmp_, ec);
  }

  // Copies the fixture site into <tmp>/<name> and points the context at it.
  void make_project(const std::string& name) {
    root_ = tmp_ / name;
    stdfs::create_directories(root_);
    // A recursive copy places the fixture's content/, data/ and other folders directly under
    // root_, so project-relative paths such as "content/home.md" resolve inside the copy.
    stdfs::copy(stdfs::path(KELVANE_SOURCE_ROOT) / "website/kelvane/testdata/site", root_,
                stdfs::copy_options::recursive);
    // Only the root is set, so search_path stays unset and git is looked up on the process's own
    // PATH.
    ctx_.root = root_;
  }

  // A repository in <tmp> with a local identity and the project committed.
  void init_repo() {
    // The local identity and disabled signing make commits independent of the machine's global git
    // settings; "add -A" commits the whole project, so later diffs show only what each test
    // changes.
    git_ok({"init", "-q"});
    git_ok({"config", "user.name", "Test Author"});
    git_ok({"config", "user.email", "author@example.com"});
    git_ok({"config", "commit.gpgsign", "false"});
    git_ok({"add", "-A"});
    git_ok({"commit", "-q", "-m", "Initial site"});
  }

  // These helpers run git on tmp_ through the process PATH, independent of ctx_.search_path, so
  // they still work in cases that hide git from the code under test.
  ProcessResult git(std::vector<std::string> args) const {
    args.insert(args.begin(), {"git", "-C", path_to_utf8(tmp_)});
    return run_process(args);
  }
  // A failing command records a non-fatal failure naming the command and git's stderr, and still
  // returns the trimmed stdout so the test carries on to its own checks.
  std::string git_ok(std::vector<std::string> args) const {
    ProcessResult r = git(args);
    EXPECT_TRUE(r.ok()) << join(args, " ") << ": " << r.err;
    return std::string(trim(r.out));
  }
  // The short form matches the commit ids that snapshot and restore records hold.
  std::string head() const { return git_ok({"rev-parse", "--short", "HEAD"}); }
  // This counts the commits reachable from HEAD, so a case can show that a refusal or a no-op
  // added none.
  int commit_count() const { return std::stoi(git_ok({"rev-list", "--count", "HEAD"})); }

  // The same project with no git to be found.
  HistoryContext no_git() const {
    // Per the header, an empty search path finds no git at all; the copy leaves the fixture's ctx_
    // untouched.
    HistoryContext c = ctx_;
    c.search_path = "";
    return c;
  }

  std::string read(std::string_view rel) const { return read_file(root_ / rel); }
  void write(std::string_view rel, std::string_view text) const { write_file(root_ / rel, text); }
  bool exists(std::string_view rel) const { return stdfs::exists(root_ / rel); }
  // This is BACKUPS_DIR resolved against this project's root.
  stdfs::path backups() const { return root_ / "kelvane/.kelvane/backups"; }
  // A missing backups directory counts as zero; otherwise every entry is counted, plain files and
  // symlinks included.
  size_t backup_count() const {
    if (!stdfs::exists(backups())) return 0;
    return std::distance(stdfs::directory_iterator(backups()), stdfs::directory_iterator());
  }

  stdfs::path tmp_;
  stdfs::path root_;
  HistoryContext ctx_;
};

// A context whose clock stands still at the given local time (the test sets TZ to UTC).
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, int us) {
  // timegm reads the fields as UTC, and use_utc makes local time UTC too, so utc(2024, 3, 7, 9,
  // 30, 5, 123) yields the stamp 20240307-093005-000123.
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d;
  tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::microseconds(us);
}

// setenv with overwrite 1 replaces any TZ, and tzset makes later local-time conversions in this
// process use it.
void use_utc() {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
}

// ---- Snapshots: git ----

TEST_F(HistoryTest, GitSnapshotCommitsExactlyTheChangedFiles) {
  // about.md is staged by hand before the snapshot, so the commit must be limited to the listed
  // home.md and must not sweep up whatever else sits in the index.
  init_repo();
  write("content/home.md", read("content/home.md") + "\nMore text.\n");
  write("content/about.md", read("content/about.md") + "\nStaged but not part of the edit.\n");
  git_ok({"add", "website/content/about.md"});

  Value rec = git_snapshot(ctx_, {"content/home.md"}, "Edit: Homepage");
  EXPECT_EQ(to_json(rec), R"({"committed": true, "backend": "git", "commit": ")" + head() +
                              R"(", "message": "Edit: Homepage"})");
  EXPECT_EQ(git_ok({"log", "-1", "--format=%s"}), "Edit: Homepage");
  // An empty --format prints only the file list, so a single line proves exactly one file was
  // committed.
  EXPECT_EQ(git_ok({"show", "--name-only", "--format=", "HEAD"}), "website/content/home.md");
  // The other staged file stays staged and uncommitted.
  EXPECT_EQ(git_ok({"diff", "--cached", "--name-only"}), "website/content/about.md");
}

// The entry names a file that no longer exists; the commit must record it as a deletion ("D") and
// not refuse it.
TEST_F(HistoryTest, GitSnapshotRecordsARemovalAndADirectoryEntry) {
  init_repo();
  stdfs::remove(root_ / "content/blog/rfe.md");
  Value rec = git_snapshot(ctx_, {"content/blog/rfe.md"}, "Edit: blog post (deleted)");
  EXPECT_TRUE(rec.at("committed").truthy()) << to_json(rec);
  EXPECT_EQ(git_ok({"show", "--name-status", "--format=", "HEAD"}),
            "D\twebsite/content/blog/rfe.md");

  // A directory entry is accepted; since new.md is the only difference under content/, it is the
  // only file the commit holds.
  write("content/new.md", "new\n");
  rec = git_snapshot(ctx_, {"content"}, "Edit: everything");
  EXPECT_TRUE(rec.at("committed").truthy()) << to_json(rec);
  EXPECT_EQ(git_ok({"show", "--name-only", "--format=", "HEAD"}), "website/content/new.md");
}

// With home.md unchanged the git step runs and finds nothing, while an empty list is refused
// before git is reached; each has its own reason text.
TEST_F(HistoryTest, GitSnapshotWithNothingToRecord) {
  init_repo();
  int before = commit_count();
  EXPECT_EQ(to_json(git_snapshot(ctx_, {"content/home.md"}, "Edit: Homepage")),
            R"({"committed": false, "reason": "no changes to commit"})");
  EXPECT_EQ(to_json(git_snapshot(ctx_, {}, "Publish")),
            R"({"committed": false, "reason": "no files changed"})");
  EXPECT_EQ(commit_count(), before);
}

// A pre-commit hook that prints to stderr and exits 1 makes the commit fail; the reason carries
// git's error text, and the edited file keeps its new content.
TEST_F(HistoryTest, GitSnapshotReportsGitsErrorText) {
  init_repo();
  stdfs::path hook = tmp_ / ".git/hooks/pre-commit";
  write_file(hook, "#!/bin/sh\necho 'hook refuses this commit' >&2\nexit 1\n");
  stdfs::permissions(hook, stdfs::perms::owner_all);
  write("content/home.md", "changed\n");
  EXPECT_EQ(to_json(git_snapshot(ctx_, {"content/home.md"}, "Edit: Homepage")),
            R"({"committed": false, "reason": "hook refuses this commit"})");
  EXPECT_EQ(read("content/home.md"), "changed\n");
}

// A git killed in the middle of a command leaves its lock files behind (the index's, and while it
// moves the branch, HEAD's and the branch ref's); snapshots and restores must not fail on them for
// ever. A lock that some git is still writing is left alone.
TEST_F(HistoryTest, LocksLeftBehindAreRemovedAndABusyOneIsNot) {
  init_repo();
  std::string initial = head();
  stdfs::path git_dir = tmp_ / ".git";
  // The branch lock's name comes from the symbolic ref, e.g. "refs/heads/main" gives
  // .git/refs/heads/main.lock.
  std::vector<stdfs::path> locks = {git_dir / "index.lock", git_dir / "HEAD.lock",
                                    git_dir / (git_ok({"symbolic-ref", "HEAD"}) + ".lock")};
  // The locks are written just before the snapshot and never touched again, so the snapshot must
  // treat all three as left behind and remove them.
  for (const auto& lock : locks) write_file(lock, "half of a new copy");
  write("content/home.md", "changed\n");
  Value rec = git_snapshot(ctx_, {"content/home.md"}, "Edit: Homepage");
  EXPECT_EQ(rec.at("committed"), Value(true)) << to_json(rec);
  for (const auto& lock : locks) EXPECT_FALSE(stdfs::exists(lock)) << lock;
  // A clean porcelain status under website/ shows the commit really took home.md after the locks
  // were cleared.
  EXPECT_EQ(git_ok({"status", "--porcelain", "--", "website"}), "");

  // HEAD.lock alone is recreated to show that a restore clears left-behind locks too.
  write_file(locks[1], "half of a new copy");
  rec = restore_snapshot(ctx_, initial, "git");
  EXPECT_EQ(rec.at("restored"), Value(true)) << to_json(rec);
  EXPECT_FALSE(stdfs::exists(locks[1]));

  // The writer rewrites index.lock every 100 ms, so it never stays untouched for two seconds; the
  // snapshot must leave it in place and fail with a reason that names it.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      write_file(locks[0], "being written " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  write("content/home.md", "changed again\n");
  rec = git_snapshot(ctx_, {"content/home.md"}, "Edit: Homepage");
  // The flag is set only after the snapshot returns, and join precedes the checks, so the lock is
  // still being written for the whole snapshot.
  stop = true;
  writer.join();
  EXPECT_EQ(rec.at("committed"), Value(false)) << to_json(rec);
  EXPECT_NE(rec.at("reason").as_string().find("index.lock"), std::string::npos) << to_json(rec);
  EXPECT_TRUE(stdfs::exists(locks[0]));
}

// Entries outside content/ and data/ are refused on both paths, even after valid ones, and
// nothing is committed or copied.
TEST_F(HistoryTest, SnapshotRefusesPathsOutsideTheWritableRoots) {
  // "contents" shares a prefix with "content" but is a different component; home.md is changed so
  // that the valid entry alone would commit.
  init_repo();
  stdfs::create_directories(root_ / "contents");
  write("contents/a.md", "x");
  write("content/home.md", "changed\n");
  int commits = commit_count();
  // Each entry escapes another way: another folder, a parent step, a prefix-sharing name, a detour
  // through "..", an absolute path, the tool's own folder, an empty path.
  const std::string outside[] = {
      "themes/site/theme.css",
      "../outside.txt",
      "contents/a.md",
      "data-old/x.toml",
      "content/../../website/themes/x",
      "/etc/passwd",
      "kelvane/.kelvane/deploy.env",
      "",
  };
  // The bad entry comes after a valid one, so every entry must be checked before anything is done;
  // the reason says "commit" on the git path and "back up" on the backup path.
  for (const std::string& bad : outside) {
    std::vector<std::string> changed = {"content/home.md", bad};
    EXPECT_EQ(to_json(git_snapshot(ctx_, changed, "Edit")),
              R"({"committed": false, "reason": "refusing to commit )" + bad + R"("})")
        << bad;
    EXPECT_EQ(to_json(git_snapshot(no_git(), changed, "Edit")),
              R"({"committed": false, "reason": "refusing to back up )" + bad + R"("})")
        << bad;
  }
  // No commit, no backup folder and an empty index prove that a refusal stages nothing either.
  EXPECT_EQ(commit_count(), commits);
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_EQ(git_ok({"diff", "--cached", "--name-only"}), "");
}

// Here a symlink inside content/ points outside the project, so only a check on resolved paths can
// refuse entries through it.
TEST(WritableRoots, ComparesWholeResolvedComponents) {
  stdfs::path tmp =
      stdfs::temp_directory_path() / ("kelvane-roots-" + std::to_string(std::random_device{}()));
  stdfs::create_directories(tmp / "site/content/blog");
  stdfs::create_directories(tmp / "site/data");
  stdfs::create_directories(tmp / "elsewhere");
  stdfs::create_directory_symlink(tmp / "elsewhere", tmp / "site/content/link");
  HistoryContext ctx;
  ctx.root = tmp / "site";
  // Results are compared with the canonical root because the function returns resolved paths and
  // the temp directory may itself lie behind a link.
  stdfs::path root = stdfs::canonical(tmp / "site");
  struct {
    std::string rel;
    // Files that do not exist (a.md, x.toml) are still accepted when their resolved place lies
    // under content/ or data/; "." is the root itself, which is under neither.
    std::string want;  // project-relative resolved path, or "-" for a refusal
  } cases[] = {
      {"content", "content"},
      {"data", "data"},
      {"content/blog/a.md", "content/blog/a.md"},
      {"./data/./site.toml", "data/site.toml"},
      {"content/blog/../../data/x.toml", "data/x.toml"},
      {path_to_utf8(root / "content/a.md"), "content/a.md"},
      {"contents/a.md", "-"},
      {"data-old", "-"},
      {"content/../themes/x.css", "-"},
      {"content/link/x.md", "-"},
      {"", "-"},
      {".", "-"},
  };
  for (const auto& c : cases) {
    std::optional<stdfs::path> got = under_writable_roots(ctx, c.rel);
    if (c.want == "-") {
      EXPECT_FALSE(got) << c.rel << " -> " << (got ? path_to_utf8(*got) : "");
    } else {
      // ASSERT stops the test before *got is read from an empty optional.
      ASSERT_TRUE(got) << c.rel;
      EXPECT_EQ(*got, root / c.want) << c.rel;
    }
  }
  stdfs::remove_all(tmp);
}

// ---- Snapshots: file backup ----

TEST_F(HistoryTest, FileBackupWhereGitIsMissing) {
  // A repository exists but no_git hides git, so the backup path is taken; home.md is changed and
  // rfe.md removed.
  init_repo();
  use_utc();
  HistoryContext c = no_git();
  c.now = [] { return utc(2024, 3, 7, 9, 30, 5, 123); };
  write("content/home.md", "new home\n");
  stdfs::remove(root_ / "content/blog/rfe.md");
  int commits = commit_count();

  // "files" lists only the entries that existed and were copied, in the order given; the removed
  // rfe.md is missing from it.
  Value rec = git_snapshot(c, {"content/home.md", "content/blog/rfe.md", "data/site.toml"},
                           "Edit: Homepage");
  EXPECT_EQ(to_json(rec),
            R"({"committed": true, "backend": "file-backup", "backup": "20240307-093005-000123", )"
            R"("message": "Edit: Homepage", "files": ["content/home.md", "data/site.toml"]})");
  stdfs::path dir = backups() / "20240307-093005-000123";
  // The manifest holds the message, the local time in ISO form with microseconds, then every
  // entry, the removed one included.
  EXPECT_EQ(read_file(dir / "MANIFEST.txt"),
            "Edit: Homepage\n2024-03-07T09:30:05.000123\ncontent/home.md\ncontent/blog/rfe.md\n"
            "data/site.toml\n");
  EXPECT_EQ(read_file(dir / "content/home.md"), "new home\n");
  EXPECT_EQ(read_file(dir / "data/site.toml"), read("data/site.toml"));
  EXPECT_FALSE(stdfs::exists(dir / "content/blog/rfe.md"));
  // Equal modification times show that a copy keeps the original's write time.
  EXPECT_EQ(stdfs::last_write_time(dir / "data/site.toml"),
            stdfs::last_write_time(root_ / "data/site.toml"));
  EXPECT_EQ(commit_count(), commits);

  // Unchanged content still makes a backup; a stamp already taken moves on by a microsecond,
  // and a manifest written at a whole second has no fraction.
  c.now = [] { return utc(2024, 3, 7, 9, 30, 5, 123); };
  rec = git_snapshot(c, {"content/home.md"}, "Edit: again");
  EXPECT_EQ(rec.at("backup").as_string(), "20240307-093005-000124");
  EXPECT_EQ(read_file(dir / "MANIFEST.txt").substr(0, 15), "Edit: Homepage\n");
  // At zero microseconds the folder name still ends in 000000, but the manifest time has no
  // fraction.
  c.now = [] { return utc(2024, 12, 31, 23, 59, 59, 0); };
  rec = git_snapshot(c, {"content/home.md"}, "Edit: whole second");
  EXPECT_EQ(read_file(backups() / "20241231-235959-000000/MANIFEST.txt"),
            "Edit: whole second\n2024-12-31T23:59:59\ncontent/home.md\n");
}

// git is on PATH, but tmp_ holds no repository, so rev-parse does not print "true" and the backup
// is used.
TEST_F(HistoryTest, FileBackupWithoutAWorkTree) {
  // git is installed but <tmp> is no repository.
  ASSERT_FALSE(git_available(ctx_));
  Value rec = git_snapshot(ctx_, {"data/site.toml"}, "Edit: Settings");
  EXPECT_EQ(rec.at("backend").as_string(), "file-backup") << to_json(rec);
  // The empty list is refused before any folder is made, so only one backup exists.
  EXPECT_EQ(to_json(git_snapshot(ctx_, {}, "Publish")),
            R"({"committed": false, "reason": "no files changed"})");
  EXPECT_EQ(backup_count(), 1u);
}

// There is no init_repo here, so the backup path runs; a file that was only removed gives an empty
// "files" list, yet the manifest still names it.
TEST_F(HistoryTest, FileBackupOfOnlyRemovedFilesHasAnEmptyFileList) {
  stdfs::remove(root_ / "content/blog/rfe.md");
  Value rec = git_snapshot(ctx_, {"content/blog/rfe.md"}, "Edit: blog post (deleted)");
  EXPECT_TRUE(rec.at("committed").truthy());
  EXPECT_EQ(to_json(rec.at("files")), "[]");
  std::string manifest = read_file(backups() / rec.at("backup").as_string() / "MANIFEST.txt");
  EXPECT_TRUE(manifest.ends_with("\ncontent/blog/rfe.md\n")) << manifest;
}

// Entries that name a file by an absolute path or a detour are copied to the file's own place
// inside the backup, never beside or over the original.
TEST_F(HistoryTest, FileBackupPlacesCopiesByTheirResolvedPlace) {
  // "files" echoes the entries as given, while the copies land at each file's resolved
  // project-relative place.
  std::string home = path_to_utf8(root_ / "content/home.md");
  std::vector<std::string> changed = {home, "content/blog/../about.md", "data/./site.toml"};
  Value rec = file_backup(ctx_, changed, "Edit");
  EXPECT_EQ(to_json(rec.at("files")),
            "[\"" + home + R"(", "content/blog/../about.md", "data/./site.toml"])");
  stdfs::path dir = backups() / rec.at("backup").as_string();
  EXPECT_EQ(read_file(dir / "content/home.md"), read("content/home.md"));
  EXPECT_EQ(read_file(dir / "content/about.md"), read("content/about.md"));
  EXPECT_EQ(read_file(dir / "data/site.toml"), read("data/site.toml"));
}

// git is started as the program on the search path, "-C" and the repository directory first,
// never waiting for a password; one that hangs is stopped and counts as no git.
TEST_F(HistoryTest, GitIsStartedWithRepositoryFirstAndAPromptlessEnvironment) {
  // The fake git writes its arguments and the prompt variable to a log and prints "true"; a
  // missing folder comes first on the search path, so the lookup must go past it.
  stdfs::path bin = tmp_ / "fakebin";
  stdfs::path log = tmp_ / "git-args.txt";
  write_file(bin / "git", "#!/bin/sh\nprintf '%s\\n' \"$@\" \"prompt=$GIT_TERMINAL_PROMPT\" > '" +
                              path_to_utf8(log) + "'\necho true\n");
  stdfs::permissions(bin / "git", stdfs::perms::owner_all);
  HistoryContext c = ctx_;
  c.search_path = "/nonexistent:" + path_to_utf8(bin);
  EXPECT_TRUE(git_available(c));
  // The repository directory is expected in canonical form, followed by the rev-parse arguments,
  // and prompt=0 shows the environment was set.
  EXPECT_EQ(read_file(log), "-C\n" + path_to_utf8(stdfs::canonical(tmp_)) +
                                "\nrev-parse\n--is-inside-work-tree\nprompt=0\n");

  // This git sleeps 5 s before printing "true"; with a 200 ms time-out it is stopped and counts as
  // unavailable.
  write_file(bin / "git", "#!/usr/bin/env python3\nimport time\ntime.sleep(5)\nprint('true')\n");
  c.git_timeout = std::chrono::milliseconds(200);
  EXPECT_FALSE(git_available(c));
}

// ---- History ----

TEST_F(HistoryTest, GitHistoryListsCommitsOfContentAndDataNewestFirst) {
  // Four commits exist, but one touches only README outside the project, so three are listed; one
  // subject holds the byte \x1f and must come back whole.
  init_repo();
  write("content/home.md", "one\n");
  git_snapshot(ctx_, {"content/home.md"}, "Edit: Homepage");
  write_file(tmp_ / "README", "outside the project\n");
  git_ok({"add", "README"});
  git_ok({"commit", "-q", "-m", "Not about the site"});
  write("data/site.toml", read("data/site.toml") + "\n");
  git_ok({"commit", "-q", "-am", "Hand edit\x1fwith a separator"});

  Value list = git_history(ctx_);
  ASSERT_EQ(list.size(), 3u) << to_json(list);
  std::vector<std::string> subjects;
  for (const Value& e : list.as_array()) subjects.push_back(e.at("subject").as_string());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Hand edit\x1fwith a separator", "Edit: Homepage",
                                                "Initial site"}));
  const Value& newest = list.as_array()[0];
  EXPECT_EQ(newest.at("commit").as_string(), head());
  // The date matches git's %ci form for the same commit.
  EXPECT_EQ(newest.at("date").as_string(), git_ok({"log", "-1", "--format=%ci"}));
  EXPECT_EQ(newest.at("backend").as_string(), "git");
  EXPECT_EQ(to_json(git_history(ctx_, 1)), to_json(Value(Value::Array{newest})));
}

TEST_F(HistoryTest, BackupHistoryListsTheNewestDirectories) {
  // There are 25 backups stamped seconds 00 to 24; each manifest ends its first line with "\r\n",
  // and the expected subject "Edit 24" shows the "\r" is not kept.
  stdfs::create_directories(backups());
  for (int i = 0; i < 25; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20240101-0000%02d-000000", i);
    write_file(backups() / stamp / "MANIFEST.txt", "Edit " + std::to_string(i) + "\r\nsecond\n");
  }
  // The newest entries are a backup with an empty manifest and one with no manifest; the plain
  // file is not listed.
  write_file(backups() / "20250101-000000-000000/MANIFEST.txt", "");
  stdfs::create_directories(backups() / "20250102-000000-000000");
  write_file(backups() / "zz-not-a-directory", "x");

  Value list = git_history(no_git());
  ASSERT_EQ(list.size(), 20u);
  // A backup without a manifest has its stamp as the date and an empty subject.
  EXPECT_EQ(to_json(list.as_array()[0]),
            R"({"commit": "20250102-000000-000000", "date": "20250102-000000-000000", )"
            R"("subject": "", "backend": "file-backup"})");
  EXPECT_EQ(list.as_array()[1].at("subject").as_string(), "");
  EXPECT_EQ(list.as_array()[2].at("subject").as_string(), "Edit 24");
  // Names sort newest first: the two 2025 folders take 0 and 1, and 2 to 19 are seconds 24 down to
  // 7.
  EXPECT_EQ(list.as_array()[19].at("commit").as_string(), "20240101-000007-000000");
  EXPECT_EQ(git_history(no_git(), 3).size(), 3u);

  // With no backups folder the list is an empty array, not an error.
  stdfs::remove_all(backups());
  EXPECT_EQ(to_json(git_history(no_git())), "[]");
}

// ---- Restore: git ----

TEST_F(HistoryTest, GitRestoreRemovesLaterPostsAndCanBeUndone) {
  init_repo();
  std::string before = head();
  write("content/blog/new-post.md", "+++\ntitle = \"New\"\n+++\nBody\n");
  write("content/home.md", "edited home\n");
  git_snapshot(ctx_, {"content/blog/new-post.md", "content/home.md"}, "Edit: blog post");
  std::string with_post = head();
  std::string home_edited = read("content/home.md");

  // The ref is padded with spaces and a newline; it is trimmed, and the record shows the trimmed
  // id.
  Value rec = restore_snapshot(ctx_, "  " + before + "\n", "git");
  std::string restore_commit = head();
  EXPECT_EQ(to_json(rec), R"({"restored": true, "backend": "git", "ref": ")" + before +
                              R"(", "commit": ")" + restore_commit +
                              R"(", "message": "Restored your website to the )" + before +
                              R"( version."})");
  EXPECT_FALSE(exists("content/blog/new-post.md"));
  // The restore commit's subject names the ref, and the new post shows as deleted, so files added
  // since the version are removed.
  EXPECT_EQ(git_ok({"show", "--name-status", "--format=%s", "HEAD"}),
            "Restore content to " + before +
                "\n\nD\twebsite/content/blog/new-post.md\nM\twebsite/content/home.md");
  EXPECT_EQ(git_ok({"status", "--porcelain"}), "");

  // The restore is a version of its own: going back to the version before it undoes it.
  rec = restore_snapshot(ctx_, with_post, "git");
  EXPECT_TRUE(rec.at("restored").truthy()) << to_json(rec);
  EXPECT_EQ(read("content/blog/new-post.md"), "+++\ntitle = \"New\"\n+++\nBody\n");
  EXPECT_EQ(read("content/home.md"), home_edited);

  // Restoring the version it is at changes nothing and commits nothing.
  int commits = commit_count();
  // Restoring the version already in place gives restored false with no commit; the message
  // differs from a success.
  EXPECT_EQ(
      to_json(restore_snapshot(ctx_, with_post, "git")),
      R"({"restored": false, "backend": "git", "ref": ")" + with_post +
          R"(", "message": "Your website is already at that version \u2014 nothing changed."})");
  EXPECT_EQ(commit_count(), commits);
}

// The project folder need not be called "website", and file names need not be ASCII.
TEST_F(HistoryTest, GitRestoreInAProjectOfAnotherNameWithNonAsciiNames) {
  // The project is renamed with a space, and a file name has a non-ASCII letter; the history then
  // counts the initial commit, the snapshot and the restore.
  stdfs::remove_all(root_);
  make_project("kanzlei site");
  init_repo();
  std::string before = head();
  write("content/blog/café-news.md", "+++\ntitle = \"Café\"\n+++\n");
  git_snapshot(ctx_, {"content/blog/café-news.md"}, "Edit: blog post");

  Value rec = restore_snapshot(ctx_, before, "git");
  EXPECT_TRUE(rec.at("restored").truthy()) << to_json(rec);
  EXPECT_FALSE(exists("content/blog/café-news.md"));
  EXPECT_EQ(git_ok({"status", "--porcelain"}), "");
  ASSERT_EQ(git_history(ctx_).size(), 3u);
}

TEST_F(HistoryTest, GitRestoreOfAVersionWithoutContent) {
  init_repo();
  // mktree on empty input makes an empty tree; commit-tree wraps it in a commit on no branch, and
  // a 12-character prefix of its id is used as the ref.
  std::string empty = git_ok({"commit-tree", "-m", "empty", git_ok({"mktree"})});
  // A well-formed id that names no commit gives the same refusal as a version without content.
  for (const std::string& ref : {empty.substr(0, 12), std::string("abcdef0123")}) {
    try {
      restore_snapshot(ctx_, ref, "git");
      ADD_FAILURE() << ref << ": no error";
    } catch (const ContentError& e) {
      EXPECT_STREQ(e.what(), "That version has no saved content to restore.") << ref;
    }
  }
}

// ---- Restore: file backup ----

TEST_F(HistoryTest, BackupRestoreCopiesBackTheBackupsFilesAndCanBeUndone) {
  // No git is used here: the first backup holds home.md as "first", and the second holds "second"
  // and the new later.md.
  HistoryContext c = no_git();
  write("content/home.md", "first\n");
  std::string first =
      git_snapshot(c, {"content/home.md"}, "Edit: Homepage").at("backup").as_string();
  write("content/home.md", "second\n");
  write("content/blog/later.md", "later\n");
  std::string second =
      git_snapshot(c, {"content/home.md", "content/blog/later.md"}, "Edit: blog post")
          .at("backup")
          .as_string();

  // After copying, the restore records a backup of its own; the snapshot's message names the ref
  // and the outer message counts the files.
  Value rec = restore_snapshot(c, first, "file-backup");
  ASSERT_TRUE(rec.at("snapshot").contains("backup")) << to_json(rec);
  std::string made = rec.at("snapshot").at("backup").as_string();
  EXPECT_EQ(to_json(rec),
            R"({"restored": true, "backend": "file-backup", "ref": ")" + first +
                R"(", "files": ["content/home.md"], "snapshot": {"committed": true, )"
                R"("backend": "file-backup", "backup": ")" +
                made + R"(", "message": "Restore content to )" + first +
                R"(", "files": ["content/home.md"]}, "message": "Restored 1 file(s) from the )" +
                first + R"( version."})");
  EXPECT_EQ(read("content/home.md"), "first\n");
  // A backup holds only what its save changed: the later post stays.
  EXPECT_EQ(read("content/blog/later.md"), "later\n");
  // The newest history entry is the backup the restore made, so it can be undone like any other
  // version.
  EXPECT_EQ(git_history(c).as_array()[0].at("subject").as_string(), "Restore content to " + first);

  rec = restore_snapshot(c, second, "file-backup");
  // The restored files come out in path order (blog/later.md before home.md), not in the order the
  // save named them.
  EXPECT_EQ(to_json(rec.at("files")), R"(["content/blog/later.md", "content/home.md"])");
  EXPECT_EQ(read("content/home.md"), "second\n");
}

// The only files in the backup are a themes file and a nested MANIFEST.txt under data/; both are
// skipped, so nothing remains and the restore is refused.
TEST_F(HistoryTest, BackupRestoreSkipsFilesOutsideTheWritableRoots) {
  write_file(backups() / "20240101-000000-000000/MANIFEST.txt", "Edit\n");
  write_file(backups() / "20240101-000000-000000/themes/site/theme.css", "evil");
  write_file(backups() / "20240101-000000-000000/data/nested/MANIFEST.txt", "skipped too");
  try {
    restore_snapshot(no_git(), "20240101-000000-000000", "file-backup");
    ADD_FAILURE() << "no error";
  } catch (const ContentError& e) {
    EXPECT_STREQ(e.what(), "That saved version had no files to restore.");
  }
  // Neither skipped file was written into the project.
  EXPECT_FALSE(exists("themes/site/theme.css"));
  EXPECT_FALSE(exists("data/nested"));
}

// ---- Refusals ----

TEST_F(HistoryTest, RestoreRefusals) {
  init_repo();
  // One real backup exists; the second name is a symlink to a folder outside the backups, which
  // must count as an invalid id.
  stdfs::create_directories(backups() / "20240101-000000-000000");
  write_file(backups() / "20240101-000000-000000/MANIFEST.txt", "Edit\n");
  stdfs::create_directories(tmp_ / "outside/20240102-000000-000000/content");
  write_file(tmp_ / "outside/20240102-000000-000000/content/home.md", "from outside\n");
  stdfs::create_directory_symlink(tmp_ / "outside/20240102-000000-000000",
                                  backups() / "20240102-000000-000000");
  std::string home = read("content/home.md");
  int commits = commit_count();

  // Seven lowercase hex digits form a valid git id, as the cases around it show: uppercase, six
  // digits, 41 digits and a non-hex letter are refused.
  const std::string valid = "abcdef0";
  struct {
    HistoryContext ctx;
    std::string ref, backend, want;
  } cases[] = {
      {ctx_, "ABCDEF0", "git", "That version id is not valid."},
      {ctx_, "abcdef", "git", "That version id is not valid."},
      {ctx_, std::string(41, 'a'), "git", "That version id is not valid."},
      {ctx_, "abcdefg", "git", "That version id is not valid."},
      {ctx_, "", "git", "That version id is not valid."},
      {no_git(), "abcdefx", "git", "That version id is not valid."},
      {no_git(), valid, "git", "Version history needs git, which isn't available here."},
      {no_git(), std::string(40, 'f'), " git ",
       "Version history needs git, which isn't available here."},
      {ctx_, valid, "Git", "Unknown version type."},
      {ctx_, valid, "", "Unknown version type."},
      {ctx_, "20240101-000000-000000", "backup", "Unknown version type."},
      {ctx_, "2024010-000000-000000", "file-backup", "That version id is not valid."},
      {ctx_, "../../content", "file-backup", "That version id is not valid."},
      {ctx_, "20240101-000000-0000000", "file-backup", "That version id is not valid."},
      {ctx_, "20240102-000000-000000", "file-backup", "That version id is not valid."},
      {ctx_, "20991231-235959-999999", "file-backup", "That saved version could not be found."},
      // Digits of another script fit the pattern and name no backup.
      {ctx_, "٢٠٢٤٠١٠١-000000-000000", "file-backup", "That saved version could not be found."},
      {ctx_, " 20240101-000000-000000 ", "file-backup",
       "That saved version had no files to restore."},
  };
  // Each case must throw ContentError with exactly the given sentence; a return without throwing
  // is a failure.
  for (const auto& c : cases) {
    std::string context = "[" + c.ref + "] [" + c.backend + "]";
    try {
      restore_snapshot(c.ctx, c.ref, c.backend);
      ADD_FAILURE() << context << ": no error, wanted " << c.want;
    } catch (const ContentError& e) {
      EXPECT_EQ(e.what(), c.want) << context;
    }
  }
  // After all refusals the content, the commit count and the two backup entries are unchanged, so
  // no refusal made a snapshot.
  EXPECT_EQ(read("content/home.md"), home);
  EXPECT_EQ(commit_count(), commits);
  EXPECT_EQ(backup_count(), 2u);
}

}  // namespace
}  // namespace kelvane::history
