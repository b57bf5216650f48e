// Saves every surface of the sample website with the values its own load returns: each save must
// succeed, and loading again must give the same values.

#include <gtest/gtest.h>

#include "website/kelvane/editor.h"
#include "website/kelvane/editor_test_support.h"

namespace kelvane::editor {
namespace {

class EditorSampleSiteTest : public EditorSiteTest {
 protected:
  void SetUp() override {
    EditorSiteTest::SetUp();
    std::filesystem::path sample = source_root() / "website";
    for (const char* rel : {"data/site.toml", "data/practice_areas.toml", "data/testimonials.toml",
                            "data/trust_bar.toml", "content/home.md", "content/about.md",
                            "content/contact.md", "content/blog"}) {
      if (!std::filesystem::exists(sample / rel)) GTEST_SKIP() << "sample site lacks " << rel;
    }
    std::filesystem::remove_all(root_);
    copy_tree(sample / "data", root_ / "data");
    copy_tree(sample / "content", root_ / "content");
  }
};

// The request members of a form record: the record without the listed load-only fields.
Value without(Value record, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) record.erase(key);
  return record;
}

TEST_F(EditorSampleSiteTest, EverySurfaceSavesItsOwnLoadedValues) {
  Value posts = list_posts(root_).at("posts");
  ASSERT_GT(posts.size(), 0u);
  for (const Value& entry : posts.as_array()) {
    std::string slug = entry.at("slug").as_string();
    Value post = load_post(root_, slug);
    EXPECT_EQ(save_post(root_, without(post, {"filename"}), slug),
              ChangedList{"content/blog/" + post.at("filename").as_string()})
        << slug;
    EXPECT_EQ(load_post(root_, slug), post) << slug;
  }

  Value home = load_homepage(root_);
  EXPECT_EQ(save_homepage(root_, home),
            (ChangedList{"content/home.md", "data/trust_bar.toml", "data/site.toml"}));
  EXPECT_EQ(load_homepage(root_), home);

  Value practice = load_practice(root_);
  for (const Value& area : practice.at("areas").as_array()) {
    std::string slug = area.at("slug").as_string();
    EXPECT_EQ(save_practice_area(root_, without(area, {"has_detail"}), slug),
              (ChangedList{"data/practice_areas.toml", "content/practice/" + slug + ".md"}))
        << slug;
  }
  EXPECT_EQ(load_practice(root_), practice);

  Value testimonials = load_testimonials(root_);
  EXPECT_EQ(save_testimonials(root_, testimonials.at("testimonials")),
            ChangedList{"data/testimonials.toml"});
  EXPECT_EQ(load_testimonials(root_), testimonials);

  Value about = load_about(root_);
  EXPECT_EQ(save_about(root_, about), ChangedList{"content/about.md"});
  EXPECT_EQ(load_about(root_), about);

  Value contact = load_contact(root_);
  EXPECT_EQ(save_contact(root_, contact), (ChangedList{"data/site.toml", "content/contact.md"}));
  EXPECT_EQ(load_contact(root_), contact);

  Value settings = load_settings(root_);
  EXPECT_EQ(save_settings(root_, settings), ChangedList{"data/site.toml"});
  EXPECT_EQ(load_settings(root_), settings);
}

}  // namespace
}  // namespace kelvane::editor
