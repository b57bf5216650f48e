// Builds of a private copy of the sample site into its preview and production trees.
#include "website/kelvane/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/fs.h"
#include "website/build/site_errors.h"
#include "website/build/site_output.h"

namespace kelvane::preview {
namespace {

namespace stdfs = std::filesystem;

TEST(BuildText, TrimsTheNotesAndAddsTheCountLine) {
  struct {
    std::string notes;
    int pages;
    std::string want;
  } cases[] = {
      {"", 12, "wrote 12 pages"},
      {"\n \n\t\n", 0, "wrote 0 pages"},
      {"  images: sips not found\n", 3, "images: sips not found\nwrote 3 pages"},
      {"\n\n  first\n    inner keeps its indent\n\n\n", 7,
       "first\n    inner keeps its indent\nwrote 7 pages"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_text(c.notes, c.pages), c.want) << "[" << c.notes << "]";
  }
}

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    for (;;) {
      tmp_ = stdfs::temp_directory_path() / ("kelvane-preview-" + std::to_string(rd()));
      if (stdfs::create_directory(tmp_)) break;
    }
    root_ = tmp_ / "website";
    stdfs::path sample = stdfs::path(KELVANE_SOURCE_ROOT) / "website";
    for (const char* dir : {"content", "data", "themes", "assets"}) {
      stdfs::create_directories(root_ / dir);
      stdfs::copy(sample / dir, root_ / dir, stdfs::copy_options::recursive);
    }
  }

  void TearDown() override {
    // A build's earlier output goes on being deleted after it returns; let that end first.
    EXPECT_NO_THROW(site::wait_for_cleanup());
    std::error_code ec;
    stdfs::remove_all(tmp_, ec);
  }

  stdfs::path tmp_;
  stdfs::path root_;
};

// The image step's note lands in the build text, not on the standard output, and each build
// writes only its own tree.
TEST_F(PreviewTest, BuildsIntoTheirOwnTreesWithNotesInTheText) {
  testing::internal::CaptureStdout();
  std::string text = build_preview(root_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(text.starts_with("images: ")) << text;
  size_t lf = text.find('\n');
  ASSERT_NE(lf, std::string::npos) << text;
  std::string count = text.substr(text.rfind('\n') + 1);
  EXPECT_TRUE(count.starts_with("wrote ") && count.ends_with(" pages")) << text;
  EXPECT_TRUE(stdfs::exists(root_ / ".preview/index.html"));
  EXPECT_FALSE(stdfs::exists(root_ / "dist"));

  stdfs::remove_all(root_ / ".preview");
  EXPECT_EQ(build_production(root_), text);
  EXPECT_TRUE(stdfs::exists(root_ / "dist/index.html"));
  EXPECT_FALSE(stdfs::exists(root_ / ".preview"));
  // A second build in the same process gives the same answer.
  EXPECT_EQ(build_preview(root_), text);
}

TEST_F(PreviewTest, FailuresReachTheCallerAsTheirOwnKinds) {
  EXPECT_EQ(build_preview(root_).empty(), false);
  stdfs::remove(root_ / "data/site.toml");
  EXPECT_THROW(build_preview(root_), site::BuildError);
  // The earlier preview is left as it was by a failure before the tree is cleared.
  EXPECT_TRUE(stdfs::exists(root_ / ".preview/index.html"));

  TearDown();
  SetUp();
  stdfs::remove_all(root_ / "themes");
  try {
    build_production(root_);
    ADD_FAILURE() << "no error";
  } catch (const FatalStop& e) {
    EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos) << e.what();
  }
  // Builds go on after a fatal stop.
  TearDown();
  SetUp();
  EXPECT_NO_THROW(build_preview(root_));
}

}  // namespace
}  // namespace kelvane::preview
