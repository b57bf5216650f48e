/*
 * Tests load_practice, save_practice_area and delete_practice_area on the EditorSiteTest fixture.
 * Its card file lists a family card that has a detail page, followed by an asylum card that has
 * none. Saves are checked by the returned ChangedList, with the card file first and then the
 * detail page, and by the exact text written. Refusals compare the ContentError message and
 * require files() to match a snapshot taken before the call. Cases that write call reset() first.
 * Two tests show that a detail-page failure leaves the already written card file changed.
 */
#include <gtest/gtest.h>

#include "website/kelvane/editor.h"
#include "website/kelvane/editor_test_support.h"

namespace kelvane::editor {
namespace {

using EditorPracticeTest = EditorSiteTest;

// Must equal PRACTICE_HEADER joined by newlines. Deleting family leaves this header followed
// directly by the asylum card.
const char* const CARDS_HEADER =
    "# Practice-area cards (homepage grid + /practice/ index). `slug` maps to\n"
    "# content/practice/<slug>.md for the detail page. Maintained by Kelvane.\n"
    "\n";

// The asylum card as the fixture stores it. It is the last row, with a blank line separating it
// from the family card.
const char* const ASYLUM_CARD =
    "[[area]]\n"
    "slug = \"asylum\"\n"
    "title = \"Asylum\"\n"
    "blurb = \"Protection for people who fear return.\"\n"
    "icon = \"shield\"\n";

// Empty tag and intro mean "keep" on an edit: the card keeps its tag and an existing page keeps
// its body. The slug is passed raw, and the save slugifies it.
Value area(std::string_view slug, std::string_view title = "Work Visas",
           std::string_view blurb = "H-1B and more.") {
  Value a = Value::table();
  a.set("slug", slug);
  a.set("title", title);
  a.set("blurb", blurb);
  a.set("tag", "");
  a.set("intro", "");
  return a;
}

// asylum has no tag and no page, so its tag and intro come back empty and has_detail is false.
TEST_F(EditorPracticeTest, LoadsCardsWithTheirDetailPages) {
  EXPECT_EQ(load_practice(root_), json(R"({"areas": [
    {"slug": "family", "title": "Family Immigration", "blurb": "Green cards for spouses and parents.",
     "tag": "Family", "intro": "Family page body.", "has_detail": true},
    {"slug": "asylum", "title": "Asylum", "blurb": "Protection for people who fear return.",
     "tag": "", "intro": "", "has_detail": false}]})"));
}

// A slug that would lead outside the practice folder makes the whole load refuse, not just that
// card.
TEST_F(EditorPracticeTest, LoadRefusesCardSlugThatLeavesThePracticeFolder) {
  write("data/practice_areas.toml",
        replace_once(read("data/practice_areas.toml"), "\"asylum\"", "\"../../data/x\""));
  expect_refusal([&] { load_practice(root_); }, "Path traversal ('..') is not allowed.", "load");
}

// The page is listed as changed even though it is rewritten with its own front matter and body,
// which the title change does not reach. On the card, only the title and blurb lines move.
TEST_F(EditorPracticeTest, EditKeepsCardPlaceTagAndDetailPage) {
  std::string cards = read("data/practice_areas.toml");
  std::string page = read("content/practice/family.md");
  // An empty tag keeps the card's tag; an empty intro keeps the page body.
  EXPECT_EQ(save_practice_area(root_, area("family", "Family Visas", "For families."), "family"),
            (ChangedList{"data/practice_areas.toml", "content/practice/family.md"}));
  std::string want =
      replace_once(cards, "title = \"Family Immigration\"", "title = \"Family Visas\"");
  want = replace_once(want, "blurb = \"Green cards for spouses and parents.\"",
                      "blurb = \"For families.\"");
  EXPECT_EQ(read("data/practice_areas.toml"), want);
  EXPECT_EQ(read("content/practice/family.md"), page);
}

TEST_F(EditorPracticeTest, CreatesCardAndDetailPage) {
  struct {
    const char* tag;
    const char* intro;
    std::string card;
    std::string page;
  } cases[] = {
      {"", "",
       "[[area]]\nslug = \"work-visas\"\ntitle = \"Work Visas\"\nblurb = \"H-1B and more.\"\n"
       "icon = \"shield\"\n",
       "+++\ntemplate = \"practice\"\ntitle = \"Work Visas\"\ndescription = \"H-1B and more.\"\n"
       "slug = \"work-visas\"\narea_slug = \"work-visas\"\ntag = \"Practice Area\"\n"
       "heading = \"Work Visas\"\nlede = \"H-1B and more.\"\n+++\n\nH-1B and more.\n"},
      {"Employment", "Intro <b>text</b>.\n\n\n\nMore.",
       "[[area]]\nslug = \"work-visas\"\ntitle = \"Work Visas\"\ntag = \"Employment\"\n"
       "blurb = \"H-1B and more.\"\nicon = \"shield\"\n",
       "+++\ntemplate = \"practice\"\ntitle = \"Work Visas\"\ndescription = \"H-1B and more.\"\n"
       "slug = \"work-visas\"\narea_slug = \"work-visas\"\ntag = \"Employment\"\n"
       "heading = \"Work Visas\"\nlede = \"H-1B and more.\"\n+++\n\nIntro text.\n\nMore.\n"},
  };
  // New cards are appended after a blank line with keys in AREA_KEYS order, so tag sits between
  // title and blurb, and they get icon "shield". Without a tag, the page's tag is "Practice Area",
  // and without an intro the blurb becomes the body. The second intro loses its tag, and its four
  // newlines shrink to two.
  for (const auto& c : cases) {
    reset();
    std::string cards = read("data/practice_areas.toml");
    // "Work Visas" slugifies to "work-visas", and no card has that slug, so the save appends.
    Value a = area("Work Visas");
    a.set("tag", c.tag);
    a.set("intro", c.intro);
    EXPECT_EQ(save_practice_area(root_, a),
              (ChangedList{"data/practice_areas.toml", "content/practice/work-visas.md"}))
        << c.tag;
    EXPECT_EQ(read("data/practice_areas.toml"), cards + "\n" + c.card) << c.tag;
    EXPECT_EQ(read("content/practice/work-visas.md"), c.page) << c.tag;
  }
}

// Renaming keeps the card first in the list with its other keys. family-visas.md did not exist, so
// it is built from the card with "New intro." as its body, while family.md stays as it was.
TEST_F(EditorPracticeTest, SlugChangeMovesCardAndLeavesOldPage) {
  std::string old_page = read("content/practice/family.md");
  Value a = area("Family Visas", "Family Visas", "For families.");
  a.set("intro", "New intro.");
  EXPECT_EQ(save_practice_area(root_, a, "family"),
            (ChangedList{"data/practice_areas.toml", "content/practice/family-visas.md"}));
  Value areas = load_practice(root_).at("areas");
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas.as_array()[0].at("slug").as_string(), "family-visas");
  EXPECT_EQ(areas.as_array()[0].at("intro").as_string(), "New intro.");
  EXPECT_EQ(read("content/practice/family.md"), old_page);
  // The other card keys stay with the card.
  EXPECT_NE(read("data/practice_areas.toml")
                .find("slug = \"family-visas\"\ntitle = \"Family Visas\""
                      "\ntag = \"Family\"\nblurb = \"For families.\"\n"
                      "icon = \"heart\"\nfeature = true\n"
                      "cta = \"See family options\"\ncolor = \"teal\"\n"),
            std::string::npos);
}

