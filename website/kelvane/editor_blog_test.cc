/*
 * Tests the blog surfaces against the fixture site of EditorSiteTest, whose starting files, as the
 * expectations show, include rfe.md and visa-bulletin.md. Each test drives list_posts, load_post,
 * save_post or delete_post, then inspects files through the fixture helpers. Refusals are checked
 * with expect_refusal, wrong member kinds with expect_value_error, and other failures with
 * expect_unexpected. Several tests snapshot files() before a call to prove that a failing save or
 * delete changed nothing. reset() restores the starting site between table cases.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/json.h"
#include "website/kelvane/editor.h"
#include "website/kelvane/editor_test_support.h"

namespace kelvane::editor {
namespace {

using EditorBlogTest = EditorSiteTest;

// The date's surrounding spaces test trimming; the saved files show "2024-05-01". An empty slug
// makes the title supply the file name.
Value post_request(std::string_view title, std::string_view slug = "") {
  Value post =
      json(R"({"summary": "Dates moved.", "date": " 2024-05-01 ", "body": "Body line.\n"})");
  post.set("title", title);
  post.set("slug", slug);
  return post;
}

// Expected order: rfe (2024-06-10) first, then both 2024-05-01 posts in file-name order, then the
// hidden file (2023), then the undated post. The temporary file is skipped because it does not end
// in ".md".
TEST_F(EditorBlogTest, ListsNewestFirstThenByNameWithUndatedLast) {
  write("content/blog/a-undated.md", "+++\ntitle = \"Undated\"\n+++\n\nx\n");
  write("content/blog/b-same.md", "+++\ntitle = \"Same\"\ndate = \"2024-05-01\"\n+++\n\nx\n");
  write("content/blog/.hidden.md", "+++\ntitle = \"Hidden\"\ndate = \"2023-01-01\"\n+++\n\nx\n");
  write("content/blog/notes.md.kelvane-tmp", "+++\ntitle = \"Tmp\"\n+++\n");

  Value posts = list_posts(root_).at("posts");
  std::vector<std::string> order;
  for (const Value& p : posts.as_array()) order.push_back(p.at("filename").as_string());
  EXPECT_EQ(order, (std::vector<std::string>{"rfe.md", "b-same.md", "visa-bulletin.md",
                                             ".hidden.md", "a-undated.md"}));

  // A TOML date lists as YYYY-MM-DD; a missing category is "Insights"; draft is a boolean.
  EXPECT_EQ(posts.as_array()[2], json(R"({"slug": "visa-bulletin", "title":
      "Reading the Visa Bulletin", "date": "2024-05-01", "category": "Guides", "draft": false,
      "filename": "visa-bulletin.md"})"));
  EXPECT_EQ(posts.as_array()[0].at("category").as_string(), "Insights");
  EXPECT_TRUE(posts.as_array()[0].at("draft").as_bool());
  EXPECT_EQ(posts.as_array()[4].at("slug").as_string(), "a-undated");
}

TEST_F(EditorBlogTest, ManyPostsOnOneDateListInFileNameOrder) {
  // More posts on one date than an unstable sort keeps in order by chance; slugs run backwards so
  // only the file names give the expected order.
  const int n = 24;
  std::vector<std::string> want;
  for (int i = 0; i < n; ++i) {
    char name[32];
    // Zero padding makes file-name order match the numeric order in want.
    std::snprintf(name, sizeof name, "same-%02d.md", i);
    write(std::string("content/blog/") + name,
          "+++\ntitle = \"Same\"\nslug = \"s" + std::to_string(n - i) +
              "\"\ndate = \"2025-01-01\"\n+++\n\nx\n");
    want.push_back(name);
  }
  // These dated posts come after the 2025 posts and before nothing else.
  want.push_back("rfe.md");
  want.push_back("visa-bulletin.md");
  Value posts = list_posts(root_).at("posts");
  std::vector<std::string> order;
  for (const Value& p : posts.as_array()) order.push_back(p.at("filename").as_string());
  EXPECT_EQ(order, want);
}

TEST_F(EditorBlogTest, ListWithoutBlogDirectoryIsRefused) {
  std::filesystem::remove_all(root_ / "content/blog");
  expect_refusal([&] { list_posts(root_); }, "File not found: content/blog", "list");
}

// Lookup slugifies "RFE"; the refusal message repeats the slug unchanged.
TEST_F(EditorBlogTest, LoadsPostBySlugifiedSlug) {
  EXPECT_EQ(load_post(root_, "RFE"), json(R"({"slug": "rfe", "title": "Answering an RFE",
      "summary": "What to send.", "category": "Insights", "date": "2024-06-10", "draft": true,
      "body": "Send everything.", "filename": "rfe.md"})"));
  expect_refusal([&] { load_post(root_, "No Such Post"); }, "Post not found: No Such Post", "load");
}

// The new file carries the trimmed date and the default category, and it has no draft key.
TEST_F(EditorBlogTest, SavesNewPostUnderSlugDerivedFromTitle) {
  ChangedList changed = save_post(root_, post_request("Visa Bulletin: May 2024"));
  EXPECT_EQ(changed, ChangedList{"content/blog/visa-bulletin-may-2024.md"});
  EXPECT_EQ(read("content/blog/visa-bulletin-may-2024.md"),
            "+++\n"
            "template = \"post\"\n"
            "title = \"Visa Bulletin: May 2024\"\n"
            "description = \"Dates moved.\"\n"
            "slug = \"visa-bulletin-may-2024\"\n"
            "date = \"2024-05-01\"\n"
            "summary = \"Dates moved.\"\n"
            "category = \"Insights\"\n"
            "+++\n"
            "\n"
            "Body line.\n");
}

// Any true-like draft value such as "yes" writes draft = true, and the explicit slug is slugified.
TEST_F(EditorBlogTest, SavesDraftWithExplicitSlugAndDropsOldKeys) {
  Value post = post_request("Answering an RFE", "Hello World");
  post.set("draft", "yes");
  post.set("category", "Guides");
  ASSERT_EQ(save_post(root_, post), ChangedList{"content/blog/hello-world.md"});
  EXPECT_EQ(read("content/blog/hello-world.md"),
            "+++\ntemplate = \"post\"\ntitle = \"Answering an RFE\"\n"
            "description = \"Dates moved.\"\nslug = \"hello-world\"\ndate = \"2024-05-01\"\n"
            "summary = \"Dates moved.\"\ncategory = \"Guides\"\ndraft = true\n+++\n\nBody line.\n");
}

// Cases: the same slug after slugifying rewrites in place; a different slug deletes
// visa-bulletin.md and lists it first; a missing original leaves only the new path listed.
TEST_F(EditorBlogTest, RenamesAndRewrites) {
  struct {
    const char* original;
    const char* slug;
    ChangedList want;
    bool bulletin_left;
  } cases[] = {
      // Same slug after slugify: rewritten in place.
      {"Visa Bulletin", "visa-bulletin", {"content/blog/visa-bulletin.md"}, true},
      {"visa-bulletin",
       "bulletin-2024",
       {"content/blog/visa-bulletin.md", "content/blog/bulletin-2024.md"},
       false},
      // The old file is gone already: only the new one is listed.
      {"deleted-before", "bulletin-2024", {"content/blog/bulletin-2024.md"}, true},
  };
  for (const auto& c : cases) {
    reset();
    ChangedList changed = save_post(root_, post_request("Bulletin", c.slug), Value(c.original));
    EXPECT_EQ(changed, c.want) << c.original;
    EXPECT_EQ(exists("content/blog/visa-bulletin.md"), c.bulletin_left) << c.original;
    EXPECT_TRUE(exists("content/blog/" + std::string(c.slug) + ".md")) << c.original;
  }
}

// A directory at the new path makes the write fail before the old file would be deleted, so the
// old post keeps its text.
TEST_F(EditorBlogTest, FailedRenameWriteKeepsOldPost) {
  std::string old_post = read("content/blog/visa-bulletin.md");
  // A directory where the new file should go makes the write fail.
  std::filesystem::create_directories(root_ / "content/blog/bulletin.md");
  expect_unexpected([&] { save_post(root_, post_request("Bulletin"), "visa-bulletin"); },
                    "blocked target");
  EXPECT_EQ(read("content/blog/visa-bulletin.md"), old_post);
}

// Each case passes visa-bulletin as the original slug, so an unchanged files() also shows that no
// refused save deleted the old post. The limits are 300 for title and category, 1200 for summary,
// 10 for the date and 60000 for the body.
TEST_F(EditorBlogTest, RefusedSavesWriteNothing) {
  struct {
    const char* field;
    Value value;
    const char* want;
  } cases[] = {
      {"title", nullptr, "Title is required."},
      {"title", "   ", "Title is required."},
      {"title", letters(301), "Title is too long (max 300 characters)."},
      {"title", "<b>Hi</b>", "Title cannot contain HTML or markup."},
      {"summary", "", "Summary is required."},
      {"summary", letters(1201), "Summary is too long (max 1200 characters)."},
      {"summary", "a <i>b</i>", "Summary cannot contain HTML or markup."},
      {"category", letters(301), "Category is too long (max 300 characters)."},
      {"date", nullptr, "Publish date is required."},
      {"date", "2024-05-01T10:00", "Publish date is too long (max 10 characters)."},
      {"date", "2024-13-01", "Publish date must be a real date in YYYY-MM-DD form."},
      {"body", letters(60001), "Post body is too long (max 60000 characters)."},
      {"body", "<p>\n\n\n</p>", "Post body cannot be empty."},
      // A control character survives validation but not the parse-back of the rendered file.
      {"title", "Bell\x01", "Could not save post 'bell': front matter is malformed."},
  };
  auto before = files();
  for (const auto& c : cases) {
    Value post = post_request("Title");
    post.set(c.field, c.value);
    expect_refusal([&] { save_post(root_, post, "visa-bulletin"); }, c.want, c.field);
    EXPECT_EQ(files(), before) << c.want;
  }
}

// Wrong kinds are ValueError, checked before any write.
TEST_F(EditorBlogTest, MalformedRequestsFailBeforeWriting) {
  Value list_slug = post_request("Title");
  list_slug.set("slug", json(R"(["a"])"));
  struct {
    const char* name;
    Value post;
    Value original_slug;
  } cases[] = {
      {"null post", nullptr, nullptr},
      {"list post", json("[]"), nullptr},
      {"list slug", list_slug, nullptr},
  };
  auto before = files();
  for (const auto& c : cases) {
    expect_value_error([&] { save_post(root_, c.post, c.original_slug); }, c.name);
    EXPECT_EQ(files(), before) << c.name;
  }
}

// Each non-text original slug writes only title.md, and every other file stays the same.
TEST_F(EditorBlogTest, NonTextOriginalSlugMeansNewPost) {
  struct {
    const char* name;
    Value original_slug;
  } cases[] = {
      {"number", 7},
      {"true", true},
      {"list", json(R"(["visa-bulletin"])")},
      {"object", json(R"({"slug": "visa-bulletin"})")},
  };
  for (const auto& c : cases) {
    reset();
    auto before = files();
    EXPECT_EQ(save_post(root_, post_request("Title"), c.original_slug),
              ChangedList{"content/blog/title.md"})
        << c.name;
    auto after = files();
    after.erase("content/blog/title.md");
    EXPECT_EQ(after, before) << c.name;
  }
}

// A 20-digit number exceeds 64-bit integers; the title keeps every digit, and so does the slug
// derived from it.
TEST_F(EditorBlogTest, WholeNumberTitleBeyond64BitsKeepsItsDigits) {
  Value post = post_request("");
  post.set("title", json("12345678901234567890"));
  EXPECT_EQ(save_post(root_, post), ChangedList{"content/blog/12345678901234567890.md"});
  EXPECT_EQ(load_post(root_, "12345678901234567890").at("title").as_string(),
            "12345678901234567890");
}

// The slug is slugified for deletion. A second delete is refused, and a list slug throws
// ValueError; neither changes any file.
TEST_F(EditorBlogTest, DeletesPost) {
  EXPECT_EQ(delete_post(root_, "RFE"), ChangedList{"content/blog/rfe.md"});
  EXPECT_FALSE(exists("content/blog/rfe.md"));

  auto before = files();
  expect_refusal([&] { delete_post(root_, "rfe"); }, "Post not found: rfe", "again");
  expect_value_error([&] { delete_post(root_, json(R"(["visa-bulletin"])")); }, "list slug");
  EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace kelvane::editor
