// The practice-area surface: cards in data/practice_areas.toml and their detail pages
// content/practice/<slug>.md.

#include "platform/fs.h"
#include "website/kelvane/contentio.h"
#include "website/kelvane/editor.h"
#include "website/kelvane/editor_common.h"
#include "website/kelvane/validate.h"

namespace kelvane::editor {

namespace {

// Key order for each [[area]] row. The practice tests show that a card's keys outside this list,
// such as color, are still written after these.
const std::vector<std::string> AREA_KEYS = {"slug", "title",   "tag", "blurb",
                                            "icon", "feature", "cta"};

// Front matter key order for detail pages. It is used both for new pages and when an existing page
// is re-rendered.
const std::vector<std::string> PRACTICE_FM_ORDER = {"template",  "title", "description", "slug",
                                                    "area_slug", "tag",   "heading",     "lede"};

// The empty last entry gives the blank line between the header comments and the first row.
const std::vector<std::string_view> PRACTICE_HEADER = {
    "# Practice-area cards (homepage grid + /practice/ index). `slug` maps to",
    "# content/practice/<slug>.md for the detail page. Maintained by Kelvane.",
    "",
};

// Checked on the raw text before slugify, so the limit applies to what was typed.
constexpr size_t MAX_PRACTICE_SLUG = 120;

// Callers pass the result through contentio::safe_path, and the practice tests show it refuses a
// slug containing '..'.
std::string detail_rel(std::string_view slug) {
  return std::string(PRACTICE_DIR) + "/" + std::string(slug) + ".md";
}

// A card whose slug is missing or not text matches nothing.
bool slug_is(const Value& card, std::string_view slug) {
  const Value& v = member(card, "slug");
  return v.is_string() && v.as_string() == slug;
}

// The card file text after re-checking it parses.
std::string render_cards(const Value::Array& cards) {
  // assert_valid_toml throws before the caller writes anything. Text that would not parse back
  // therefore leaves the card file as it was.
  std::string text = render_rows_file(PRACTICE_HEADER, "area", cards, AREA_KEYS);
  assert_valid_toml(text, "practice areas");
  return text;
}

struct AreaInput {
  std::string slug;
  std::string title;
  std::string blurb;
  std::string tag;
  std::string intro;
};

// Fields are checked in the order slug, title, blurb, tag, intro, which decides the message when
// several fields are bad. The slug is slugified after its length check, so "Work Visas" becomes
// "work-visas" and "!!!" becomes "post". The intro is cleaned, so "Intro
// <b>text</b>.\n\n\n\nMore." becomes "Intro text.\n\nMore.".
AreaInput validate_area(const Value& area) {
  AreaInput in;
  in.slug = contentio::slugify(
      validate::require(member(area, "slug"), "Practice slug", MAX_PRACTICE_SLUG));
  in.title = validate::require(member(area, "title"), "Practice title", validate::MAX_SHORT);
  validate::reject_markup(in.title, "Practice title");
  in.blurb = validate::require(member(area, "blurb"), "Card blurb", validate::MAX_MEDIUM);
  validate::reject_markup(in.blurb, "Card blurb");
  in.tag = validate::optional(member(area, "tag"), "Tag", validate::MAX_SHORT);
  in.intro = validate::sanitize_body(member(area, "intro"), "Practice page intro");
  return in;
}

// The detail page text: an existing page keeps its front matter and takes the intro as body when
// one is given; a new page is built from the card.
std::string render_detail(const std::filesystem::path& path, const std::string& rel,
                          const AreaInput& in) {
  // An existing page keeps every front matter key, so card edits to title or blurb do not reach
  // it. Only the body can change.
  if (path_exists(path)) {
    contentio::FrontMatterDocument doc =
        contentio::parse_front_matter(contentio::read_text(path), rel);
    return contentio::render_front_matter(doc.fm, in.intro.empty() ? doc.body : in.intro,
                                          PRACTICE_FM_ORDER);
  }
  Value fm = Value::table();
  fm.set("template", "practice");
  fm.set("title", in.title);
  fm.set("description", in.blurb);
  fm.set("slug", in.slug);
  fm.set("area_slug", in.slug);
  // A new page falls back to "Practice Area" when no tag is given.
  fm.set("tag", in.tag.empty() ? std::string("Practice Area") : in.tag);
  fm.set("heading", in.title);
  fm.set("lede", in.blurb);
  // Without an intro, the blurb also serves as the page body.
  return contentio::render_front_matter(fm, in.intro.empty() ? in.blurb : in.intro,
                                        PRACTICE_FM_ORDER);
}

}  // namespace

Value load_practice(const std::filesystem::path& root) {
  Value cards = load_toml(root, PRACTICE_TOML);
  Value::Array areas;
  for (const Value& card : table_rows(cards, "area")) {
    std::string slug = text_or(card, "slug");
    std::string rel = detail_rel(slug);
    std::filesystem::path path = contentio::safe_path(root, rel);
    // Each card's detail path goes through safe_path, so one card with '..' in its slug makes the
    // whole load throw. has_detail reports whether the page file exists, and intro is that page's
    // body or empty.
    bool has_detail = path_exists(path);
    std::string intro;
    if (has_detail) intro = contentio::parse_front_matter(contentio::read_text(path), rel).body;

    Value area = Value::table();
    area.set("slug", slug);
    area.set("title", text_or(card, "title"));
    area.set("blurb", text_or(card, "blurb"));
    area.set("tag", text_or(card, "tag"));
    area.set("intro", intro);
    area.set("has_detail", has_detail);
    areas.push_back(std::move(area));
  }
  Value result = Value::table();
  result.set("areas", std::move(areas));
  return result;
}

ChangedList save_practice_area(const std::filesystem::path& root, const Value& area,
                               const Value& original_slug) {
  // require_object runs first, so a mistyped request fails with a ValueError. The card file is
  // loaded before the field checks, so a missing file is reported before any field error.
  require_object(area, "area");
  Value::Array cards = table_rows(load_toml(root, PRACTICE_TOML), "area");
  AreaInput in = validate_area(area);

  // Only a non-empty text names a card to rename; any other value means no original slug.
  bool renaming = original_slug.is_string() && !original_slug.as_string().empty();
  // When renaming, the card is found by its old slug; otherwise it is found by the new one, so
  // saving under an existing slug edits that card.
  std::string wanted = renaming ? original_slug.as_string() : in.slug;
  Value* target = nullptr;
  for (Value& card : cards) {
    if (slug_is(card, wanted)) {
      target = &card;
      break;
    }
  }
  // With no match, a new card with the default icon is appended. When the original slug names no
  // card, the new card can share its slug with one already in the file.
  if (!target) {
    Value card = Value::table();
    card.set("slug", in.slug);
    card.set("icon", "shield");
    cards.push_back(std::move(card));
    // The pointer is taken only after push_back, because push_back may move the elements.
    target = &cards.back();
  }
  // Only these keys change, so icon, feature, cta and any others stay. An empty tag leaves the
  // card's tag as it was.
  target->set("slug", in.slug);
  target->set("title", in.title);
  target->set("blurb", in.blurb);
  if (!in.tag.empty()) target->set("tag", in.tag);

  // The page follows the new slug, and the page under an old slug is left in place.
  std::string rel = detail_rel(in.slug);
  std::filesystem::path page_path = contentio::safe_path(root, rel);
  ChangedList changed;
  // The card file is written before the page is read and rendered. A failure in the page step
  // therefore leaves the card file changed.
  write_project_file(root, PRACTICE_TOML, render_cards(cards), changed);

  std::string page = render_detail(page_path, rel, in);
  // The page is re-checked and written whole. It is listed as changed even when its text is the
  // same.
  assert_valid_front_matter(page, "practice '" + in.slug + "'");
  contentio::atomic_write(page_path, page);
  changed.push_back(rel);
  return changed;
}

ChangedList delete_practice_area(const std::filesystem::path& root, const Value& slug) {
  // slugify lets "Family" match "family" and turns "" into "post".
  if (!slug.is_string()) throw ValueError("slug must be text");
  std::string gone = contentio::slugify(slug.as_string());
  Value::Array cards = table_rows(load_toml(root, PRACTICE_TOML), "area");
  Value::Array kept;
  for (const Value& card : cards) {
    if (!slug_is(card, gone)) kept.push_back(card);
  }
  // Both refusals and the rendering come before any write.
  if (kept.size() == cards.size()) throw ContentError("Practice area not found: " + gone);
  if (kept.empty()) throw ContentError("At least one practice area must remain.");

  std::string text = render_cards(kept);
  std::string rel = detail_rel(gone);
  std::filesystem::path page = contentio::safe_path(root, rel);
  ChangedList changed;
  write_project_file(root, PRACTICE_TOML, text, changed);
  // The card file is written first. The detail page is deleted, and listed, only when it exists.
  if (path_exists(page)) {
    delete_file(page);
    changed.push_back(rel);
  }
  return changed;
}

}  // namespace kelvane::editor