// The original slug matches no card, so a second asylum card is appended with the same slug
// instead of editing the first. The asylum page did not exist, so it is created.
TEST_F(EditorPracticeTest, UnknownOriginalSlugAppendsEvenOverExistingSlug) {
  std::string cards = read("data/practice_areas.toml");
  EXPECT_EQ(save_practice_area(root_, area("asylum", "Asylum 2", "Again."), "no-such-card"),
            (ChangedList{"data/practice_areas.toml", "content/practice/asylum.md"}));
  EXPECT_EQ(read("data/practice_areas.toml"),
            cards +
                "\n[[area]]\nslug = \"asylum\"\ntitle = \"Asylum 2\"\nblurb = \"Again.\"\n"
                "icon = \"shield\"\n");
}

// "!!!" slugifies to "post", which then names the detail page.
TEST_F(EditorPracticeTest, PunctuationSlugBecomesPost) {
  EXPECT_EQ(save_practice_area(root_, area("!!!")),
            (ChangedList{"data/practice_areas.toml", "content/practice/post.md"}));
}

TEST_F(EditorPracticeTest, RefusedSavesWriteNothing) {
  struct {
    const char* field;
    Value value;
    const char* want;
  } cases[] = {
      {"slug", nullptr, "Practice slug is required."},
      {"slug", letters(121), "Practice slug is too long (max 120 characters)."},
      {"title", " ", "Practice title is required."},
      {"title", letters(301), "Practice title is too long (max 300 characters)."},
      {"title", "<h1>Visas</h1>", "Practice title cannot contain HTML or markup."},
      {"blurb", "", "Card blurb is required."},
      {"blurb", letters(1201), "Card blurb is too long (max 1200 characters)."},
      {"blurb", "See <a href=x>here</a>", "Card blurb cannot contain HTML or markup."},
      {"tag", letters(301), "Tag is too long (max 300 characters)."},
      {"intro", letters(60001), "Practice page intro is too long (max 60000 characters)."},
  };
  // Each case edits the family card with one bad field. The limits are 120 for the slug, 300 for
  // title and tag, 1200 for the blurb and 60000 for the intro, and each case goes one over.
  auto before = files();
  for (const auto& c : cases) {
    Value a = area("family");
    a.set(c.field, c.value);
    expect_refusal([&] { save_practice_area(root_, a, "family"); }, c.want, c.want);
    EXPECT_EQ(files(), before) << c.want;
  }
}

