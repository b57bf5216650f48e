/*
 * Table-driven tests of the validators. Each row builds a Value from a string, number, bool or
 * null. outcome turns either a return or a ContentError into one Outcome, so a row can expect
 * success or failure with a single EXPECT_EQ. Only ContentError is caught, so any other exception
 * still fails the test.
 */
#include "website/kelvane/validate.h"

#include <gtest/gtest.h>

namespace kelvane::validate {
namespace {

// What a validator gives: its result, or the ContentError message it raised.
struct Outcome {
  std::string text;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome ok(std::string text) { return {std::move(text), ""}; }
Outcome fails(std::string message) { return {"", std::move(message)}; }

template <typename F>
Outcome outcome(F f) {
  try {
    return ok(f());
  } catch (const ContentError& e) {
    return fails(e.what());
  }
}

// Lets gtest print an Outcome when an EXPECT_EQ fails: ok "text" when error is empty, otherwise
// error "message".
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.error.empty() ? "ok \"" + o.text + "\"" : "error \"" + o.error + "\"");
}

// Builds inputs exactly at and just past a limit, such as repeat("a", 301) against MAX_SHORT.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Require, TrimsAndChecksLength) {
  // The rows cover these cases. No-break space, ideographic space and paragraph separator are
  // trimmed, while zero-width space and byte-order mark are kept. minlen 0 accepts "". Length is
  // counted in code points. Numbers are taken by their text, so -123456 is seven characters
  // against a limit of 6.
  struct {
    Value input;
    size_t maxlen;
    size_t minlen;
    Outcome want;
  } cases[] = {
      {"  Visa help \t", MAX_SHORT, 1, ok("Visa help")},
      {"\u00a0\u3000x\u2029", MAX_SHORT, 1, ok("x")},
      {"\u200bx\ufeff", MAX_SHORT, 1, ok("\u200bx\ufeff")},
      {"   ", MAX_SHORT, 1, fails("Title is required.")},
      {nullptr, MAX_SHORT, 1, fails("Title is required.")},
      {"", MAX_SHORT, 0, ok("")},
      {"ab", MAX_SHORT, 3, fails("Title is required.")},
      {repeat("a", 300), MAX_SHORT, 1, ok(repeat("a", 300))},
      {repeat("a", 301), MAX_SHORT, 1, fails("Title is too long (max 300 characters).")},
      {repeat("é", 300), MAX_SHORT, 1, ok(repeat("é", 300))},
      {"  " + repeat("b", 5) + "  ", 5, 1, ok("bbbbb")},
      {repeat("c", 1201), MAX_MEDIUM, 1, fails("Title is too long (max 1200 characters).")},
      {42, MAX_SHORT, 1, ok("42")},
      {2.5, MAX_SHORT, 1, ok("2.5")},
      {int64_t{-123456}, 6, 1, fails("Title is too long (max 6 characters).")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return require(c.input, "Title", c.maxlen, c.minlen); }), c.want)
        << c.input.text() << " maxlen " << c.maxlen << " minlen " << c.minlen;
  }
}

TEST(Optional, NullAndBlankAreEmpty) {
  // optional never reports a value as required: blank gives "". Trailing spaces are trimmed before
  // the limit is checked, so 300 x's followed by two spaces pass.
  struct {
    Value input;
    Outcome want;
  } cases[] = {
      {nullptr, ok("")},
      {"  ", ok("")},
      {" Lede ", ok("Lede")},
      {repeat("x", MAX_SHORT) + "  ", ok(repeat("x", MAX_SHORT))},
      {repeat("x", MAX_SHORT + 1), fails("Lede is too long (max 300 characters).")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return optional(c.input, "Lede"); }), c.want) << c.input.text();
  }
}

TEST(AsBool, LenientWords) {
  struct {
    Value input;
    bool want;
  } cases[] = {
      {true, true},   {false, false},   {"on", true},  {"no", false},
      {"TRUE", true}, {"Yes ", true},   {" 1 ", true}, {"off", false},
      {"", false},    {nullptr, false}, {1, true},     {0, false},
      {2, false},     {1.0, false},     {"y", false},  {"\u00a0on", true},
  };
  for (const auto& c : cases) EXPECT_EQ(as_bool(c.input), c.want) << c.input.text();
}

