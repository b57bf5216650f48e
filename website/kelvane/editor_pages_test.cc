/*
 * Tests the editor's load and save functions for testimonials, the About page, the contact details
 * and the site settings against the fixture site at root_ from EditorSiteTest. Save tests check
 * both the returned ChangedList and the exact text written, so whitespace and key order in
 * expected strings matter. Refusal tests compare the ContentError message and then require files()
 * to equal a snapshot taken before the call. save_contact writes data/site.toml before
 * content/contact.md, so a failure in its page part leaves the site file already changed. Loops
 * whose cases write call reset() first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "website/kelvane/editor.h"
#include "website/kelvane/editor_test_support.h"

namespace kelvane::editor {
namespace {

using EditorPagesTest = EditorSiteTest;

// Header that save_testimonials puts ahead of the rows. Tests compare whole files, so this text
// has to match it byte for byte.
const char* const TESTIMONIALS_HEAD =
    "# Client success stories.\n"
    "#\n"
    "# ETHICS (CA RPC 7.1):\n"
    "#  - `approved = true`  entries are REAL, client-CONSENTED published reviews;\n"
    "#    the build badges them \"Verified\". Set approved = true ONLY for a real,\n"
    "#    consented quote (record provenance in `source`).\n"
    "#  - `approved = false` entries are ILLUSTRATIVE SAMPLES for layout only —\n"
    "#    the build badges them \"Illustrative\" with a proximate results disclaimer.\n"
    "#\n"
    "# This file is maintained by the Kelvane author tool. Add real client reviews\n"
    "# here as you collect consent; peer-attorney endorsements are intentionally\n"
    "# excluded (presenting them as client testimonials would be misleading).\n"
    "\n"
    "note = \"Real verified client reviews plus clearly-labeled illustrative samples for "
    "layout.\"\n";

// Runs `save` and expects a ContentError whose message starts with `prefix`.
template <typename F>
void expect_refusal_prefix(F&& save, std::string_view prefix, std::string_view context) {
  // Used where the message ends in parser detail after the opening parenthesis, so only the prefix
  // is stable. An exception other than ContentError is not caught here, and gtest reports it as a
  // failure.
  try {
    save();
    // Reached only when save returned normally, which counts as a failure.
    ADD_FAILURE() << context << ": no error";
  } catch (const ContentError& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(prefix)) << context << ": " << e.what();
  }
}

// ---- Testimonials ----

TEST_F(EditorPagesTest, LoadsTestimonials) {
  // The expected rows carry ids 0 and 1 in list order, and the sample row's source comes back as
  // an empty string.
  EXPECT_EQ(load_testimonials(root_), json(R"({"testimonials": [
    {"id": 0, "quote": "Clear advice from start to finish.", "cite": "A. Client",
     "source": "Google review, 2024", "approved": true},
    {"id": 1, "quote": "Sample quote for layout.", "cite": "Sample client", "source": "",
     "approved": false}]})"));
}

TEST_F(EditorPagesTest, SavesTestimonialsInTheOrderGiven) {
  // Rows are written in the order given, not by id, and the id is not stored. Values are trimmed,
  // the blank source " " is left out and the unknown "extra" key is dropped. The text "yes" for
  // approved is written as true.
  EXPECT_EQ(save_testimonials(root_, json(R"([
    {"id": 1, "quote": "Sample quote.", "cite": "Sample client", "source": " ", "approved": false},
    {"id": 0, "quote": " Clear advice. ", "cite": "A. Client", "source": "Google review",
     "approved": "yes", "extra": "dropped"}])")),
            ChangedList{"data/testimonials.toml"});
  // Rows are separated by a blank line, and keys follow quote, cite, source, approved.
  EXPECT_EQ(read("data/testimonials.toml"), std::string(TESTIMONIALS_HEAD) +
                                                "\n"
                                                "[[testimonial]]\n"
                                                "quote = \"Sample quote.\"\n"
                                                "cite = \"Sample client\"\n"
                                                "approved = false\n"
                                                "\n"
                                                "[[testimonial]]\n"
                                                "quote = \"Clear advice.\"\n"
                                                "cite = \"A. Client\"\n"
                                                "source = \"Google review\"\n"
                                                "approved = true\n");
}

// An empty list still rewrites the file as the header plus two newlines, and that text loads back
// as an empty list.
TEST_F(EditorPagesTest, SavesEmptyTestimonialsList) {
  EXPECT_EQ(save_testimonials(root_, Value::array()), ChangedList{"data/testimonials.toml"});
  EXPECT_EQ(read("data/testimonials.toml"), std::string(TESTIMONIALS_HEAD) + "\n\n");
  EXPECT_EQ(load_testimonials(root_), json(R"({"testimonials": []})"));
}

TEST_F(EditorPagesTest, RefusedTestimonialsWriteNothing) {
  // A valid row, reused to put a bad row after it or, on its own, to show a request that is not a
  // list.
  const std::string ok = R"({"quote": "Fine.", "cite": "A"})";
  struct {
    std::string rows;
    const char* want;
  } cases[] = {
      {"null", "Testimonials must be a list."},
      {ok, "Testimonials must be a list."},
      {"[" + ok + R"(, {"cite": "B"}])", "Quote is required."},
      {R"([{"quote": ")" + letters(1201) + R"(", "cite": "B"}])",
       "Quote is too long (max 1200 characters)."},
      {R"([{"quote": "<q>Great</q>", "cite": "B"}])", "Quote cannot contain HTML or markup."},
      {R"([{"quote": "Fine.", "cite": " "}])", "Author / attribution is required."},
      {R"([{"quote": "Fine.", "cite": ")" + letters(301) + R"("}])",
       "Author / attribution is too long (max 300 characters)."},
      {R"([{"quote": "Fine.", "cite": "<b>B</b>"}])",
       "Author / attribution cannot contain HTML or markup."},
      {R"([{"quote": "Fine.", "cite": "B", "source": ")" + letters(301) + R"("}])",
       "Source is too long (max 300 characters)."},
      // The first failing row decides, even before a malformed later row.
      {R"([{"cite": "B"}, 5])", "Quote is required."},
  };
  // Every refusal must leave files() equal to this snapshot, whichever check failed. The limits
  // are 1200 characters for the quote and 300 for cite and source, so 1201 and 301 letters go one
  // over.
  auto before = files();
  for (const auto& c : cases) {
    expect_refusal([&] { save_testimonials(root_, json(c.rows)); }, c.want, c.rows);
    EXPECT_EQ(files(), before) << c.rows;
  }
  // A number as a row after a valid row raises a ValueError rather than a ContentError, and it
  // still writes nothing.
  expect_value_error([&] { save_testimonials(root_, json("[" + ok + ", 5]")); }, "numeric row");
  EXPECT_EQ(files(), before);
}

// ---- About ----

TEST_F(EditorPagesTest, LoadsAndSavesAbout) {
  EXPECT_EQ(load_about(root_), json(R"({"heading": "About the attorney",
    "lede": "Ada helps families.", "body": "Ada's story.\n\nMore of it."})"));
  // Without a lede the page stores an empty one; the body is cleaned.
  EXPECT_EQ(save_about(root_, json(R"({"heading": " About Ada ",
    "body": "New <em>story</em>.\r\n\r\n\r\n\r\nEnd.\n"})")),
            ChangedList{"content/about.md"});
  // The trimmed heading is also written as the title, around the fixed keys template, slug and
  // show_photo. The body "New <em>story</em>.\r\n\r\n\r\n\r\nEnd.\n" loses its tag, gets LF line
  // ends and keeps a single blank line, giving "New story.\n\nEnd.\n".
  EXPECT_EQ(read("content/about.md"),
            "+++\n"
            "template = \"page\"\n"
            "title = \"About Ada\"\n"
            "slug = \"about\"\n"
            "heading = \"About Ada\"\n"
            "lede = \"\"\n"
            "show_photo = true\n"
            "+++\n"
            "\n"
            "New story.\n"
            "\n"
            "End.\n");
}

TEST_F(EditorPagesTest, RefusedAboutWritesNothing) {
  struct {
    const char* field;
    Value value;
    const char* want;
  } cases[] = {
      {"heading", nullptr, "Heading is required."},
      {"heading", letters(301), "Heading is too long (max 300 characters)."},
      {"heading", "<h2>About</h2>", "Heading cannot contain HTML or markup."},
      {"lede", letters(1201), "Intro is too long (max 1200 characters)."},
      {"lede", "<i>x</i>", "Intro cannot contain HTML or markup."},
      {"body", "<p>\r\n</p>", "The About page body cannot be empty."},
      {"body", nullptr, "The About page body cannot be empty."},
      {"body", letters(60001), "About body is too long (max 60000 characters)."},
      {"heading", "Tab\x1b", "Could not save about page: front matter is malformed."},
  };
  // Limits are 300 for the heading, 1200 for the intro and 60000 for the body. A body of only tags
  // and line breaks cleans to nothing and is refused as empty, the same as null. "Tab\x1b" passes
  // the markup check, but the rendered front matter fails its re-check.
  auto before = files();
  for (const auto& c : cases) {
    // Each case starts from a valid request and overwrites one field, so only that field can cause
    // the refusal.
    Value request = json(R"({"heading": "H", "lede": "L", "body": "B"})");
    request.set(c.field, c.value);
    expect_refusal([&] { save_about(root_, request); }, c.want, c.want);
    EXPECT_EQ(files(), before) << c.want;
  }
  // A list instead of an object raises a ValueError, and no file is touched.
  expect_value_error([&] { save_about(root_, json(R"(["heading"])")); }, "list request");
  EXPECT_EQ(files(), before);
}

// ---- Contact ----

TEST_F(EditorPagesTest, LoadsContact) {
  // The contact data joins the email and address keys from data/site.toml with the heading, lede
  // and body from content/contact.md.
  EXPECT_EQ(load_contact(root_), json(R"({"email": "ada@fixture.example",
    "address_street": "1 Main Street", "address_city": "Springfield", "address_region": "CA",
    "heading": "Get in touch", "lede": "Book a time.", "body": "Email or book online."})"));
}

TEST_F(EditorPagesTest, ContactKeysChangeInPlace) {
  struct {
    const char* request;
    const char* old_line;
    const char* new_line;
  } cases[] = {
      {R"({"email": " new@fixture.example "})", "email = \"ada@fixture.example\"",
       "email = \"new@fixture.example\""},
      {R"({"email": null})", "email = \"ada@fixture.example\"", "email = \"\""},
      {R"({"address_city": "Oakland & Co"})", "address_city = \"Springfield\"",
       "address_city = \"Oakland & Co\""},
  };
  for (const auto& c : cases) {
    // Each case writes data/site.toml, so the fixture is restored first. These requests hold only
    // site keys, so contact.md is neither written nor listed. The email is trimmed, null is stored
    // as "", and "&" is kept as plain text.
    reset();
    std::string site = read("data/site.toml");
    auto before = files();
    EXPECT_EQ(save_contact(root_, json(c.request)), ChangedList{"data/site.toml"}) << c.request;
    // replace_once on the text read before the save shows that only the one line changed and every
    // other byte stayed.
    EXPECT_EQ(read("data/site.toml"), replace_once(site, c.old_line, c.new_line)) << c.request;
    // site.toml is removed from both snapshots, so the comparison covers every other file.
    before.erase("data/site.toml");
    auto after = files();
    after.erase("data/site.toml");
    EXPECT_EQ(after, before) << c.request;
  }
}

// A request with page keys lists both files, site.toml first, even though the site text stays the
// same. The body "<br>\n\n" cleans to empty, so the old body stays. The missing lede keeps "Book a
// time.", the title stays "Contact", show_booking is kept, and only the heading changes.
TEST_F(EditorPagesTest, ContactPageKeepsBodyWhenEmptied) {
  std::string site = read("data/site.toml");
  EXPECT_EQ(save_contact(root_, json(R"({"heading": "Write to us", "body": "<br>\n\n"})")),
            (ChangedList{"data/site.toml", "content/contact.md"}));
  EXPECT_EQ(read("data/site.toml"), site);
  EXPECT_EQ(read("content/contact.md"),
            "+++\ntemplate = \"page\"\ntitle = \"Contact\"\nslug = \"contact\"\n"
            "heading = \"Write to us\"\nlede = \"Book a time.\"\nshow_booking = true\n+++\n\n"
            "Email or book online.\n");
}

TEST_F(EditorPagesTest, RefusedContactKeysWriteNothing) {
  struct {
    std::string request;
    const char* want;
  } cases[] = {
      {R"({"email": "ada"})", "Email must be a valid address."},
      {R"({"email": "ada @fixture.example"})", "Email must be a valid address."},
      {R"({"email": ")" + letters(301) + R"(@x"})", "Email is too long (max 300 characters)."},
      {R"({"address_street": ")" + letters(301) + R"("})",
       "address_street is too long (max 300 characters)."},
      {R"({"address_region": "<b>CA</b>"})", "address_region cannot contain HTML or markup."},
      // The email is checked before anything, also when the page part is fine.
      {R"({"heading": "Fine", "email": "nobody"})", "Email must be a valid address."},
  };
  // An email needs an @ and no spaces. The long case is 301 letters plus "@x", which is 303
  // characters. Address keys appear under their raw key names in the messages. All these refusals
  // come before site.toml is written.
  auto before = files();
  for (const auto& c : cases) {
    expect_refusal([&] { save_contact(root_, json(c.request)); }, c.want, c.request);
    EXPECT_EQ(files(), before) << c.request;
  }
}

TEST_F(EditorPagesTest, ContactPageFailureLeavesSiteWritten) {
  struct {
    const char* request;
    const char* want;
  } cases[] = {
      {R"({"email": "new@fixture.example", "heading": ""})", "Heading is required."},
      {R"({"email": "new@fixture.example", "lede": "<b>x</b>"})",
       "Intro cannot contain HTML or markup."},
      {R"({"email": "new@fixture.example", "heading": "x\u0001"})",
       "Could not save contact page: front matter is malformed."},
  };
  for (const auto& c : cases) {
    reset();
    std::string site = read("data/site.toml");
    std::string page = read("content/contact.md");
    expect_refusal([&] { save_contact(root_, json(c.request)); }, c.want, c.request);
    EXPECT_EQ(read("data/site.toml"),
              replace_once(site, "ada@fixture.example", "new@fixture.example"))
        << c.request;
    EXPECT_EQ(read("content/contact.md"), page) << c.request;
  }
}

// ---- Settings ----

TEST_F(EditorPagesTest, LoadsSettings) {
  // Only these five keys come back; contact keys such as email are not part of the settings.
  EXPECT_EQ(load_settings(root_), json(R"({"firm_name": "Fixture Law", "attorney": "Ada Fixture",
    "booking_url": "https://book.example/ada", "booking_label": "Book now",
    "base_url": "https://fixture.example"})"));
}

TEST_F(EditorPagesTest, SettingsChangeInPlace) {
  std::string site = read("data/site.toml");
  EXPECT_EQ(save_settings(root_, json(R"({"firm_name": " New Firm ",
    "booking_url": "http://book.example/new", "email": "ignored@x.example"})")),
            ChangedList{"data/site.toml"});
  // The comment after the booking address goes with its line; every other byte stays.
  std::string want = replace_once(site, "firm_name = \"Fixture Law\"", "firm_name = \"New Firm\"");
  want = replace_once(want, "booking_url = \"https://book.example/ada\" # the scheduler",
                      "booking_url = \"http://book.example/new\"");
  EXPECT_EQ(read("data/site.toml"), want);

  // An empty request rewrites the file with identical text and still reports it as changed.
  site = read("data/site.toml");
  EXPECT_EQ(save_settings(root_, Value::table()), ChangedList{"data/site.toml"});
  EXPECT_EQ(read("data/site.toml"), site);
}

TEST_F(EditorPagesTest, RefusedSettingsWriteNothing) {
  struct {
    std::string request;
    const char* want;
  } cases[] = {
      {R"({"firm_name": ""})", "firm_name is required."},
      {R"({"attorney": null})", "attorney is required."},
      {R"({"booking_label": ")" + letters(301) + R"("})",
       "booking_label is too long (max 300 characters)."},
      {R"({"attorney": "<b>Ada</b>"})", "attorney cannot contain HTML or markup."},
      {R"({"base_url": "ftp://fixture.example"})", "base_url must start with http:// or https://"},
      {R"({"booking_url": "HTTPS://book.example"})",
       "booking_url must start with http:// or https://"},
      // A later bad key refuses the whole save, earlier good ones included.
      {R"({"firm_name": "Fine", "base_url": "fixture.example"})",
       "base_url must start with http:// or https://"},
  };
  auto before = files();
  for (const auto& c : cases) {
    expect_refusal([&] { save_settings(root_, json(c.request)); }, c.want, c.request);
    EXPECT_EQ(files(), before) << c.request;
  }
}

TEST_F(EditorPagesTest, SiteKeysMissingOrUnparsableAreRefused) {
  // Removing the region line before the snapshot makes the edited file the baseline for the checks
  // that follow.
  write("data/site.toml", replace_once(read("data/site.toml"), "address_region = \"CA\"\n", ""));
  auto before = files();
  // Keys are only replaced in place, so a key absent from the file is refused rather than
  // appended.
  expect_refusal([&] { save_contact(root_, json(R"({"address_region": "NV"})")); },
                 "Setting 'address_region' was not found and cannot be added.", "missing key");
  // A control character passes the field checks, but the re-parse of the rendered site file fails.
  // The message then carries parser detail inside the parentheses.
  expect_refusal_prefix([&] { save_contact(root_, json(R"({"address_city": "A\u0001"})")); },
                        "Could not save contact settings: the data became invalid (",
                        "contact re-check");
  expect_refusal_prefix([&] { save_settings(root_, json(R"({"firm_name": "A\u0001"})")); },
                        "Could not save site settings: the data became invalid (",
                        "settings re-check");
  EXPECT_EQ(files(), before);
}

TEST_F(EditorPagesTest, MissingFilesAreRefused) {
  // std::function lets calls with different lambda types share one array.
  struct {
    const char* rel;
    std::function<void()> call;
  } cases[] = {
      {"data/testimonials.toml", [&] { load_testimonials(root_); }},
      {"content/about.md", [&] { load_about(root_); }},
      {"content/about.md", [&] { save_about(root_, json(R"({"heading": "H", "body": "B"})")); }},
      {"content/contact.md", [&] { load_contact(root_); }},
      {"data/site.toml", [&] { save_contact(root_, Value::table()); }},
      {"data/site.toml", [&] { save_settings(root_, Value::table()); }},
  };
  // Each case restores the fixture and deletes one file, and the message names the path relative
  // to root. save_contact and save_settings still read site.toml even with an empty table, so they
  // refuse too.
  for (const auto& c : cases) {
    reset();
    std::filesystem::remove(root_ / c.rel);
    expect_refusal(c.call, "File not found: " + std::string(c.rel), c.rel);
  }
}

}  // namespace
}  // namespace kelvane::editor
