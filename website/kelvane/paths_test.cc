/*
 * Tests root discovery and path derivation, each test in a fresh temporary directory that is
 * removed afterwards. The files and links the search reacts to are built first, and then the
 * returned Paths fields are compared against paths under that directory. The tests cover the
 * nearest root winning, a marker that is a directory or a link, an executable reached through a
 * link, the fallback to the working directory, the failure message and source-tree runs.
 */
#include "website/kelvane/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/fs.h"

namespace kelvane::paths {
namespace {

namespace stdfs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    for (;;) {
      tmp_ = stdfs::temp_directory_path() / ("kelvane-paths-" + std::to_string(rd()));
      // create_directory returns false when the name already exists, so the loop draws another
      // random name until a new directory is made.
      if (stdfs::create_directory(tmp_)) break;
    }
    // Canonical form makes the expected paths compare equal to the link-resolved paths that
    // packaged_paths returns, even when the temporary directory itself lies behind a link.
    tmp_ = stdfs::canonical(tmp_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing when removal fails.
    stdfs::remove_all(tmp_, ec);
  }
  // Makes the file (and its folders) and returns its path.
  stdfs::path touch(const std::string& rel) {
    stdfs::path p = tmp_ / rel;
    write_file(p, "x");
    return p;
  }

  stdfs::path tmp_;
};

TEST_F(PathsTest, PackagedRunFindsTheRootUpwardFromTheExecutable) {
  struct Case {
    std::vector<std::string> files;  // made before the search
    std::string exe;                 // where the executable lies
    std::string want;                // the root, relative to tmp ("" for none from the exe)
  } cases[] = {
      // The folder holding the executable is itself the root.
      {{"site/data/site.toml"}, "site/Tolvenor", "site"},
      {{"site/data/site.toml"}, "site/tools/Tolvenor/Tolvenor", "site"},
      // The nearest root wins.
      {{"outer/data/site.toml", "outer/inner/data/site.toml"}, "outer/inner/app/Tolvenor",
       "outer/inner"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own subdirectory, so one case's markers sit outside the ancestors of
    // another case's executable.
    std::string base = "case" + std::to_string(n++) + "/";
    for (const auto& f : c.files) touch(base + f);
    stdfs::path exe = touch(base + c.exe);
    // The working directory is tmp_, which holds no marker, so only the search from the executable
    // can succeed.
    Paths p = packaged_paths(exe, tmp_);
    EXPECT_EQ(p.website, tmp_ / (base + c.want)) << c.exe;
    EXPECT_EQ(p.kelvane, exe.parent_path()) << c.exe;
    EXPECT_EQ(p.ui_dir, exe.parent_path() / "ui") << c.exe;
    EXPECT_EQ(p.build, tmp_ / (base + c.want) / "build") << c.exe;
  }
}

TEST_F(PathsTest, ADirectoryNamedSiteTomlIsNoMarker) {
  touch("site/data/site.toml");
  // A directory stands where a marker would be, so the search passes over site/inner and stops at
  // site.
  stdfs::create_directories(tmp_ / "site/inner/data/site.toml");
  stdfs::path exe = touch("site/inner/app/Tolvenor");
  EXPECT_EQ(packaged_paths(exe, tmp_).website, tmp_ / "site");
  EXPECT_FALSE(is_project_root(tmp_ / "site/inner"));
}

TEST_F(PathsTest, AMarkerThatIsALinkToAFileCounts) {
  touch("real/site.toml");
  stdfs::create_directories(tmp_ / "site/data");
  stdfs::create_symlink(tmp_ / "real/site.toml", tmp_ / "site/data/site.toml");
  EXPECT_TRUE(is_project_root(tmp_ / "site"));
}

TEST_F(PathsTest, AnExecutableStartedThroughALinkSearchesFromItsRealPlace) {
  touch("site/data/site.toml");
  stdfs::path exe = touch("site/Tolvenor/Tolvenor");
  stdfs::create_directories(tmp_ / "elsewhere");
  stdfs::create_symlink(exe, tmp_ / "elsewhere/Tolvenor");
  // Neither elsewhere nor its ancestors hold a marker, so finding site proves that the search
  // started from the link's target.
  Paths p = packaged_paths(tmp_ / "elsewhere/Tolvenor", tmp_ / "elsewhere");
  EXPECT_EQ(p.website, tmp_ / "site");
  EXPECT_EQ(p.kelvane, tmp_ / "site/Tolvenor");
}

TEST_F(PathsTest, OutsideAnyProjectTheWorkingDirectoryIsSearched) {
  touch("site/data/site.toml");
  stdfs::path exe = touch("apps/Tolvenor/Tolvenor");
  stdfs::create_directories(tmp_ / "site/content/blog");
  // The climb from apps/Tolvenor reaches no marker, so the working-directory search up from blog,
  // then content, finds site.
  EXPECT_EQ(packaged_paths(exe, tmp_ / "site/content/blog").website, tmp_ / "site");
}

TEST_F(PathsTest, NoRootAnywhereGivesTheThreeLineMessage) {
  stdfs::path exe = touch("apps/Tolvenor/Tolvenor");
  try {
    packaged_paths(exe, tmp_);
    // Reached only when nothing was thrown; FAIL ends the test there.
    FAIL() << "no root should be found";
  } catch (const StartupError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not find the website project (no data/site.toml above\n  " +
                  path_to_utf8(exe) +
                  "\nPlace the Tolvenor app inside the website/ project \xE2\x80\x94 see "
                  "kelvane/README.md 'Standalone app'.");
  }
}

TEST_F(PathsTest, SourceTreeRunIsTheParentOfKelvaneWithoutAMarkerCheck) {
  stdfs::create_directories(tmp_ / "proj/kelvane");
  // proj has no data/site.toml, and it is reached only through the link, so the result shows both
  // link resolution and the absence of a marker check.
  stdfs::create_symlink(tmp_ / "proj", tmp_ / "link");
  Paths p = source_tree_paths(tmp_ / "link/kelvane");
  EXPECT_EQ(p.website, tmp_ / "proj");
  EXPECT_EQ(p.kelvane, tmp_ / "proj/kelvane");
  EXPECT_EQ(p.ui_dir, tmp_ / "proj/kelvane/ui");
}

}  // namespace
}  // namespace kelvane::paths