TEST(ValidIsoDate, RealGregorianDays) {
  // Leap years: 2024 and 2000 have a February 29, while 2023 and 1900 do not. Year 0000 and the
  // bare number 20240501 fail the date check. A time suffix fails require's 10-character limit
  // first, and blank input fails as required.
  struct {
    Value input;
    Outcome want;
  } cases[] = {
      {"2024-02-29", ok("2024-02-29")},
      {"2000-02-29", ok("2000-02-29")},
      {"0001-01-01", ok("0001-01-01")},
      {"9999-12-31", ok("9999-12-31")},
      {" 2024-05-01 ", ok("2024-05-01")},
      {"2023-02-29", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"1900-02-29", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"2024-04-31", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"2024-13-01", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"2024-00-10", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"2024-01-00", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"0000-01-01", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"2024-2-9", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"2024/02/09", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"+024-02-09", fails("Date must be a real date in YYYY-MM-DD form.")},
      {"２０２４-01-01", fails("Date must be a real date in YYYY-MM-DD form.")},
      {20240501, fails("Date must be a real date in YYYY-MM-DD form.")},
      {"2024-05-01T10:00", fails("Date is too long (max 10 characters).")},
      {"  ", fails("Date is required.")},
      {nullptr, fails("Date is required.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return valid_iso_date(c.input); }), c.want) << c.input.text();
  }
  // The field name given by the caller appears in the message.
  EXPECT_EQ(outcome([] { return valid_iso_date("2024-02-30", "Published"); }),
            fails("Published must be a real date in YYYY-MM-DD form."));
}

TEST(SanitizeBody, StripsTagsAndCollapsesEmptyLines) {
  // In "if a<b and c>d", "<b" opens a tag that runs to the next ">", so " and c" is deleted with
  // it. "<!--", "< 2", "<3" and "</>" are not tags, because no ASCII letter follows. CR and CRLF
  // become LF before blank lines are collapsed.
  struct {
    Value input;
    std::string want;
  } cases[] = {
      {nullptr, ""},
      {"Hello<br>World", "HelloWorld"},
      {"if a<b and c>d", "if ad"},
      {"<a href=\"x\">link</a> and </P>", "link and "},
      {"a<div\nclass=\"x\"\n>b", "ab"},
      {"keep <!-- note --> this", "keep <!-- note --> this"},
      {"1 < 2 > 0, x <3 y>, </> and a <b", "1 < 2 > 0, x <3 y>, </> and a <b"},
      {"\r\n\r\n\r\nX\n\n\n\nY\n", "X\n\nY"},
      {"a\r\rb\r\n\r\n\r\nc", "a\n\nb\n\nc"},
      {"a\n\n \n\n\nb", "a\n\n \n\nb"},
      {"a\n<br>\n<br>\nb", "a\n\nb"},
      {"    indented code\n", "    indented code"},
      {"\t x \t", "\t x \t"},
      {"<p>\n</p>\n<br/>\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_body(c.input), c.want) << c.input.text();
}

TEST(SanitizeBody, LimitCountsTheCleanedText) {
  // The cleaned text "héllo" is 5 code points, so it passes even though the raw input is far
  // longer.
  EXPECT_EQ(outcome([] { return sanitize_body("<b>héllo</b>\n\n\n", "Summary", 5); }), ok("héllo"));
  EXPECT_EQ(outcome([] { return sanitize_body("hello!", "Summary", 5); }),
            fails("Summary is too long (max 5 characters)."));
  EXPECT_EQ(outcome([] { return sanitize_body(repeat("x", MAX_LONG + 1)); }),
            fails("Body is too long (max 60000 characters)."));
}

TEST(RejectMarkup, RefusesTags) {
  // The same tag rule as sanitize_body applies, so "a <b" passes because no ">" follows it, and a
  // newline inside "<img\nsrc=x>" does not hide the tag.
  struct {
    Value input;
    Outcome want;
  } cases[] = {
      {"Tom & Jerry", ok("Tom & Jerry")},
      {"a < b > c", ok("a < b > c")},
      {"1<2", ok("1<2")},
      {"<!-- hi -->", ok("<!-- hi -->")},
      {"a <b", ok("a <b")},
      {nullptr, ok("")},
      {"<b>bold</b>", fails("Name cannot contain HTML or markup.")},
      {"line<br/>", fails("Name cannot contain HTML or markup.")},
      {"x </script>", fails("Name cannot contain HTML or markup.")},
      {"<img\nsrc=x>", fails("Name cannot contain HTML or markup.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return reject_markup(c.input, "Name"); }), c.want) << c.input.text();
  }
}

}  // namespace
}  // namespace kelvane::validate
