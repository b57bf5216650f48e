// Blog posts: listing, loading, saving (with renames) and deleting content/blog/<slug>.md.

#include <algorithm>
#include <system_error>

#include "platform/fs.h"
#include "website/build/site_content.h"
#include "website/kelvane/contentio.h"
#include "website/kelvane/editor.h"
#include "website/kelvane/editor_common.h"
#include "website/kelvane/validate.h"

namespace kelvane::editor {

namespace {

// Key order of the rendered front matter, as seen in saved files; "draft" comes last and is
// written only when true.
const std::vector<std::string> POST_KEYS = {"template", "title",   "description", "slug",
                                            "date",     "summary", "category",    "draft"};

// Used when a post's category is missing or blank.
const std::string_view DEFAULT_CATEGORY = "Insights";

// The project-relative path of the post file for any slug text.
std::string post_rel(std::string_view slug) {
  return std::string(BLOG_DIR) + "/" + contentio::slugify(slug) + ".md";
}

// Callers pass names that end in ".md": list_files filters on it and post_rel appends it.
std::string stem_of(const std::string& filename) {
  return filename.substr(0, filename.size() - 3);  // without ".md"
}

// A missing date gives empty text, which the listing sort places after every dated post.
std::string date_of(const Value& fm) {
  const Value* v = fm.find("date");
  return v ? site::date_text(*v) : std::string();
}

// Slug and title fall back to the file stem, so a post without front matter keys still lists under
// its file name.
Value listing_entry(const contentio::FrontMatterDocument& doc, const std::string& filename) {
  Value entry = Value::table();
  entry.set("slug", text_or(doc.fm, "slug", stem_of(filename)));
  entry.set("title", text_or(doc.fm, "title", stem_of(filename)));
  entry.set("date", date_of(doc.fm));
  entry.set("category", text_or(doc.fm, "category", DEFAULT_CATEGORY));
  entry.set("draft", flag_set(member(doc.fm, "draft")));
  entry.set("filename", filename);
  return entry;
}

}  // namespace

Value list_posts(const std::filesystem::path& root) {
  // must_exist makes a missing blog directory a ContentError and not an empty list.
  std::filesystem::path dir = contentio::safe_path(root, BLOG_DIR, /*must_exist=*/true);
  Value::Array posts;
  for (const std::filesystem::path& path : list_files(dir, ".md")) {
    std::string filename = path_to_utf8(path.filename());
    std::string rel = std::string(BLOG_DIR) + "/" + filename;
    // A post whose front matter does not parse aborts the whole listing.
    posts.push_back(
        listing_entry(contentio::parse_front_matter(contentio::read_text(path), rel), filename));
  }
  // Date texts compare character by character; an empty date sorts below every real one.
  std::stable_sort(posts.begin(), posts.end(), [](const Value& a, const Value& b) {
    // Descending text comparison works for YYYY-MM-DD dates. stable_sort keeps list_files order
    // for equal dates, which the tests expect to be file-name order.
    return a.at("date").as_string() > b.at("date").as_string();
  });
  Value result = Value::table();
  result.set("posts", std::move(posts));
  return result;
}

Value load_post(const std::filesystem::path& root, std::string_view slug) {
  // The slug is slugified first, so "RFE" finds rfe.md; the refusal message keeps the slug as
  // given.
  std::string rel = post_rel(slug);
  std::filesystem::path path = contentio::safe_path(root, rel);
  if (!path_exists(path)) throw ContentError("Post not found: " + std::string(slug));
  contentio::FrontMatterDocument doc =
      contentio::parse_front_matter(contentio::read_text(path), rel);
  std::string filename = path_to_utf8(path.filename());

  Value post = Value::table();
  post.set("slug", text_or(doc.fm, "slug", stem_of(filename)));
  post.set("title", text_or(doc.fm, "title"));
  post.set("summary", text_or(doc.fm, "summary"));
  post.set("category", text_or(doc.fm, "category", DEFAULT_CATEGORY));
  post.set("date", date_of(doc.fm));
  post.set("draft", flag_set(member(doc.fm, "draft")));
  post.set("body", doc.body);
  post.set("filename", filename);
  return post;
}

ChangedList save_post(const std::filesystem::path& root, const Value& post,
                      const Value& original_slug) {
  require_object(post, "post");
  // Only a non-empty text names a post to rename; any other value means a new post.

  std::string title = validate::require(member(post, "title"), "Title", validate::MAX_SHORT);
  validate::reject_markup(title, "Title");

  // A null or empty slug is allowed and falls back to the title, so "Visa Bulletin: May 2024"
  // saves as visa-bulletin-may-2024.
  const Value& given_slug = member(post, "slug");
  require_text_or_null(given_slug, "post slug");
  bool has_slug = given_slug.is_string() && !given_slug.as_string().empty();
  std::string slug = contentio::slugify(has_slug ? given_slug.as_string() : title);

  std::string summary = validate::require(member(post, "summary"), "Summary", validate::MAX_MEDIUM);
  validate::reject_markup(summary, "Summary");
  std::string category =
      validate::optional(member(post, "category"), "Category", validate::MAX_SHORT);
  if (category.empty()) category = DEFAULT_CATEGORY;
  std::string date = validate::valid_iso_date(member(post, "date"), "Publish date");
  bool draft = validate::as_bool(member(post, "draft"));
  std::string body = validate::sanitize_body(member(post, "body"), "Post body");
  // Checked after sanitizing, so markup-only text such as "<p>\n\n\n</p>" counts as empty.
  if (body.empty()) throw ContentError("Post body cannot be empty.");

  Value fm = Value::table();
  fm.set("template", "post");
  fm.set("title", title);
  fm.set("description", summary);
  fm.set("slug", slug);
  fm.set("date", date);
  fm.set("summary", summary);
  fm.set("category", category);
  if (draft) fm.set("draft", true);
  std::string text = contentio::render_front_matter(fm, body, POST_KEYS);
  // Parses the rendered text back before anything is written. Characters that pass field
  // validation but break the front matter, such as control characters, are refused here.
  assert_valid_front_matter(text, "post '" + slug + "'");

  std::string rel = post_rel(slug);
  std::filesystem::path path = contentio::safe_path(root, rel);
  std::string old_rel;
  std::filesystem::path old_path;
  // A rename happens only when the old slug differs after slugifying; "Visa Bulletin" onto
  // visa-bulletin rewrites in place.
  if (original_slug.is_string() && !original_slug.as_string().empty() &&
      contentio::slugify(original_slug.as_string()) != slug) {
    old_rel = post_rel(original_slug.as_string());
    old_path = contentio::safe_path(root, old_rel);
  }

  // A rename writes the new file before deleting the old one, so a failed write never leaves the
  // post without any file on disk. The list still names the deleted file first.
  contentio::atomic_write(path, text);
  ChangedList changed;
  // An old file already gone is neither deleted nor listed.
  if (!old_path.empty() && path_exists(old_path)) {
    std::error_code ec;
    // Skips the delete when both paths name the same file, which would remove the post just
    // written. A comparison error leaves equivalent false, so the old file is deleted.
    if (!std::filesystem::equivalent(old_path, path, ec)) delete_file(old_path);
    changed.push_back(old_rel);
  }
  changed.push_back(rel);
  return changed;
}

ChangedList delete_post(const std::filesystem::path& root, const Value& slug) {
  // Checked before slugifying, so a list or number throws ValueError and not "not found".
  if (!slug.is_string()) throw ValueError("slug must be text");
  std::string rel = post_rel(slug.as_string());
  std::filesystem::path path = contentio::safe_path(root, rel);
  if (!path_exists(path)) throw ContentError("Post not found: " + slug.as_string());
  delete_file(path);
  return {rel};
}

}  // namespace kelvane::editor
