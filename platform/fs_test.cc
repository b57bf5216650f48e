#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace kelvane {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("kelvane-fs-" + std::to_string(std::random_device{}()));
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
};

TEST_F(FsTest, TextReadsTakeCrLfAndCrAsLf) {
  write_file(dir_ / "a/b/t.txt", "one\r\ntwo\rthree\n");
  EXPECT_EQ(read_file(dir_ / "a/b/t.txt"), "one\r\ntwo\rthree\n");
  EXPECT_EQ(read_text_file(dir_ / "a/b/t.txt"), "one\ntwo\nthree\n");
  EXPECT_THROW(read_file(dir_ / "missing.txt"), std::runtime_error);
  EXPECT_THROW(read_file(dir_ / "a"), std::runtime_error);
}

TEST_F(FsTest, ReadsToTheEndPastShortReads) {
  // A pipe hands over what has been written so far: the first read comes back short long
  // before the end, as a file on a network share can.
  stdfs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "first ", 6), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(fd, "second", 6), 6);
    ::close(fd);
  });
  EXPECT_EQ(read_file(fifo), "first second");
  writer.join();
}

TEST_F(FsTest, NonAsciiNamesRoundTripThroughPaths) {
  for (std::string name : {"café-über.md", "東京-visa.md", "plain.md"}) {
    stdfs::path path = dir_ / path_from_utf8(name);
    EXPECT_EQ(path_to_utf8(path.filename()), name);
    write_file(path, "x");
    EXPECT_EQ(path_to_utf8(list_files(dir_, ".md").back().filename()), name) << name;
    stdfs::remove(path);
  }
}

TEST_F(FsTest, AtomicWriteReplacesWholeOrNotAtAll) {
  write_file(dir_ / "site.toml", "old");
  write_file_atomic(dir_ / "site.toml", "new");
  EXPECT_EQ(read_file(dir_ / "site.toml"), "new");
  EXPECT_FALSE(path_exists(dir_ / "site.toml.kelvane-tmp"));
  // A directory in the temporary file's place makes the write fail before the target is touched.
  stdfs::create_directory(dir_ / "site.toml.kelvane-tmp");
  EXPECT_THROW(write_file_atomic(dir_ / "site.toml", "newer"), std::runtime_error);
  EXPECT_EQ(read_file(dir_ / "site.toml"), "new");
  stdfs::remove(dir_ / "site.toml.kelvane-tmp");
  // A rename that fails (the target is a folder with files in it) removes the temporary file.
  write_file(dir_ / "posts" / "a.md", "a");
  EXPECT_THROW(write_file_atomic(dir_ / "posts", "x"), std::runtime_error);
  EXPECT_FALSE(path_exists(dir_ / "posts.kelvane-tmp"));
  EXPECT_EQ(read_file(dir_ / "posts" / "a.md"), "a");
  // A relative name replaces in the current directory.
  stdfs::path cwd = stdfs::current_path();
  stdfs::current_path(dir_);
  write_file_atomic("plain.txt", "p");
  stdfs::current_path(cwd);
  EXPECT_EQ(read_file(dir_ / "plain.txt"), "p");
}

TEST_F(FsTest, CopyKeepsModeAndModificationTime) {
  write_file(dir_ / "script.sh", "#!/bin/sh\n");
  stdfs::permissions(dir_ / "script.sh", stdfs::perms::owner_all | stdfs::perms::group_read);
  // Whole seconds: every file system keeps those exactly (NTFS counts 100 ns, HFS+ whole seconds).
  auto old_time = std::chrono::floor<std::chrono::seconds>(stdfs::file_time_type::clock::now() -
                                                           std::chrono::hours(48));
  stdfs::last_write_time(dir_ / "script.sh", old_time);
  copy_file_keep(dir_ / "script.sh", dir_ / "out" / "copy.sh");
  EXPECT_EQ(stdfs::status(dir_ / "out" / "copy.sh").permissions(),
            stdfs::perms::owner_all | stdfs::perms::group_read);
  EXPECT_EQ(stdfs::last_write_time(dir_ / "out" / "copy.sh"), old_time);
}

TEST_F(FsTest, ListsFilesInNameOrder) {
  for (const char* name : {"b.md", "a.md", "Z.md", "c.txt", "é.md"}) write_file(dir_ / name, "");
  stdfs::create_directory(dir_ / "d.md");
  std::vector<std::string> names;
  for (const auto& p : list_files(dir_, ".md")) names.push_back(path_to_utf8(p.filename()));
  EXPECT_EQ(names, (std::vector<std::string>{"Z.md", "a.md", "b.md", "é.md"}));
  EXPECT_TRUE(list_files(dir_ / "missing", ".md").empty());
}

TEST_F(FsTest, ResolvesLinksInTheExistingPart) {
  stdfs::create_directories(dir_ / "real");
  stdfs::create_directory_symlink(dir_ / "real", dir_ / "link");
  EXPECT_EQ(resolve_path(dir_ / "link" / "new" / "file.md"),
            stdfs::canonical(dir_) / "real" / "new" / "file.md");
}

}  // namespace
}  // namespace kelvane
