// Saves every surface of the sample website with the values its own load returns: each save must
// succeed, and loading again must give the same values.

#include <gtest/gtest.h>

#include <cctype>

#include "platform/json.h"
#include "website/build/site.h"
#include "website/build/site_output.h"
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
      // A missing sample file fails the test: skipping would hide a broken checkout.
      if (!std::filesystem::exists(sample / rel)) FAIL() << "sample site lacks " << rel;
    }
    std::filesystem::remove_all(root_);
    copy_tree(sample / "data", root_ / "data");
    copy_tree(sample / "content", root_ / "content");
  }
  void TearDown() override {
    // A build's earlier output goes on being deleted after it returns; let that end first.
    EXPECT_NO_THROW(site::wait_for_cleanup());
    EditorSiteTest::TearDown();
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

// Edits every surface with new values, then renders the result: what the editor writes must be
// something the generator accepts, and the edits must reach the pages.
TEST_F(EditorSampleSiteTest, EditedSiteRendersWithTheEdits) {
  std::filesystem::path sample = source_root() / "website";
  copy_tree(sample / "themes", root_ / "themes");
  copy_tree(sample / "assets" / "js", root_ / "assets" / "js");

  save_post(root_, parse_json(R"({"title": "Green cards & \"priority dates\"", "slug": "",
      "summary": "What the date means.", "category": "Guides", "date": "2031-01-05",
      "draft": false, "body": "## First\n\nA *short* note with <b>tags</b>."})"));
  std::string first_slug;
  Value listing = list_posts(root_);
  for (const Value& entry : listing.at("posts").as_array()) {
    if (!entry.at("draft").truthy() && entry.at("slug").as_string() != "green-cards-priority-dates") {
      first_slug = entry.at("slug").as_string();
      break;
    }
  }
  ASSERT_FALSE(first_slug.empty());
  Value renamed = load_post(root_, first_slug);
  renamed.erase("filename");
  renamed.set("slug", "renamed-post");
  save_post(root_, renamed, first_slug);

  Value home = load_homepage(root_);
  home.as_table()[0].second.set("hero_sub", "Calm advice & clear plans.");
  save_homepage(root_, home);
  save_practice_area(root_, parse_json(R"({"slug": "Citizenship & Naturalization", "title": "Citizenship & Naturalization",
      "blurb": "From green card to passport.", "tag": "Citizenship",
      "intro": "Becoming a citizen, step by step."})"));
  Value testimonials = load_testimonials(root_).at("testimonials");
  testimonials.push_back(parse_json(R"({"quote": "Clear & kind.", "cite": "A client",
      "source": "", "approved": false})"));
  save_testimonials(root_, testimonials);
  save_about(root_, parse_json(R"({"heading": "About the firm", "lede": "Who we are.",
      "body": "We help families."})"));
  save_contact(root_, parse_json(R"({"address_city": "Oakland", "body": "Call us."})"));
  save_settings(root_, parse_json(R"({"firm_name": "Vorlanek Law"})"));

  std::filesystem::path out = tmp_ / "dist";
  int pages = site::build(root_, out);
  EXPECT_GT(pages, 0);
  auto page = [&](const char* rel) { return read_file(out / rel); };
  EXPECT_NE(page("blog/green-cards-priority-dates/index.html").find("<em>short</em> note with tags"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(out / "blog/renamed-post/index.html"));
  EXPECT_FALSE(std::filesystem::exists(out / ("blog/" + first_slug + "/index.html")));
  EXPECT_TRUE(std::filesystem::exists(out / "practice/citizenship-naturalization/index.html"));
  EXPECT_NE(page("index.html").find("Calm advice &amp; clear plans."), std::string::npos);
  EXPECT_NE(page("index.html").find("Clear &amp; kind."), std::string::npos);
  EXPECT_NE(page("index.html").find("Vorlanek Law"), std::string::npos);
  EXPECT_NE(page("contact/index.html").find("Oakland"), std::string::npos);
  EXPECT_NE(page("about/index.html").find("About the firm"), std::string::npos);
}

// The page text outside the scheduler panel, which the theme keeps as inert script text so that
// the booking provider is reached only when a visitor asks for the scheduler.
std::string outside_inert_panel(std::string page) {
  const std::string open = "<script type=\"text/html\" data-booking-panel>";
  size_t at = page.find(open);
  if (at == std::string::npos) return page;
  size_t end = page.find("</script>", at);
  return page.erase(at, end == std::string::npos ? std::string::npos : end + 9 - at);
}

// Renders the sample as it ships and reads every page as a visitor's browser would load it: each
// placeholder of the theme has its value in the data, and nothing on a page is fetched from
// another site while it is read (the privacy policy promises this).
TEST_F(EditorSampleSiteTest, SamplePagesFillEveryPlaceholderAndFetchOnlyFromTheSite) {
  std::filesystem::path sample = source_root() / "website";
  copy_tree(sample / "themes", root_ / "themes");
  copy_tree(sample / "assets" / "js", root_ / "assets" / "js");
  std::filesystem::path out = tmp_ / "dist";
  ASSERT_GT(site::build(root_, out), 0);

  int pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (entry.path().extension() != ".html") continue;
    ++pages;
    std::string rel = path_to_utf8(std::filesystem::relative(entry.path(), out));
    std::string page = read_file(entry.path());
    for (size_t at = page.find('$'); at != std::string::npos; at = page.find('$', at + 1)) {
      char next = at + 1 < page.size() ? page[at + 1] : ' ';
      if (std::isalpha(static_cast<unsigned char>(next)) || next == '_' || next == '{') {
        ADD_FAILURE() << rel << ": unfilled placeholder " << page.substr(at, 24);
      }
    }
    std::string live = outside_inert_panel(page);
    EXPECT_EQ(live.find("<iframe"), std::string::npos) << rel;
    for (std::string_view attr : {" src=\"", "rel=\"stylesheet\" href=\""}) {
      for (size_t at = live.find(attr); at != std::string::npos; at = live.find(attr, at + 1)) {
        std::string value = live.substr(at + attr.size(), 40);
        EXPECT_TRUE(value.rfind("/", 0) == 0 && value.rfind("//", 0) != 0) << rel << ": " << value;
      }
    }
  }
  EXPECT_GT(pages, 10);
  std::string contact = read_file(out / "contact/index.html");
  EXPECT_NE(contact.find("data-booking-panel>"), std::string::npos);
  EXPECT_NE(contact.find("<iframe"), std::string::npos) << "the scheduler panel reaches the page";
}

}  // namespace
}  // namespace kelvane::editor
