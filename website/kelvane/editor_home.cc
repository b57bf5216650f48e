// The homepage surface: the hero and meet texts and value propositions in content/home.md, the
// trust bar (data/trust_bar.toml) and the consultations copy in data/site.toml.

#include "website/kelvane/contentio.h"
#include "website/kelvane/editor.h"
#include "website/kelvane/editor_common.h"
#include "website/kelvane/validate.h"

namespace kelvane::editor {

namespace {

// A front-matter or settings key paired with the longest text it may hold. The arrays below drive
// loading, validation and saving alike, so listing a key once makes it both readable and editable.
struct LimitedKey {
  std::string_view key;
  size_t limit;
};

constexpr size_t SHORT = validate::MAX_SHORT;
constexpr size_t MEDIUM = validate::MAX_MEDIUM;

// The editable hero and meet texts. Keys such as hero_secondary_href and meet_cta_href appear in
// HOME_FM_ORDER but not here, so they are kept from the file and never edited.
constexpr LimitedKey HOME_TEXT_KEYS[] = {
    {"eyebrow", SHORT},
    {"hero_headline_lead", SHORT},
    {"hero_headline_grad_pre", SHORT},
    {"hero_headline_grad_post", SHORT},
    {"hero_sub", MEDIUM},
    {"hero_secondary_cta", SHORT},
    {"consult_cue", SHORT},
    {"meet_eyebrow", SHORT},
    {"meet_title", SHORT},
    {"meet_body", MEDIUM},
    {"meet_cta", SHORT},
};

// Subkeys of the [consultations] table in data/site.toml.
constexpr LimitedKey CONS_KEYS[] = {
    {"answers_label", SHORT}, {"answers_body", MEDIUM}, {"options_label", SHORT},
    {"options_body", MEDIUM}, {"plan_label", SHORT},    {"plan_body", MEDIUM},
    {"fee_sentence", MEDIUM}, {"book_note", MEDIUM},
};

// Order in which render_front_matter lays out the known keys; the tests show unknown keys
// following them and arrays of tables coming last.
const std::vector<std::string> HOME_FM_ORDER = {
    "template",
    "title",
    "description",
    "slug",
    "eyebrow",
    "hero_headline_lead",
    "hero_headline_grad_pre",
    "hero_headline_grad_post",
    "hero_sub",
    "hero_secondary_cta",
    "hero_secondary_href",
    "consult_cue",
    "meet_eyebrow",
    "meet_title",
    "meet_body",
    "meet_cta",
    "meet_cta_href",
};

// Written verbatim at the top of the trust-bar file on every save; the final empty line separates
// the comment head from the first [[item]] block.
const std::vector<std::string_view> TRUST_HEADER = {
    "# The hero trust-bar items, verbatim. Factual credentials only — no",
    "# superlatives or outcome claims (CA RPC 7.1). Maintained by Kelvane.",
    "",
};

// Stores the validated value propositions into the front matter's `valueprop` rows, position by
// position; other keys of each row stay.
void apply_valueprops(Value& fm, const Value::Array& given) {
  Value::Array rows = table_rows(fm, "valueprop");
  // Rows are matched by position, so only titles and bodies can change here. For example, a file
  // with two rows and a request with one is refused before any row is touched.
  if (rows.size() != given.size()) {
    throw ContentError("The number of value propositions cannot change here.");
  }
  for (size_t i = 0; i < given.size(); ++i) {
    std::string title = validate::require(member(given[i], "title"), "Value prop title", SHORT);
    validate::reject_markup(title, "Value prop title");
    std::string body = validate::require(member(given[i], "body"), "Value prop body", MEDIUM);
    validate::reject_markup(body, "Value prop body");
    // set replaces only these two keys, so extra keys of a row, such as icon in the fixture,
    // survive.
    rows[i].set("title", title);
    rows[i].set("body", body);
  }
  // An empty list is only stored back where the file had one: the writer has no form for an
  // empty array and would turn it into the text "[]".
  if (!rows.empty() || fm.contains("valueprop")) fm.set("valueprop", std::move(rows));
}

ChangedList save_trust_bar(const std::filesystem::path& root, const Value& items) {
  // A value that is not an array and an empty array both get this message; the string "Licensed"
  // is refused this way in the tests.
  if (!items.is_array() || items.size() == 0) {
    throw ContentError("The trust bar needs at least one item.");
  }
  Value::Array rows;
  for (const Value& item : items.as_array()) {
    std::string text = validate::require(item, "Trust-bar item", SHORT);
    validate::reject_markup(text, "Trust-bar item");
    Value row = Value::table();
    row.set("text", text);
    rows.push_back(std::move(row));
  }
  // The whole file is regenerated from the request, so items not in the request are dropped and
  // only the text key is written.
  std::string file = render_rows_file(TRUST_HEADER, "item", rows, {"text"});
  assert_valid_toml(file, "trust bar");
  ChangedList changed;
  write_project_file(root, TRUST_TOML, file, changed);
  return changed;
}

ChangedList save_consultations(const std::filesystem::path& root, const Value& values) {
  std::filesystem::path path = contentio::safe_path(root, SITE_TOML, /*must_exist=*/true);
  std::string text = contentio::read_text(path);
  for (const LimitedKey& k : CONS_KEYS) {
    const Value* v = values.find(k.key);
    if (!v) continue;
    std::string value = validate::optional(*v, k.key, k.limit);
    validate::reject_markup(value, k.key);
    // Each present key edits the text left by the previous one; absent keys stay as in the file.
    // The tests show only assignment lines changing, and a subkey missing from the file making the
    // save fail.
    text = contentio::set_toml_subkey(text, "consultations", k.key, value);
  }
  assert_valid_toml(text, "site settings");
  contentio::atomic_write(path, text);
  // site.toml is reported even when no key was given: an empty consultations object rewrites the
  // same bytes and still lists the file.
  return {std::string(SITE_TOML)};
}

}  // namespace

// All three files must exist, and each missing one throws. Keys absent from a file load as empty
// text, as the tests expect.
Value load_homepage(const std::filesystem::path& root) {
  Document home = read_document(root, HOME_MD);
  Value site = load_toml(root, SITE_TOML);
  Value trust = load_toml(root, TRUST_TOML);

  Value hero = Value::table();
  for (const LimitedKey& k : HOME_TEXT_KEYS) hero.set(k.key, text_or(home.fm, k.key));
  Value::Array valueprops;
  for (const Value& row : table_rows(home.fm, "valueprop")) {
    Value vp = Value::table();
    vp.set("title", text_or(row, "title"));
    vp.set("body", text_or(row, "body"));
    valueprops.push_back(std::move(vp));
  }
  Value::Array items;
  for (const Value& row : table_rows(trust, "item")) items.emplace_back(text_or(row, "text"));
  Value consultations = Value::table();
  const Value& cons = member(site, "consultations");
  for (const LimitedKey& k : CONS_KEYS) consultations.set(k.key, text_or(cons, k.key));

  Value result = Value::table();
  result.set("hero", std::move(hero));
  result.set("valueprops", std::move(valueprops));
  result.set("trust_bar", std::move(items));
  result.set("consultations", std::move(consultations));
  return result;
}

ChangedList save_homepage(const std::filesystem::path& root, const Value& request) {
  // Every part's kind is validated before home.md is even read, so a mistyped part writes nothing.
  require_object(request, "homepage request");
  // Every part's kind is checked before the first file is written.
  const Value* hero = request.find("hero");
  if (hero) require_object(*hero, "hero");
  const Value& valueprops = member(request, "valueprops");
  if (!valueprops.is_null()) {
    if (!valueprops.is_array()) throw ValueError("valueprops must be a list");
    for (const Value& vp : valueprops.as_array()) require_object(vp, "value proposition");
  }
  const Value& consultations = member(request, "consultations");
  if (!consultations.is_null()) require_object(consultations, "consultations");

  // home.md is rewritten on every save, even when the request has no hero or valueprops;
  // {"consultations": {}} still reports content/home.md.
  Document home = read_document(root, HOME_MD);
  if (hero) {
    for (const LimitedKey& k : HOME_TEXT_KEYS) {
      const Value* v = hero->find(k.key);
      if (!v) continue;
      std::string value = validate::optional(*v, k.key, k.limit);
      validate::reject_markup(value, k.key);
      home.fm.set(k.key, value);
    }
  }
  if (!valueprops.is_null()) apply_valueprops(home.fm, valueprops.as_array());
  std::string text = contentio::render_front_matter(home.fm, home.body, HOME_FM_ORDER);
  assert_valid_front_matter(text, "homepage");
  // home.md is written before the trust bar and consultations. A later failure therefore leaves it
  // written, which LaterPartFailureKeepsEarlierFilesWritten checks.
  contentio::atomic_write(home.path, text);
  ChangedList changed = {std::string(HOME_MD)};

  const Value& trust_bar = member(request, "trust_bar");
  // The trust bar's kind and items are checked only inside save_trust_bar, after home.md has been
  // written.
  if (!trust_bar.is_null()) {
    for (std::string& rel : save_trust_bar(root, trust_bar)) changed.push_back(std::move(rel));
  }
  if (!consultations.is_null()) {
    for (std::string& rel : save_consultations(root, consultations)) {
      changed.push_back(std::move(rel));
    }
  }
  return changed;
}

}  // namespace kelvane::editor