// "Bell\x07" passes the markup check, but the rendered card file fails its re-parse. That check
// comes before the write, so nothing changes.
TEST_F(EditorPracticeTest, CardFileThatWouldNotParseIsRefused) {
  auto before = files();
  try {
    save_practice_area(root_, area("family", "Bell\x07"), "family");
    ADD_FAILURE() << "no error";
  } catch (const ContentError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Could not save practice areas: the data became invalid ("))
        << e.what();
  }
  EXPECT_EQ(files(), before);
}

// A null or list area raises a ValueError before the card file is read or written.
TEST_F(EditorPracticeTest, MistypedRequestsFailBeforeWriting) {
  struct {
    const char* name;
    Value area;
    Value original_slug;
  } cases[] = {
      {"null area", nullptr, nullptr},
      {"list area", json(R"(["family"])"), nullptr},
  };
  auto before = files();
  for (const auto& c : cases) {
    expect_value_error([&] { save_practice_area(root_, c.area, c.original_slug); }, c.name);
    EXPECT_EQ(files(), before) << c.name;
  }
}

TEST_F(EditorPracticeTest, NonTextOriginalSlugMeansNoOriginalSlug) {
  // The new slug "work-visas" is not a card, so the save appends; a value read as the original
  // slug "family" would rename that card instead.
  save_practice_area(root_, area("Work Visas"), nullptr);
  // The files left by a save with a null original slug are the expected result for every other
  // non-text kind.
  auto want = files();
  struct {
    const char* name;
    Value original_slug;
  } cases[] = {
      {"number", 7},
      {"true", true},
      {"list", json(R"(["family"])")},
      {"object", json(R"({"slug": "family"})")},
  };
  for (const auto& c : cases) {
    // Each case writes, so the fixture is restored first.
    reset();
    EXPECT_EQ(save_practice_area(root_, area("Work Visas"), c.original_slug),
              (ChangedList{"data/practice_areas.toml", "content/practice/work-visas.md"}))
        << c.name;
    EXPECT_EQ(files(), want) << c.name;
  }
}

TEST_F(EditorPracticeTest, DetailPageFailureLeavesCardFileWritten) {
  struct {
    const char* page;
    const char* want;  // nullptr: an unexpected error
  } cases[] = {
      {"+++\ntitle = \n+++\n\nBody\n", nullptr},
      // Escaped in the file, the control character comes back raw from the writer.
      {"+++\ntitle = \"Family\"\nheading = \"x\\u0001\"\n+++\n\nBody\n",
       "Could not save practice 'family': front matter is malformed."},
  };
  // The card file is written before the page is read, so in both cases it differs from the fixture
  // while the page stays as written. The first page has a key with no value, so reading it fails
  // with an error that is not a ContentError.
  for (const auto& c : cases) {
    reset();
    std::string cards = read("data/practice_areas.toml");
    write("content/practice/family.md", c.page);
    auto save = [&] { save_practice_area(root_, area("family", "Family Visas"), "family"); };
    if (c.want) {
      expect_refusal(save, c.want, c.page);
    } else {
      expect_unexpected(save, c.page);
    }
    EXPECT_NE(read("data/practice_areas.toml"), cards) << c.page;
    EXPECT_EQ(read("content/practice/family.md"), c.page);
  }
}

TEST_F(EditorPracticeTest, DeletesCardsAndDetailPage) {
  std::string cards = read("data/practice_areas.toml");
  struct {
    const char* slug;
    ChangedList want;
    std::string cards;
    bool family_page_left;
  } cases[] = {
      {"Family",
       {"data/practice_areas.toml", "content/practice/family.md"},
       std::string(CARDS_HEADER) + ASYLUM_CARD,
       false},
      {"asylum",
       {"data/practice_areas.toml"},
       replace_once(cards, std::string("\n") + ASYLUM_CARD, ""),
       true},
  };
  // "Family" slugifies to "family", so that card and its page both go. Deleting asylum, which has
  // no page, lists only the card file and leaves the family page.
  for (const auto& c : cases) {
    reset();
    EXPECT_EQ(delete_practice_area(root_, c.slug), c.want) << c.slug;
    EXPECT_EQ(read("data/practice_areas.toml"), c.cards) << c.slug;
    EXPECT_EQ(exists("content/practice/family.md"), c.family_page_left) << c.slug;
  }
}

TEST_F(EditorPracticeTest, RefusedDeletesWriteNothing) {
  // With asylum gone, family is the only card left. "" slugifies to "post", which no card has.
  delete_practice_area(root_, "asylum");
  auto before = files();
  struct {
    Value slug;
    const char* want;
  } cases[] = {
      {"nope", "Practice area not found: nope"},
      {"", "Practice area not found: post"},
      {"family", "At least one practice area must remain."},
  };
  for (const auto& c : cases) {
    expect_refusal([&] { delete_practice_area(root_, c.slug); }, c.want, c.want);
    EXPECT_EQ(files(), before) << c.want;
  }
  // A null slug raises a ValueError rather than a ContentError.
  expect_value_error([&] { delete_practice_area(root_, nullptr); }, "null slug");
  EXPECT_EQ(files(), before);
}

TEST_F(EditorPracticeTest, DeleteRefusesCardFileThatWouldNotParse) {
  // A control character, escaped in the file, comes back raw from the writer.
  write("data/practice_areas.toml",
        replace_once(read("data/practice_areas.toml"), "\"Asylum\"", "\"Asylum\\u0001\""));
  // Deleting family re-renders the remaining asylum card with the raw control character. The
  // re-parse fails before any write, so the family card and page stay.
  auto before = files();
  try {
    delete_practice_area(root_, "family");
    ADD_FAILURE() << "no error";
  } catch (const ContentError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Could not save practice areas: the data became invalid ("))
        << e.what();
  }
  EXPECT_EQ(files(), before);
}

// Every entry point refuses with the same message, naming the path relative to root.
TEST_F(EditorPracticeTest, MissingCardFileIsRefused) {
  std::filesystem::remove(root_ / "data/practice_areas.toml");
  const char* want = "File not found: data/practice_areas.toml";
  expect_refusal([&] { load_practice(root_); }, want, "load");
  expect_refusal([&] { save_practice_area(root_, area("x")); }, want, "save");
  expect_refusal([&] { delete_practice_area(root_, "family"); }, want, "delete");
}

}  // namespace
}  // namespace kelvane::editor
