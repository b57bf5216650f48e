/*
 * Checks the content model against fixed cases: splitting front matter from the body, the fast
 * plain reader agreeing with the TOML reader, slug URLs and output files, post-date parsing, text
 * forms, display and ordering. A last test mangles a full content file thousands of times with a
 * seeded generator and requires that any failure be a positioned TomlError.
 */
#include "website/build/site_content.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "platform/toml.h"

namespace kelvane::site {
namespace {

TEST(FrontMatter, SplitsTableAndBody) {
  struct Case {
    std::string text;
    std::string title;  // "" when the table must be empty
    std::string body;
  } cases[] = {
      {"+++\ntitle = \"A\"\n+++\n\nBody\n", "A", "Body"},
      {"+++\r\ntitle = \"A\"\r\n+++\r\n\r\nBody\r\nMore\r\n", "A", "Body\nMore"},
      {"  +++  \ntitle = \"A\"\n +++\nBody", "A", "Body"},
      {"+++\n+++\nrest\n", "", "rest"},
      // Only an opening delimiter: no front matter, the whole text is the body.
      {"+++\ntitle = \"A\"\nBody\n", "", "+++\ntitle = \"A\"\nBody\n"},
      {"no front matter\n", "", "no front matter\n"},
      {"", "", ""},
      // Blank lines after the delimiter go; a line of spaces stays; the form feed breaks lines.
      {"+++\ntitle = \"A\"\n+++\n\n\n  \nx\fy\n\n", "A", "  \nx\ny\n"},
      {"+++\ntitle = \"A\"\n+++\u2028Body", "A", "Body"},
  };
  for (const Case& c : cases) {
    FrontMatterDocument doc = parse_front_matter(c.text);
    EXPECT_EQ(doc.body, c.body) << c.text;
    // An empty table is checked by size alone, so a file with no front matter and an empty
    // "+++\n+++" block both land here.
    if (c.title.empty()) {
      EXPECT_EQ(doc.fm.size(), 0u) << c.text;
    } else {
      EXPECT_EQ(doc.fm.at("title").as_string(), c.title) << c.text;
    }
  }
}

TEST(FrontMatter, TomlErrorCountsLinesFromTheTopOfTheFile) {
  try {
    parse_front_matter("+++\ntitle = \"A\"\ndate = \n+++\nbody", "content/blog/x.md");
    FAIL() << "no error";
  } catch (const TomlError& e) {
    EXPECT_EQ(e.line(), 3);
    // rfind with position 0 matches only at the start, so this asserts the message begins with the
    // source name and the shifted line.
    EXPECT_EQ(std::string(e.what()).rfind("content/blog/x.md:3:", 0), 0u) << e.what();
  }
}

// Front matter in the editor's plain form is read without the TOML reader; every text, plain or
// not, must give the table (or the error) the TOML reader gives.
TEST(FrontMatter, TableEqualsTheTomlReaders) {
  // Besides plain forms, the list holds each thing that sends the text to the TOML reader: an
  // escape, non-ASCII, a tab in a string, a comment, a literal string, a date, a number, a
  // near-boolean, quoted and dotted keys, a table, a repeated key and malformed lines.
  const std::string cases[] = {
      "title = \"A\"\ndraft = false\nslug = \"a-b_c\"\n  indented\t=\t\"x\"  \n\n",
      "title = \"\"\ndraft = true",
      "1-2_x = \"digits and dashes are bare keys\"",
      "title = \"It's \\\"quoted\\\"\"",
      "title = \"caf\u00e9 \u2014 na\u00efve\"",
      "title = \"tab\tinside\"",
      "title = \"A\" # a comment",
      "title = 'literal'",
      "date = 2024-03-07",
      "count = 3",
      "draft = truer",
      "\"quoted key\" = \"x\"",
      "a.b = \"dotted\"",
      "[table]\nx = \"y\"",
      "title = \"A\"\ntitle = \"B\"",
      "title = \"unterminated",
      "title =",
      "= \"no key\"",
      "",
  };
  for (const std::string& toml : cases) {
    std::string text = "+++\n" + toml + "\n+++\nbody";
    std::optional<Value> want;
    std::string want_error;
    try {
      // The expectation comes from the bare TOML text; descriptions are compared rather than
      // what(), which would differ by the one-line shift parse_front_matter adds.
      want = parse_toml(toml);
    } catch (const TomlError& e) {
      want_error = e.description();
    }
    try {
      Value got = parse_front_matter(text).fm;
      // A success here while the TOML reader refused counts as a failure: both paths must accept
      // the same texts.
      ASSERT_TRUE(want) << toml << ": the TOML reader refuses it: " << want_error;
      EXPECT_EQ(got, *want) << toml;
    } catch (const TomlError& e) {
      EXPECT_FALSE(want) << toml << ": " << e.what();
      EXPECT_EQ(e.description(), want_error) << toml;
    }
  }
}

TEST(Slugs, UrlAndOutputFile) {
  struct Case {
    std::string slug, url, file;
  } cases[] = {
      {"", "/", "index.html"},
      {"/", "/", "index.html"},
      {"about", "/about/", "about/index.html"},
      {"/about/", "/about/", "about/index.html"},
      {"practice/eb-1a", "/practice/eb-1a/", "practice/eb-1a/index.html"},
      {"a/b/c", "/a/b/c/", "a/b/c/index.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_for(c.slug), c.url) << c.slug;
    EXPECT_EQ(out_path("/out", c.slug), std::filesystem::path("/out") / c.file) << c.slug;
  }
}

TEST(PostDates, ParsesTheAcceptedForms) {
  struct Case {
    std::string text;
    std::string want;  // format_datetime of the result
  } cases[] = {
      {"2024-03-07", "2024-03-07 00:00:00"},
      {"2024-03-07T09", "2024-03-07 09:00:00"},
      {"2024-03-07 09:30", "2024-03-07 09:30:00"},
      {"2024-03-07T09:30:15", "2024-03-07 09:30:15"},
      {"2024-03-07T09:30:15.250", "2024-03-07 09:30:15.250000"},
      {"2024-03-07T09:30:15.000001", "2024-03-07 09:30:15.000001"},
      {"2024-03-07T09:30:15+02:00", "2024-03-07 09:30:15+02:00"},
      {"2024-03-07T09:30-05:30", "2024-03-07 09:30:00-05:30"},
      {"2024-03-07 09:30:15+00:00", "2024-03-07 09:30:15+00:00"},
      {"2024-03-07\u00e909:30", "2024-03-07 09:30:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_datetime(parse_post_date(c.text)), c.want) << c.text;
  }
  // Each rejected form breaks one rule: single-digit month and day, 29 February in the non-leap
  // 2023, slashes, words, a one-digit hour, a two-digit fraction, "Z" where a sign is needed, a
  // separator with no time after it, month 13, and empty text.
  for (std::string bad : {"2024-3-7", "2023-02-29", "2024/03/07", "March 7", "2024-03-07T9",
                          "2024-03-07T09:30:15.12", "2024-03-07T09:30Z", "2024-03-07 ",
                          "2024-13-01", ""}) {
    EXPECT_THROW(parse_post_date(bad), std::runtime_error) << bad;
  }
}

TEST(PostDates, TextFormOfTomlValues) {
  Value fm = parse_toml(
      "a = 2024-03-07\nb = 2024-03-07T10:11:12\nc = 2024-03-07T10:11:12Z\n"
      "d = 2024-03-07T10:11:12.5-07:00\ne = \"2024-03-07\"\n");
  EXPECT_EQ(date_text(fm.at("a")), "2024-03-07");
  EXPECT_EQ(date_text(fm.at("b")), "2024-03-07 10:11:12");
  // A Z suffix comes out as +00:00 and the half second as six fraction digits.
  EXPECT_EQ(date_text(fm.at("c")), "2024-03-07 10:11:12+00:00");
  EXPECT_EQ(date_text(fm.at("d")), "2024-03-07 10:11:12.500000-07:00");
  EXPECT_EQ(date_text(fm.at("e")), "2024-03-07");
  for (const char* key : {"a", "b", "c", "d", "e"}) {
    EXPECT_NO_THROW(parse_post_date(date_text(fm.at(key)))) << key;
  }
}

TEST(PostDates, DisplayAndOrder) {
  EXPECT_EQ(date_display({2024, 3, 7}), "March 7, 2024");
  EXPECT_EQ(date_display({2023, 12, 25}), "December 25, 2023");
  struct {
    const char* a;
    const char* b;
    bool want;  // a before b
  } cases[] = {
      // 10:00+02:00 is 08:00 UTC, before 09:00+00:00.
      {"2024-01-01T10:00+02:00", "2024-01-01T09:00+00:00", true},
      {"2024-01-01T09:00+00:00", "2024-01-01T10:00+02:00", false},
      // Within one second the fraction decides; a whole second outweighs any fraction.
      {"2024-01-01T09:00:00.250+00:00", "2024-01-01T09:00:00.500+00:00", true},
      {"2024-01-01T09:00:00.999999+00:00", "2024-01-01T09:00:01+00:00", true},
      {"2024-01-01T09:00:01+00:00", "2024-01-01T09:00:00.999999+00:00", false},
      {"2024-01-01T09:00:00.500+00:00", "2024-01-01T09:00:00.500+00:00", false},
      // The same moment written with two offsets is not before itself.
      {"2024-01-01T00:30+01:00", "2023-12-31T23:30+00:00", false},
      {"2024-01-01", "2024-01-02", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(datetime_less(parse_post_date(c.a), parse_post_date(c.b)), c.want)
        << c.a << " < " << c.b;
  }
  // A date alone has no offset, so pairing it with an offset date-time throws instead of ordering.
  EXPECT_THROW(datetime_less(parse_post_date("2024-01-01"), parse_post_date("2024-01-01T00:00+00:00")),
               std::runtime_error);
}

}  // namespace
}  // namespace kelvane::site

namespace kelvane::site {
namespace {

// Mangled content files either parse or fail with a TomlError that carries a position: never
// another failure, never a crash.
TEST(FrontMatter, MangledFilesFailOnlyAsTomlErrors) {
  // The seed holds an escaped quote, an offset date-time, an array and an array of tables, so even
  // unmangled it goes through the TOML reader, and its CRLF ending exercises line-boundary
  // splitting in the body.
  const std::string seed_text =
      "+++\ntitle = \"A \\\"quoted\\\" title\"\ndate = 2024-03-07T10:00:00+02:00\n"
      "tags = [\"a\", \"b\"]\n[[valueprop]]\ntitle = \"x\"\nbody = 'y'\n+++\n\nBody\r\n";
  // A fixed seed makes every run mangle the same texts, so a failure reproduces.
  std::mt19937 rng(7);
  // Inserted characters favour TOML punctuation, the delimiter's plus sign, line breaks, a
  // backslash, a control byte and bytes above ASCII, which stress both readers and the line
  // splitting.
  const char alphabet[] = "+=\"'[]{}.,#\n\r\\ \x01\x80\xc3\xa9\xe2\x80\xa8tz0:-";
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed_text;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position ranges up to the size, so an insert can append at the end; erase and
      // overwrite check it first.
      size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
      }
    }
    try {
      parse_front_matter(text, "content/x.md");
    } catch (const TomlError& e) {
      // Any exception other than TomlError leaves the test body and fails it.
      EXPECT_GE(e.line(), 1) << text;
    }
  }
}

}  // namespace
}  // namespace kelvane::site
