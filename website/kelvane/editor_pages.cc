// The smaller surfaces: testimonials (data/testimonials.toml), the About page, the contact details
// (data/site.toml and content/contact.md) and the site settings (data/site.toml).

#include "platform/text.h"
#include "website/kelvane/contentio.h"
#include "website/kelvane/editor.h"
#include "website/kelvane/editor_common.h"
#include "website/kelvane/validate.h"

namespace kelvane::editor {

namespace {

// Column order used when rendering testimonial rows.
const std::vector<std::string> TESTIMONIAL_KEYS = {"quote", "cite", "source", "approved"};

// Written verbatim on every save. It sets a top-level note key, which must come before any
// [[testimonial]] block; render_rows_file puts the header first.
const std::vector<std::string_view> TESTIMONIALS_HEADER = {
    "# Client success stories.",
    "#",
    "# ETHICS (CA RPC 7.1):",
    "#  - `approved = true`  entries are REAL, client-CONSENTED published reviews;",
    "#    the build badges them \"Verified\". Set approved = true ONLY for a real,",
    "#    consented quote (record provenance in `source`).",
    "#  - `approved = false` entries are ILLUSTRATIVE SAMPLES for layout only —",
    "#    the build badges them \"Illustrative\" with a proximate results disclaimer.",
    "#",
    "# This file is maintained by the Kelvane author tool. Add real client reviews",
    "# here as you collect consent; peer-attorney endorsements are intentionally",
    "# excluded (presenting them as client testimonials would be misleading).",
    "",
    "note = \"Real verified client reviews plus clearly-labeled illustrative samples for layout.\"",
    "",  // the empty line between the head and the first block
};

// Known keys are laid out in this order when the About and contact pages are rendered.
const std::vector<std::string> PAGE_FM_ORDER = {"template", "title",      "description",
                                                "slug",     "eyebrow",    "heading",
                                                "lede",     "show_photo", "show_booking"};

constexpr std::string_view ADDRESS_KEYS[] = {"address_street", "address_city", "address_region"};

// The site settings edited through save_settings; booking_url and base_url get the extra URL
// check.
constexpr std::string_view SETTINGS_SITE_KEYS[] = {"firm_name", "attorney", "booking_url",
                                                   "booking_label", "base_url"};

constexpr size_t SHORT = validate::MAX_SHORT;
constexpr size_t MEDIUM = validate::MAX_MEDIUM;

// The row as it is written: quote, cite, the source only when given, approved.
Value validate_testimonial(const Value& row) {
  // Only these four fields are read, so any other key in a request row, such as id, is dropped.
  require_object(row, "testimonial");
  std::string quote = validate::require(member(row, "quote"), "Quote", MEDIUM);
  validate::reject_markup(quote, "Quote");
  std::string cite = validate::require(member(row, "cite"), "Author / attribution", SHORT);
  validate::reject_markup(cite, "Author / attribution");
  std::string source = validate::optional(member(row, "source"), "Source", SHORT);
  bool approved = validate::as_bool(member(row, "approved"));

  Value out = Value::table();
  out.set("quote", quote);
  out.set("cite", cite);
  // An empty source is omitted from the row, not written as empty text.
  if (!source.empty()) out.set("source", source);
  out.set("approved", approved);
  return out;
}

std::string heading_of(const Value& v) {
  std::string heading = validate::require(v, "Heading", SHORT);
  validate::reject_markup(heading, "Heading");
  return heading;
}

std::string lede_of(const Value& v) {
  std::string lede = validate::optional(v, "Intro", MEDIUM);
  validate::reject_markup(lede, "Intro");
  return lede;
}

// Renders the page, re-parses it, and only then writes it to doc.path; rel is used only to record
// the change.
void write_page(const std::filesystem::path& root, std::string_view rel, const Document& doc,
                std::string_view what, ChangedList& changed) {
  std::string text = contentio::render_front_matter(doc.fm, doc.body, PAGE_FM_ORDER);
  assert_valid_front_matter(text, what);
  contentio::atomic_write(doc.path, text);
  changed.emplace_back(rel);
}

}  // namespace

Value load_testimonials(const std::filesystem::path& root) {
  Value file = load_toml(root, TESTIMONIALS_TOML);
  Value::Array rows;
  int64_t id = 0;
  for (const Value& entry : table_rows(file, "testimonial")) {
    Value row = Value::table();
    // The id is the row's zero-based position, 0, 1, 2 and so on. It is not stored in the file,
    // and saving rewrites the rows in the order given.
    row.set("id", id++);
    row.set("quote", text_or(entry, "quote"));
    row.set("cite", text_or(entry, "cite"));
    row.set("source", text_or(entry, "source"));
    row.set("approved", member(entry, "approved").truthy());
    rows.push_back(std::move(row));
  }
  Value result = Value::table();
  result.set("testimonials", std::move(rows));
  return result;
}

ChangedList save_testimonials(const std::filesystem::path& root, const Value& rows) {
  // An empty list passes this check, and the file is then rewritten from the header alone.
  if (!rows.is_array()) throw ContentError("Testimonials must be a list.");
  Value::Array valid;
  for (const Value& row : rows.as_array()) valid.push_back(validate_testimonial(row));
  std::string text = render_rows_file(TESTIMONIALS_HEADER, "testimonial", valid, TESTIMONIAL_KEYS);
  assert_valid_toml(text, "testimonials");
  ChangedList changed;
  write_project_file(root, TESTIMONIALS_TOML, text, changed);
  return changed;
}

Value load_about(const std::filesystem::path& root) {
  Document about = read_document(root, ABOUT_MD);
  Value result = Value::table();
  result.set("heading", text_or(about.fm, "heading"));
  result.set("lede", text_or(about.fm, "lede"));
  result.set("body", about.body);
  return result;
}

ChangedList save_about(const std::filesystem::path& root, const Value& request) {
  require_object(request, "about request");
  Document about = read_document(root, ABOUT_MD);
  // Heading, lede and body are all taken from the request on every save; none is kept from the
  // file when the request leaves it out.
  about.fm.set("heading", heading_of(member(request, "heading")));
  about.fm.set("lede", lede_of(member(request, "lede")));
  about.body = validate::sanitize_body(member(request, "body"), "About body");
  // Unlike the contact page, an empty About body is refused rather than kept.
  if (about.body.empty()) throw ContentError("The About page body cannot be empty.");
  ChangedList changed;
  write_page(root, ABOUT_MD, about, "about page", changed);
  return changed;
}

Value load_contact(const std::filesystem::path& root) {
  Value site = load_toml(root, SITE_TOML);
  Document contact = read_document(root, CONTACT_MD);
  Value result = Value::table();
  result.set("email", text_or(site, "email"));
  for (std::string_view key : ADDRESS_KEYS) result.set(key, text_or(site, key));
  result.set("heading", text_or(contact.fm, "heading"));
  result.set("lede", text_or(contact.fm, "lede"));
  result.set("body", contact.body);
  return result;
}

ChangedList save_contact(const std::filesystem::path& root, const Value& request) {
  require_object(request, "contact request");
  std::filesystem::path site_path = contentio::safe_path(root, SITE_TOML, /*must_exist=*/true);
  std::string text = contentio::read_text(site_path);

  std::string email = validate::optional(member(request, "email"), "Email", SHORT);
  // Example: "a@b" passes, "a b@c" and "ab" are refused, and an empty value passes, leaving no
  // email.
  if (!email.empty() &&
      (email.find('@') == std::string::npos || email.find(' ') != std::string::npos)) {
    throw ContentError("Email must be a valid address.");
  }
  // An absent email leaves the file's line alone, while a present empty or null one clears it.
  if (request.contains("email")) text = contentio::set_toml_key(text, "email", email);
  for (std::string_view key : ADDRESS_KEYS) {
    const Value* v = request.find(key);
    if (!v) continue;
    std::string value = validate::optional(*v, key, SHORT);
    validate::reject_markup(value, key);
    text = contentio::set_toml_key(text, key, value);
  }
  assert_valid_toml(text, "contact settings");
  // site.toml is written before contact.md is read, so a later failure on the contact page keeps
  // the settings change.
  contentio::atomic_write(site_path, text);
  ChangedList changed = {std::string(SITE_TOML)};

  // site.toml has already been rewritten and is reported even when the request held none of its
  // keys.
  if (!request.contains("heading") && !request.contains("lede") && !request.contains("body")) {
    return changed;
  }
  Document contact = read_document(root, CONTACT_MD);
  if (const Value* v = request.find("heading")) contact.fm.set("heading", heading_of(*v));
  if (const Value* v = request.find("lede")) contact.fm.set("lede", lede_of(*v));
  if (const Value* v = request.find("body")) {
    // A contact page always keeps a body: an empty one leaves the old text.
    std::string body = validate::sanitize_body(*v, "Contact body");
    if (!body.empty()) contact.body = body;
  }
  write_page(root, CONTACT_MD, contact, "contact page", changed);
  return changed;
}

Value load_settings(const std::filesystem::path& root) {
  Value site = load_toml(root, SITE_TOML);
  Value result = Value::table();
  for (std::string_view key : SETTINGS_SITE_KEYS) result.set(key, text_or(site, key));
  return result;
}

ChangedList save_settings(const std::filesystem::path& root, const Value& request) {
  require_object(request, "settings request");
  std::filesystem::path site_path = contentio::safe_path(root, SITE_TOML, /*must_exist=*/true);
  std::string text = contentio::read_text(site_path);
  for (std::string_view key : SETTINGS_SITE_KEYS) {
    const Value* v = request.find(key);
    if (!v) continue;
    // require, not optional, so a present key cannot be emptied; absent keys keep their file
    // values.
    std::string value = validate::require(*v, key, SHORT);
    validate::reject_markup(value, key);
    bool is_url = key == "booking_url" || key == "base_url";
    if (is_url && !value.starts_with("http://") && !value.starts_with("https://")) {
      throw ContentError(std::string(key) + " must start with http:// or https://");
    }
    text = contentio::set_toml_key(text, key, value);
  }
  // The checks run on the whole edited text once, after all keys are set, so one bad result
  // refuses every change in the request.
  assert_valid_toml(text, "site settings");
  contentio::atomic_write(site_path, text);
  return {std::string(SITE_TOML)};
}

}  // namespace kelvane::editor
