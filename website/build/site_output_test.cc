#include "website/build/site_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "website/build/site_errors.h"

namespace kelvane::site {
namespace {

namespace fs = std::filesystem;

class OutputTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::temp_directory_path() /
           ("kelvane-output-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // The names directly in `dir`.
  std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      found.insert(path_to_utf8(entry.path().filename()));
    }
    return found;
  }

  fs::path tmp_;
};

// Keeps the entries of one directory from being deleted by this process, wherever the directory
// is moved: a read-only directory stops an ordinary user, and for root (who ignores permissions)
// its one file is made immutable. Undone when it goes out of scope or by release().
class Pin {
 public:
  Pin(const fs::path& dir, const std::string& file) {
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return;
    if (::geteuid() != 0) {
      held_ = ::fchmod(dir_fd_, 0555) == 0;
      return;
    }
#ifdef FS_IOC_SETFLAGS
    file_fd_ = ::openat(dir_fd_, file.c_str(), O_RDONLY | O_CLOEXEC);
    held_ = file_fd_ >= 0 && set_immutable(true);
#else
    (void)file;
#endif
  }
  ~Pin() {
    release();
    if (file_fd_ >= 0) ::close(file_fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }
  explicit operator bool() const { return held_; }

  void release() {
    if (!held_) return;
    held_ = false;
    if (file_fd_ >= 0) {
      set_immutable(false);
    } else {
      ::fchmod(dir_fd_, 0755);
    }
  }

 private:
  bool set_immutable(bool on) {
#ifdef FS_IOC_SETFLAGS
    int flags = 0;
    if (::ioctl(file_fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(file_fd_, FS_IOC_SETFLAGS, &flags) == 0;
#else
    (void)on;
    return false;
#endif
  }

  int dir_fd_ = -1;
  int file_fd_ = -1;
  bool held_ = false;
};

// Runs `step`, which must throw BuildError "cannot clear <out>: <reason>".
template <typename Step>
void expect_cannot_clear(Step step, const fs::path& out) {
  try {
    step();
    ADD_FAILURE() << "no error";
  } catch (const BuildError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("cannot clear " + path_to_utf8(out) + ": "))
        << e.what();
  }
}

TEST(AsidePrefix, IsAHiddenSiblingName) {
  EXPECT_EQ(aside_prefix("/site/dist"), ".dist.kelvane-old-");
  EXPECT_EQ(aside_prefix("/site/.preview"), ".preview.kelvane-old-");
}

TEST_F(OutputTreeTest, ReplacesTheEarlierTreeAndWhatInterruptedBuildsLeft) {
  fs::path out = tmp_ / "dist";
  write_file(out / "index.html", "old\n");
  write_file(out / "blog/old-post/index.html", "old post\n");
  // What interrupted builds left beside the output, and neighbours that only look alike.
  write_file(tmp_ / ".dist.kelvane-old-1/blog/p/index.html", "left\n");
  write_file(tmp_ / ".dist.kelvane-old-2", "left file\n");
  write_file(tmp_ / ".dist.kelvane-older", "keep\n");
  write_file(tmp_ / ".preview.kelvane-old-1/index.html", "keep\n");
  write_file(tmp_ / "dist.keep", "keep\n");
  {
    OutputTree tree(out);
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(names(out).empty());
    tree.write("index.html", "new home\n");
    tree.write(fs::path("blog") / "new-post" / "index.html", "new post\n");
  }
  wait_for_cleanup();
  EXPECT_EQ(names(tmp_), (std::set<std::string>{"dist", ".dist.kelvane-older",
                                                ".preview.kelvane-old-1", "dist.keep"}));
  EXPECT_EQ(names(out), (std::set<std::string>{"index.html", "blog"}));
  EXPECT_EQ(names(out / "blog"), std::set<std::string>{"new-post"});
  EXPECT_EQ(read_file(out / "index.html"), "new home\n");
  EXPECT_EQ(read_file(out / "blog/new-post/index.html"), "new post\n");
}

// The earlier tree is deleted after the build that replaced it. When that fails, the wait says
// so, and the next build deletes what is left before it touches the output; until it can, it
// fails and leaves the output as it was.
TEST_F(OutputTreeTest, AFailedDeletionIsReportedAndRetriedBeforeTheNextBuild) {
  fs::path out = tmp_ / "dist";
  write_file(out / "stuck/index.html", "old\n");
  Pin pin(out / "stuck", "index.html");
  if (!pin) GTEST_SKIP() << "cannot make a file undeletable here";
  {
    OutputTree tree(out);
    tree.write("index.html", "new\n");
  }
  expect_cannot_clear([] { wait_for_cleanup(); }, out);
  EXPECT_NO_THROW(wait_for_cleanup());  // said once

  expect_cannot_clear([&] { OutputTree again(out); }, out);
  EXPECT_EQ(names(out), std::set<std::string>{"index.html"});
  EXPECT_EQ(read_file(out / "index.html"), "new\n");
  EXPECT_EQ(read_file(tmp_ / ".dist.kelvane-old-1/stuck/index.html"), "old\n");

  pin.release();
  { OutputTree again(out); }
  wait_for_cleanup();
  EXPECT_EQ(names(tmp_), std::set<std::string>{"dist"});
  EXPECT_TRUE(names(out).empty());
}

TEST_F(OutputTreeTest, MakesAMissingOrNonDirectoryOutput) {
  struct {
    std::string name;
    fs::path out;
    bool file_there;
  } cases[] = {
      {"missing with missing parents", tmp_ / "a/b/out", false},
      {"a file where the output goes", tmp_ / "f/file-out", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file_there) write_file(c.out, "not a directory\n");
    {
      OutputTree tree(c.out);
      tree.write("index.html", "home\n");
    }
    wait_for_cleanup();
    EXPECT_EQ(names(c.out), std::set<std::string>{"index.html"});
    EXPECT_EQ(names(c.out.parent_path()), std::set<std::string>{path_to_utf8(c.out.filename())});
  }
}

TEST_F(OutputTreeTest, DeletingNeverFollowsALink) {
  fs::path outside = tmp_ / "outside";
  write_file(outside / "dir/keep.txt", "keep\n");
  write_file(outside / "file.txt", "keep\n");
  fs::path out = tmp_ / "site/dist";
  write_file(out / "index.html", "old\n");
  fs::create_directories(out / "page");
  fs::create_symlink(outside / "file.txt", out / "page/index.html");
  fs::create_directory_symlink(outside / "dir", out / "dir-link");
  fs::create_symlink(outside / "file.txt", out / "file-link");
  fs::create_directory_symlink(outside, tmp_ / "site/.dist.kelvane-old-1");
  { OutputTree tree(out); }
  wait_for_cleanup();
  EXPECT_EQ(names(tmp_ / "site"), std::set<std::string>{"dist"});
  EXPECT_EQ(read_file(outside / "dir/keep.txt"), "keep\n");
  EXPECT_EQ(read_file(outside / "file.txt"), "keep\n");
}

TEST_F(OutputTreeTest, RemoveTreeTakesEveryShape) {
  // Enough page folders that several threads share them out.
  std::vector<std::string> blog = {"index.html", "blog/index.html"};
  for (int i = 0; i < 100; ++i) blog.push_back("blog/p" + std::to_string(i) + "/index.html");
  struct {
    std::string name;
    std::vector<std::string> files;
  } cases[] = {
      {"page folders", {"a/index.html", "b/index.html", "index.html"}},
      {"a page folder holding more than its page", {"a/index.html", "a/extra/x.txt"}},
      {"an index.html that is a folder", {"a/index.html/inner.txt"}},
      {"empty folders", {}},
      {"deep nesting", {"a/b/c/d/e/f/g/index.html"}},
      {"a blog", blog},
  };
  // One thread; up to eight, each deletion that seems slow adding one (here every entry seems
  // slow, so the threads share nearly all of them).
  const DeleteThreads ways[] = {{1}, {8, 1e18, std::chrono::milliseconds(0)}};
  for (const DeleteThreads& threads : ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " on up to " + std::to_string(threads.max) + " threads");
      fs::path root = tmp_ / "tree";
      fs::create_directories(root / "empty");
      for (const std::string& f : c.files) write_file(root / f, "x");
      EXPECT_FALSE(remove_tree(root, threads));
      EXPECT_FALSE(fs::exists(root));
    }
  }
  write_file(tmp_ / "plain.txt", "x");
  EXPECT_FALSE(remove_tree(tmp_ / "plain.txt"));
  EXPECT_FALSE(fs::exists(tmp_ / "plain.txt"));
  EXPECT_FALSE(remove_tree(tmp_ / "missing"));
}

TEST_F(OutputTreeTest, WritesFromSeveralThreadsIntoSharedFolders) {
  fs::path out = tmp_ / "out";
  OutputTree tree(out);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 200; i += 4) {
        // Every thread makes folders that others make at the same moment.
        tree.write(fs::path("deep") / std::to_string(i % 3) / std::to_string(i) / "index.html",
                   std::to_string(i));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 200; ++i) {
    fs::path file = out / "deep" / std::to_string(i % 3) / std::to_string(i) / "index.html";
    EXPECT_EQ(read_file(file), std::to_string(i));
  }
  // A second write of the same file replaces its whole text.
  tree.write("index.html", "a longer first text");
  tree.write("index.html", "short");
  EXPECT_EQ(read_file(out / "index.html"), "short");
}

}  // namespace
}  // namespace kelvane::site
