#include <gtest/gtest.h>

#include <random>

#include "platform/json.h"
#include "platform/text.h"
#include "platform/toml.h"
#include "platform/xml.h"

namespace kelvane {
namespace {

TEST(Toml, KeepsTheFileOrderOfKeys) {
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

TEST(Json, CompactAndPrettyWriters) {
  Value v = parse_json(R"({"b": [1, 2.5, "é"], "a": {}, "c": []})");
  EXPECT_EQ(to_json(v), R"({"b": [1, 2.5, "\u00e9"], "a": {}, "c": []})");
  EXPECT_EQ(to_json_pretty(v), "{\n  \"b\": [\n    1,\n    2.5,\n    \"é\"\n  ],\n  \"a\": {},\n  \"c\": []\n}");
}

TEST(Json, RefusesDeepNestingAndBadUtf8) {
  EXPECT_THROW(parse_json(std::string(100000, '[') + std::string(100000, ']')), JsonError);
  EXPECT_NO_THROW(parse_json(std::string(20, '[') + std::string(20, ']')));
  EXPECT_THROW(parse_json("\"\xff\""), JsonError);
  EXPECT_THROW(parse_json("{\"a\": 1"), JsonError);
}

// Mangled request bodies either parse or fail as JsonError: nothing else escapes the reader.
TEST(Json, MangledInputFailsOnlyAsJsonError) {
  const std::string seed_text = R"({"post": {"title": "A \"b\" \u00e9", "n": [1, 2.5e3, true, null]}})";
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
      parse_json(to_json(v));  // whatever was read writes back as valid JSON
    } catch (const JsonError&) {
    }
  }
}

TEST(Json, EscapesForBothWriters) {
  Value v = Value::table();
  v.set("s", "q\" \\ \n\x01 \U0001F600");
  EXPECT_EQ(to_json(v), R"({"s": "q\" \\ \n\u0001 \ud83d\ude00"})");
  EXPECT_EQ(to_json_pretty(v), "{\n  \"s\": \"q\\\" \\\\ \\n\\u0001 \U0001F600\"\n}");
}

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
  EXPECT_EQ(trim("\u00a0 x \u3000"), "x");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");
  std::string_view text = "a\r\nb\x0c" "c\u2028\n";
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) lines.push_back(next_line_universal(text, pos));
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "c", ""}));
  EXPECT_EQ(boundaries_to_lf("a\r\nb\rc\u0085d\n"), "a\nb\nc\nd\n");
}

}  // namespace
}  // namespace kelvane
