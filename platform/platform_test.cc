/*
 * Unit tests for the text formats and helpers: the TOML reader's key order, error positions and
 * nesting limits; the JSON reader's depth, UTF-8, number and byte-order-mark rules; both JSON
 * writers; Value's table order; float text forms; the XML writer; and the line and trim helpers.
 * Most tests run a table of cases in a loop and label each failure with its case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/json.h"
#include "platform/text.h"
#include "platform/toml.h"
#include "platform/xml.h"

namespace kelvane {
namespace {

TEST(Toml, KeepsTheFileOrderOfKeys) {
  // Three top-level keys in file order: zeta, alpha and the array of tables named area, whose row
  // keeps slug before blurb.
  Value t = parse_toml("zeta = 1\nalpha = \"a\"\n[[area]]\nslug = \"x\"\nblurb = \"b\"\n");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.as_table()[0].first, "zeta");
  EXPECT_EQ(t.as_table()[1].first, "alpha");
  const Value& row = t.at("area").as_array()[0];
  EXPECT_EQ(row.as_table()[0].first, "slug");
  EXPECT_EQ(row.as_table()[1].first, "blurb");
}

TEST(Toml, ErrorsCarryLineAndColumn) {
  try {
    parse_toml("a = 1\nb = \n", "data/site.toml");
    FAIL() << "no error";
  } catch (const TomlError& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(std::string(e.what()).rfind("data/site.toml:2:", 0), 0u) << e.what();
  }
}

// A dotted key of thousands of components (a line of 40 KB in a post's front matter) must end
// in a positioned TomlError, not in a stack overflow; nesting that real files use is kept.
TEST(Toml, DeepNestingIsRefusedWithAPosition) {
  auto dotted = [](int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key += ".a";
    return "x = 1\n" + key + " = 1\n";
  };
  struct {
    std::string text;
    bool ok;
    int line;  // of the error
  } cases[] = {
      {dotted(20000), false, 2},
      {dotted(129), false, 2},
      {dotted(128), true, 0},
      {"[" + dotted(2000).substr(6, 3999) + "]\nb = 1\n", false, 1},
      {"x = " + std::string(200, '[') + std::string(200, ']') + "\n", false, 1},
  };
  for (const auto& c : cases) {
    // The first 20 characters identify the case in failure messages.
    std::string head = c.text.substr(0, 20);
    if (c.ok) {
      EXPECT_NO_THROW(parse_toml(c.text, "content/blog/deep.md")) << head;
      continue;
    }
    try {
      parse_toml(c.text, "content/blog/deep.md");
      ADD_FAILURE() << "no error for " << head;
    } catch (const TomlError& e) {
      EXPECT_EQ(e.line(), c.line) << head;
      EXPECT_EQ(std::string(e.what()).rfind("content/blog/deep.md:", 0), 0u) << e.what();
    }
  }
}

TEST(Json, CompactAndPrettyWriters) {
  Value v = parse_json(R"({"b": [1, 2.5, "é"], "a": {}, "c": []})");
  EXPECT_EQ(to_json(v), R"({"b": [1, 2.5, "\u00e9"], "a": {}, "c": []})");
  EXPECT_EQ(to_json_pretty(v), "{\n  \"b\": [\n    1,\n    2.5,\n    \"é\"\n  ],\n  \"a\": {},\n  \"c\": []\n}");
}

TEST(Json, RefusesDeepNestingAndBadUtf8) {
  EXPECT_THROW(parse_json(std::string(100000, '[') + std::string(100000, ']')), JsonError);
  EXPECT_NO_THROW(parse_json(std::string(20, '[') + std::string(20, ']')));
  // Exactly MAX_JSON_DEPTH levels are accepted, and one more is refused.
  EXPECT_NO_THROW(parse_json(std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']')));
  EXPECT_THROW(
      parse_json(std::string(MAX_JSON_DEPTH + 1, '[') + std::string(MAX_JSON_DEPTH + 1, ']')),
      JsonError);
  // The byte 0xFF cannot occur in UTF-8, so a string containing it is refused.
  EXPECT_THROW(parse_json("\"\xff\""), JsonError);
  EXPECT_THROW(parse_json("{\"a\": 1"), JsonError);
}

// The int64_t limits stay Int and the first values past them become BigInt. Any fraction or
// exponent gives Float, even for a whole value. The text() and to_json columns show each number
// written back.
TEST(Json, WholeNumbersKeepTheirExactValue) {
  // Numbers beyond 64 bits keep their decimal text, so they come back as they were sent.
  struct {
    const char* text;
    Value::Kind kind;
    const char* as_text;
  } cases[] = {
      {"9223372036854775807", Value::Kind::Int, "9223372036854775807"},
      {"-9223372036854775808", Value::Kind::Int, "-9223372036854775808"},
      {"9223372036854775808", Value::Kind::BigInt, "9223372036854775808"},
      {"12345678901234567890", Value::Kind::BigInt, "12345678901234567890"},
      {"18446744073709551616", Value::Kind::BigInt, "18446744073709551616"},
      {"-9223372036854775809", Value::Kind::BigInt, "-9223372036854775809"},
      {"123456789012345678901234567890", Value::Kind::BigInt, "123456789012345678901234567890"},
      {"1.5", Value::Kind::Float, "1.5"},
      {"1e20", Value::Kind::Float, "1e+20"},
      {"12345678901234567890.0", Value::Kind::Float, "1.2345678901234567e+19"},
  };
  for (const auto& c : cases) {
    Value v = parse_json(std::string("{\"n\": ") + c.text + "}");
    const Value& n = v.at("n");
    EXPECT_EQ(n.kind(), c.kind) << c.text;
    EXPECT_EQ(n.text(), c.as_text) << c.text;
    EXPECT_EQ(to_json(v), std::string("{\"n\": ") + c.as_text + "}") << c.text;
  }
}

TEST(Json, RepeatedNameKeepsFirstPlaceAndLastValue) {
  // The repeated "a" keeps the first position and the value "last".
  Value v = parse_json(R"({"a": 1, "b": {"x": [true, null]}, "a": "last"})");
  EXPECT_EQ(to_json(v), R"({"a": "last", "b": {"x": [true, null]}})");
}

TEST(Json, RefusesByteOrderMark) {
  struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"\xEF\xBB\xBF{}", false},
      {"\xEF\xBB\xBF\"a\"", false},
      {" \xEF\xBB\xBF{}", false},
      {"\"\xEF\xBB\xBF\"", true},  // inside a string it is an ordinary character
      {"{}", true},
  };
  for (const auto& c : cases) {
    if (c.valid) EXPECT_NO_THROW(parse_json(c.text)) << c.text;
    else EXPECT_THROW(parse_json(c.text), JsonError) << c.text;
  }
}

// Mangled request bodies either parse or fail as JsonError: nothing else escapes the reader.
TEST(Json, MangledInputFailsOnlyAsJsonError) {
  const std::string seed_text = R"({"post": {"title": "A \"b\" \u00e9", "n": [1, 2.5e3, true, null]}})";
  // A fixed seed makes the 3000 rounds repeatable. Each round makes one to five edits: a byte
  // overwritten at random, or a character from the set of JSON punctuation inserted.
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed_text;
    for (int e = 0; e < 1 + static_cast<int>(rng() % 5); ++e) {
      size_t at = rng() % text.size();
      if (rng() % 2) {
        text[at] = static_cast<char>(rng() % 256);
      } else {
        text.insert(at, 1, "{}[]\",:\\u0"[rng() % 11]);
      }
    }
    try {
      Value v = parse_json(text);
      // Whatever parses must also parse again after to_json writes it out.
      parse_json(to_json(v));  // whatever was read writes back as valid JSON
    } catch (const JsonError&) {
    }
  }
}

TEST(Json, EscapesForBothWriters) {
  Value v = Value::table();
  // Holds a quote, a backslash, a newline, byte 0x01 and U+1F600. Both writers escape the first
  // four; only the compact one turns U+1F600 into a surrogate pair.
  v.set("s", "q\" \\ \n\x01 \U0001F600");
  EXPECT_EQ(to_json(v), R"({"s": "q\" \\ \n\u0001 \ud83d\ude00"})");
  EXPECT_EQ(to_json_pretty(v), "{\n  \"s\": \"q\\\" \\\\ \\n\\u0001 \U0001F600\"\n}");
}

// A table keeps insertion order: set on an existing key replaces the value in its place, a new
// key goes last, and erase closes the gap.
TEST(Value, TableKeyOrder) {
  // Lists the table as "key=text " in its stored order, so the expected strings show both the
  // order and the values.
  auto keys = [](const Value& t) {
    std::string out;
    for (const auto& [key, value] : t.as_table()) out += key + "=" + value.text() + " ";
    return out;
  };
  struct {
    const char* name;
    std::function<void(Value&)> change;
    std::string want;
  } cases[] = {
      {"replace first", [](Value& t) { t.set("b", Value(int64_t{9})); }, "b=9 a=2 c=3 "},
      {"replace middle", [](Value& t) { t.set("a", Value("x")); }, "b=1 a=x c=3 "},
      {"replace last", [](Value& t) { t.set("c", Value(true)); }, "b=1 a=2 c=true "},
      {"new key", [](Value& t) { t.set("0", Value(int64_t{0})); }, "b=1 a=2 c=3 0=0 "},
      {"erase then set", [](Value& t) { t.erase("b"), t.set("b", Value(int64_t{4})); },
       "a=2 c=3 b=4 "},
      {"erase missing", [](Value& t) { EXPECT_FALSE(t.erase("z")); }, "b=1 a=2 c=3 "},
  };
  for (const auto& c : cases) {
    Value t = Value::table();
    t.set("b", Value(int64_t{1}));
    t.set("a", Value(int64_t{2}));
    t.set("c", Value(int64_t{3}));
    c.change(t);
    EXPECT_EQ(keys(t), c.want) << c.name;
  }
}

// Whole values gain ".0"; exponents carry a sign and at least two digits; 1e15 is written in full
// while 1e16 switches to exponent form; 0.0001 stays plain while 1e-5 does not; and -0.0 keeps its
// sign.
TEST(Value, FloatTextForms) {
  struct Case {
    double d;
    std::string want;
  } cases[] = {
      {1.0, "1.0"},      {0.1, "0.1"},        {123.0, "123.0"},   {2.5, "2.5"},
      {1e-5, "1e-05"},   {0.0001, "0.0001"},  {1e16, "1e+16"},    {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},    {1.5e-7, "1.5e-07"}, {1e100, "1e+100"},  {-2.5e20, "-2.5e+20"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_float(c.d), c.want) << c.want;
}

TEST(Xml, IndentsAndWritesEmptyElements) {
  // add returns the new child, so children can be added to it in turn. Text escapes &, < and > but
  // leaves '"' alone, and an element with no content is written as "<description />".
  XmlElement root{"rss", {{"version", "2.0"}}, {}, {}};
  XmlElement& ch = root.add("channel");
  ch.add("title", "A & B <c> \"q\"");
  ch.add("description");
  EXPECT_EQ(xml_document(root),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n  <channel>\n"
            "    <title>A &amp; B &lt;c&gt; \"q\"</title>\n    <description />\n  </channel>\n"
            "</rss>\n");
}

TEST(Text, TrimAndLines) {
  // Trimming removes the no-break and ideographic spaces but keeps the zero-width space.
  EXPECT_EQ(trim("\u00a0 x \u3000"), "x");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");
  // Lines end at \r\n, form feed and U+2028. The \n after U+2028 ends an extra empty line, giving
  // four. boundaries_to_lf turns \r\n, \r and U+0085 into \n.
  std::string_view text = "a\r\nb\x0c" "c\u2028\n";
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) lines.push_back(next_line_universal(text, pos));
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "c", ""}));
  EXPECT_EQ(boundaries_to_lf("a\r\nb\rc\u0085d\n"), "a\nb\nc\nd\n");
}

}  // namespace
}  // namespace kelvane
