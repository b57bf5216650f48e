/*
 * Tests for the homepage surface against the fixture site that EditorSiteTest sets up under root_.
 * Most tests snapshot every project file with files() and compare the snapshots afterwards, to pin
 * down exactly which files a save changes. Refusals are checked through their exact user-facing
 * messages with expect_refusal. Type errors in the request are checked with expect_value_error.
 * Together the cases cover three things: write order across the three files, the per-field limits
 * and markup checks, and what remains written when a later part fails.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "website/kelvane/editor.h"
#include "website/kelvane/editor_test_support.h"

namespace kelvane::editor {
namespace {

using EditorHomeTest = EditorSiteTest;

// Two value propositions, the same count as the fixture's home.md, so apply_valueprops accepts
// them.
const char* const TWO_VALUEPROPS =
    R"([{"title": "Plain talk", "body": "Short."}, {"title": "One attorney", "body": "To the end."}])";

// Every editable hero key appears, including the ones the fixture lacks, which load as empty text.
// Link keys such as hero_secondary_href are not part of the result.
TEST_F(EditorHomeTest, LoadsAllFourParts) {
  EXPECT_EQ(load_homepage(root_), json(R"({
    "hero": {"eyebrow": "Immigration attorney", "hero_headline_lead": "Your next chapter,",
      "hero_headline_grad_pre": "", "hero_headline_grad_post": "", "hero_sub": "Plain advice.",
      "hero_secondary_cta": "", "consult_cue": "", "meet_eyebrow": "", "meet_title": "Meet Ada",
      "meet_body": "", "meet_cta": ""},
    "valueprops": [{"title": "Plain language", "body": "No jargon."},
                   {"title": "One attorney", "body": "No hand-offs."}],
    "trust_bar": ["Licensed in California", "Consultations in English"],
    "consultations": {"answers_label": "Straight answers",
      "answers_body": "We tell you where you stand.", "options_label": "Options",
      "options_body": "Every realistic path.", "plan_label": "A plan",
      "plan_body": "A written plan.", "fee_sentence": "A consultation costs $200.",
      "book_note": "Video or in person."}})"));
}

// The input " Start here. " is stored trimmed. Keys that loaded as empty but were never set in the
// file, like hero_headline_grad_pre, are not written either.
TEST_F(EditorHomeTest, HeroOnlySaveRewritesHomeAlone) {
  auto before = files();
  EXPECT_EQ(save_homepage(root_, json(R"({"hero": {"consult_cue": " Start here. "}})")),
            ChangedList{"content/home.md"});
  // The new key takes its place in the homepage order; unknown keys follow the known ones, and
  // the arrays of tables come last.
  EXPECT_EQ(read("content/home.md"),
            "+++\n"
            "template = \"home\"\n"
            "title = \"\"\n"
            "description = \"Fixture home page.\"\n"
            "slug = \"/\"\n"
            "eyebrow = \"Immigration attorney\"\n"
            "hero_headline_lead = \"Your next chapter,\"\n"
            "hero_sub = \"Plain advice.\"\n"
            "hero_secondary_href = \"/practice/\"\n"
            "consult_cue = \"Start here.\"\n"
            "meet_title = \"Meet Ada\"\n"
            "meet_cta_href = \"/about/\"\n"
            "extra_note = \"kept\"\n"
            "[[valueprop]]\n"
            "title = \"Plain language\"\n"
            "body = \"No jargon.\"\n"
            "icon = \"chat\"\n"
            "\n"
            "[[valueprop]]\n"
            "title = \"One attorney\"\n"
            "body = \"No hand-offs.\"\n"
            "\n"
            "[[step]]\n"
            "title = \"Book\"\n"
            "body = \"Pick a time.\"\n"
            "+++\n"
            "\n"
            "Home body text.\n");
  // Removing home.md from both snapshots leaves a check that no other file changed.
  before.erase("content/home.md");
  auto after = files();
  after.erase("content/home.md");
  EXPECT_EQ(after, before);
}

// The ChangedList order is the write order: home, then trust bar, then site settings.
TEST_F(EditorHomeTest, FullSaveWritesThreeFilesInOrder) {
  std::string site_before = read("data/site.toml");
  Value request = json(R"({"hero": {"eyebrow": null, "hero_sub": "New sub."},
    "trust_bar": [" Licensed in California ", "AILA member"],
    "consultations": {"options_body": "All paths.", "book_note": "By video.", "other": 1}})");
  request.set("valueprops", json(TWO_VALUEPROPS));

  EXPECT_EQ(save_homepage(root_, request),
            (ChangedList{"content/home.md", "data/trust_bar.toml", "data/site.toml"}));

  std::string home = read("content/home.md");
  // A null hero value is stored as empty text; the key is not removed.
  EXPECT_NE(home.find("eyebrow = \"\"\n"), std::string::npos) << home;
  EXPECT_NE(home.find("hero_sub = \"New sub.\"\n"), std::string::npos) << home;
  // The file's extra key of a value proposition survives.
  EXPECT_NE(home.find("title = \"Plain talk\"\nbody = \"Short.\"\nicon = \"chat\"\n"),
            std::string::npos)
      << home;
  // The item " Licensed in California " is trimmed, and the header is written verbatim.
  EXPECT_EQ(read("data/trust_bar.toml"),
            "# The hero trust-bar items, verbatim. Factual credentials only — no\n"
            "# superlatives or outcome claims (CA RPC 7.1). Maintained by Kelvane.\n"
            "\n"
            "[[item]]\n"
            "text = \"Licensed in California\"\n"
            "\n"
            "[[item]]\n"
            "text = \"AILA member\"\n");
  // Only the two assignment lines change; the indented one and its comment become one plain line.
  std::string want = replace_once(site_before,
                                  "  options_body = \"Every realistic path.\" # indented, with a "
                                  "comment\n",
                                  "options_body = \"All paths.\"\n");
  want = replace_once(want, "book_note = \"Video or in person.\"", "book_note = \"By video.\"");
  // The request's "other": 1 is ignored because it is not in CONS_KEYS.
  EXPECT_EQ(read("data/site.toml"), want);
}

// Exactly at the limits: 300 for eyebrow and 1200 for hero_sub, the same limits named by the
// refusal messages below.
TEST_F(EditorHomeTest, AcceptsValuesAtTheirLimits) {
  Value hero = Value::table();
  hero.set("hero_sub", letters(1200));
  hero.set("eyebrow", letters(300));
  Value request = Value::table();
  request.set("hero", hero);
  EXPECT_EQ(save_homepage(root_, request), ChangedList{"content/home.md"});
  EXPECT_NE(read("content/home.md").find("hero_sub = \"" + letters(1200) + "\""),
            std::string::npos);
}

// An empty consultations object still rewrites site.toml byte for byte and reports it.
TEST_F(EditorHomeTest, EmptyConsultationsRewriteSiteUnchanged) {
  std::string site_before = read("data/site.toml");
  EXPECT_EQ(save_homepage(root_, json(R"({"consultations": {}})")),
            (ChangedList{"content/home.md", "data/site.toml"}));
  EXPECT_EQ(read("data/site.toml"), site_before);
}

// The valueprop blocks are cut out up to [[step]]. With no valueprop key in the file and an empty
// list in the request, apply_valueprops adds nothing, so the output equals the trimmed input.
TEST_F(EditorHomeTest, EmptyValuepropsLeaveAHomeWithoutThem) {
  std::string home = read("content/home.md");
  size_t from = home.find("[[valueprop]]");
  size_t to = home.find("[[step]]");
  write("content/home.md", home.erase(from, to - from));
  EXPECT_EQ(save_homepage(root_, json(R"({"valueprops": []})")), ChangedList{"content/home.md"});
  EXPECT_EQ(read("content/home.md"), home);
}

// Each case is refused while home.md is being built, so nothing is written. In the last case the
// trust bar comes after the failing home.md, so it is untouched too.
TEST_F(EditorHomeTest, RefusedHeroOrValuepropsWriteNothing) {
  struct {
    std::string request;
    const char* want;
  } cases[] = {
      {R"({"hero": {"eyebrow": ")" + letters(301) + R"("}})",
       "eyebrow is too long (max 300 characters)."},
      {R"({"hero": {"hero_sub": ")" + letters(1201) + R"("}})",
       "hero_sub is too long (max 1200 characters)."},
      {R"({"hero": {"meet_title": "<em>Ada</em>"}})", "meet_title cannot contain HTML or markup."},
      {R"({"valueprops": [{"title": "a", "body": "b"}]})",
       "The number of value propositions cannot change here."},
      {R"({"valueprops": [{"body": "b"}, {"title": "a", "body": "b"}]})",
       "Value prop title is required."},
      {R"({"valueprops": [{"title": "a", "body": "b"}, {"title": "a", "body": "<br>"}]})",
       "Value prop body cannot contain HTML or markup."},
      {R"({"valueprops": [{"title": "a", "body": ")" + letters(1201) +
           R"("}, {"title": "a", "body": "b"}]})",
       "Value prop body is too long (max 1200 characters)."},
      // A control character passes validation but not the parse-back.
      {R"({"hero": {"meet_cta": "x\u0002"}, "trust_bar": ["a"]})",
       "Could not save homepage: front matter is malformed."},
  };
  auto before = files();
  for (const auto& c : cases) {
    expect_refusal([&] { save_homepage(root_, json(c.request)); }, c.want, c.request);
    EXPECT_EQ(files(), before) << c.request;
  }
}

// Kind checks run before any read or write. The last case fails on a consultations list even
// though hero and trust_bar are valid.
TEST_F(EditorHomeTest, MistypedPartsFailBeforeWriting) {
  const char* cases[] = {
      "[]",
      R"({"hero": null})",
      R"({"hero": "eyebrow"})",
      R"({"valueprops": {"title": "a"}})",
      R"({"valueprops": [1, 2]})",
      R"({"hero": {"eyebrow": "ok"}, "trust_bar": ["ok"], "consultations": ["book_note"]})",
  };
  auto before = files();
  for (const char* c : cases) {
    expect_value_error([&] { save_homepage(root_, json(c)); }, c);
    EXPECT_EQ(files(), before) << c;
  }
}

// For every case, reset restores the fixture, and book_note is renamed to note in site.toml. Only
// the last case relies on this: it fails in the consultations step after two files have been
// written.
TEST_F(EditorHomeTest, LaterPartFailureKeepsEarlierFilesWritten) {
  // book_note goes missing from the [consultations] table for the last case.
  struct {
    const char* request;
    const char* want;
    std::vector<std::string> written;
  } cases[] = {
      {R"({"hero": {"eyebrow": "New"}, "trust_bar": [], "consultations": {"book_note": "x"}})",
       "The trust bar needs at least one item.",
       {"content/home.md"}},
      {R"({"hero": {"eyebrow": "New"}, "trust_bar": "Licensed"})",
       "The trust bar needs at least one item.",
       {"content/home.md"}},
      {R"({"hero": {"eyebrow": "New"}, "trust_bar": ["ok", "<b>best</b>"]})",
       "Trust-bar item cannot contain HTML or markup.",
       {"content/home.md"}},
      {R"({"hero": {"eyebrow": "New"}, "trust_bar": ["New item"],
           "consultations": {"plan_label": "<i>x</i>"}})",
       "plan_label cannot contain HTML or markup.",
       {"content/home.md", "data/trust_bar.toml"}},
      {R"({"hero": {"eyebrow": "New"}, "trust_bar": ["New item"],
           "consultations": {"book_note": "Y"}})",
       "Setting '[consultations].book_note' was not found.",
       {"content/home.md", "data/trust_bar.toml"}},
  };
  for (const auto& c : cases) {
    reset();
    write("data/site.toml", replace_once(read("data/site.toml"), "book_note = ", "note = "));
    auto before = files();
    expect_refusal([&] { save_homepage(root_, json(c.request)); }, c.want, c.request);
    auto after = files();
    // A file must differ from its snapshot exactly when it is listed in written.
    for (const auto& [rel, bytes] : before) {
      bool written = std::find(c.written.begin(), c.written.end(), rel) != c.written.end();
      EXPECT_EQ(after[rel] != bytes, written) << c.request << ": " << rel;
    }
  }
}

// A missing home.md is refused by both load and save; save fails even for an empty request,
// because it always reads home.md.
TEST_F(EditorHomeTest, MissingHomeIsRefused) {
  std::filesystem::remove(root_ / "content/home.md");
  expect_refusal([&] { load_homepage(root_); }, "File not found: content/home.md", "load");
  expect_refusal([&] { save_homepage(root_, Value::table()); }, "File not found: content/home.md",
                 "save");
}

}  // namespace
}  // namespace kelvane::editor
