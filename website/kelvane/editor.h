// The editing surfaces: one load and one save operation per editable part of the website (blog
// posts, homepage, practice areas, testimonials, About, Contact, settings). Loads return the plain
// form record the server sends as JSON; saves validate the request, write through the content
// store and return the changed list.
//
// Every operation takes the project root first. Refusals the user can correct are ContentError
// with a complete sentence; a request member of the wrong kind (an object that is null, a row that
// is a number, a slug that is a list) throws ValueError, and file-system or TOML syntax failures
// throw their own std::runtime_error: these reach the server as unexpected errors. Unless a
// comment says otherwise, a save that fails has written nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "website/kelvane/content_error.h"

namespace kelvane::editor {

// Project-relative paths of the files and directories the surfaces edit.
inline constexpr std::string_view SITE_TOML = "data/site.toml";
inline constexpr std::string_view TESTIMONIALS_TOML = "data/testimonials.toml";
inline constexpr std::string_view PRACTICE_TOML = "data/practice_areas.toml";
inline constexpr std::string_view TRUST_TOML = "data/trust_bar.toml";
inline constexpr std::string_view HOME_MD = "content/home.md";
inline constexpr std::string_view ABOUT_MD = "content/about.md";
inline constexpr std::string_view CONTACT_MD = "content/contact.md";
inline constexpr std::string_view BLOG_DIR = "content/blog";
inline constexpr std::string_view PRACTICE_DIR = "content/practice";

// The project-relative paths ("/" separators) a save wrote or deleted, in the order it did so.
using ChangedList = std::vector<std::string>;

// ---- Blog posts (content/blog/<slug>.md) ----

// {"posts": [{slug, title, date, category, draft, filename}, ...]}, newest date first (equal dates
// in file-name order, undated posts last). Throws ContentError "File not found: content/blog"
// without the directory; a post whose front matter does not parse throws TomlError.
Value list_posts(const std::filesystem::path& root);

// {slug, title, summary, category, date, draft, body, filename} of the post whose file is the
// slugified `slug` plus ".md". Throws ContentError "Post not found: <slug>" (the slug as given).
Value load_post(const std::filesystem::path& root, std::string_view slug);

// Validates `post` (title, slug, summary, category, date, draft, body) and writes
// content/blog/<slug>.md. When `original_slug` is a non-empty text naming another slug, the old
// file is deleted after the new one is written; the list then holds the old path first. Any other
// `original_slug` (null, a number, a list) means a new post. Throws ContentError with the field's
// sentence, ValueError when `post` is no object or its slug is not text.
ChangedList save_post(const std::filesystem::path& root, const Value& post,
                      const Value& original_slug = Value());

// Deletes the post file of the slugified `slug`. Throws ContentError "Post not found: <slug>",
// ValueError when `slug` is not text.
ChangedList delete_post(const std::filesystem::path& root, const Value& slug);

// ---- Homepage, trust bar and consultations ----

// {hero: {eleven keys}, valueprops: [{title, body}], trust_bar: [text], consultations: {eight
// keys}}; missing values are empty texts. Throws ContentError "File not found: <rel>".
Value load_homepage(const std::filesystem::path& root);

// Saves the request's optional parts in turn: `hero` and `valueprops` into content/home.md
// (always written), then `trust_bar` into data/trust_bar.toml, then `consultations` in place into
// data/site.toml. Each file is written after its own checks, so a refused trust bar leaves the new
// home.md written, and refused consultations leave home.md and the trust bar written. Member kinds
// are checked before anything is written (ValueError).
ChangedList save_homepage(const std::filesystem::path& root, const Value& request);

// ---- Practice areas (data/practice_areas.toml and content/practice/<slug>.md) ----

// {"areas": [{slug, title, blurb, tag, intro, has_detail}, ...]} in card order. Throws
// ContentError "File not found: data/practice_areas.toml", or safe_path's refusal for a card slug
// that makes an unsafe path.
Value load_practice(const std::filesystem::path& root);

// Updates (or appends) the card named by `original_slug` when it is a non-empty text (else by the
// new slug; any other value counts as no original slug), then
// writes the detail page of the new slug, creating it from the card when missing. The card file is
// written first: a failure at the detail page leaves it written. Throws ContentError with the
// field's sentence, ValueError when `area` is no object.
ChangedList save_practice_area(const std::filesystem::path& root, const Value& area,
                               const Value& original_slug = Value());

// Removes every card with the slugified `slug` and deletes its detail page when present. Throws
// ContentError "Practice area not found: <slug>" or "At least one practice area must remain.",
// ValueError when `slug` is not text.
ChangedList delete_practice_area(const std::filesystem::path& root, const Value& slug);

// ---- Testimonials, About, Contact and Settings ----

// {"testimonials": [{id, quote, cite, source, approved}, ...]}.
Value load_testimonials(const std::filesystem::path& root);

// Rewrites data/testimonials.toml with the validated `rows` in the order given. Throws
// ContentError "Testimonials must be a list." or a field's sentence; ValueError for a row that is
// no object.
ChangedList save_testimonials(const std::filesystem::path& root, const Value& rows);

// {heading, lede, body} of content/about.md.
Value load_about(const std::filesystem::path& root);

// Stores `heading`, `lede` and `body` into content/about.md. Throws ContentError with the field's
// sentence or "The About page body cannot be empty.".
ChangedList save_about(const std::filesystem::path& root, const Value& request);

// {email, address_street, address_city, address_region, heading, lede, body}.
Value load_contact(const std::filesystem::path& root);

// Changes the contact keys the request holds in place in data/site.toml and writes it (always),
// then, when the request holds `heading`, `lede` or `body`, rewrites content/contact.md. A
// failure in the page part leaves data/site.toml written.
ChangedList save_contact(const std::filesystem::path& root, const Value& request);

// {firm_name, attorney, booking_url, booking_label, base_url}.
Value load_settings(const std::filesystem::path& root);

// Changes the settings keys the request holds in place in data/site.toml and writes it (always).
ChangedList save_settings(const std::filesystem::path& root, const Value& request);

}  // namespace kelvane::editor
