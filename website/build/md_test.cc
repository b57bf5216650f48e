#include "website/build/md.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kelvane::md {
namespace {

using namespace std::string_literals;

struct Case {
  std::string input;
  std::string want;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(render(c.input), c.want) << "input: \"" << c.input << "\"";
  }
}

TEST(MdBlocks, Headings) {
  expect_cases({
      {"# Title", "<h2>Title</h2>"},
      {"## Title", "<h2>Title</h2>"},
      {"### Title", "<h3>Title</h3>"},
      {"###### Six", "<h6>Six</h6>"},
      {"####### Seven", "<p>####### Seven</p>"},
      {"  ##\t Spaced out  ", "<h2>Spaced out</h2>"},
      {"#\u00a0No-break space", "<h2>No-break space</h2>"},
      {"## # hash", "<h2># hash</h2>"},
      {"#hashtag", "<p>#hashtag</p>"},
      {"#", "<p>#</p>"},
      {"# **Bold** title", "<h2><strong>Bold</strong> title</h2>"},
  });
}

TEST(MdBlocks, EscapesTheAuthorsMarkup) {
  expect_cases({
      {"<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"Fees & costs", "<p>Fees &amp; costs</p>"},
      {"&lt; typed", "<p>&amp;lt; typed</p>"},
      {"\"double\" and 'single'", "<p>\"double\" and 'single'</p>"},
  });
}

TEST(MdBlocks, Paragraphs) {
  expect_cases({
      {"one\ntwo", "<p>one two</p>"},
      {"  one  \n\t two ", "<p>one two</p>"},
      {"one\n\ntwo", "<p>one</p>\n<p>two</p>"},
      {"one\n \t\ntwo", "<p>one</p>\n<p>two</p>"},
      // Lines that do not start a block continue the paragraph.
      {"text\n#hashtag", "<p>text #hashtag</p>"},
      {"text\n--", "<p>text --</p>"},
      {"text\n-dash", "<p>text -dash</p>"},
      {"text\n1.5 percent", "<p>text 1.5 percent</p>"},
      {"text\n####### seven", "<p>text ####### seven</p>"},
      // Lines that start a block end it, without a blank line between.
      {"text\n- item", "<p>text</p>\n<ul><li>item</li></ul>"},
      {"text\n* item", "<p>text</p>\n<ul><li>item</li></ul>"},
      {"text\n2. item", "<p>text</p>\n<ol><li>item</li></ol>"},
      {"text\n## Head", "<p>text</p>\n<h2>Head</h2>"},
      {"text\n> quote", "<p>text</p>\n<blockquote><p>quote</p></blockquote>"},
      {"text\n---", "<p>text</p>\n<hr />"},
  });
}

TEST(MdBlocks, Rules) {
  expect_cases({
      {"---", "<hr />"},
      {"  ------  ", "<hr />"},
      {"--", "<p>--</p>"},
      {"***", "<p>***</p>"},
      {"- - -", "<ul><li>- -</li></ul>"},
      {"a\n\n---\n\nb", "<p>a</p>\n<hr />\n<p>b</p>"},
  });
}

TEST(MdBlocks, Lists) {
  expect_cases({
      {"- one\n- two", "<ul><li>one</li><li>two</li></ul>"},
      {"- dash\n* star\n    - indented", "<ul><li>dash</li><li>star</li><li>indented</li></ul>"},
      {"-\ttab  spaced", "<ul><li>tab  spaced</li></ul>"},
      {"3. three\n7. seven", "<ol><li>three</li><li>seven</li></ol>"},
      {"\u0663. Arabic-Indic digit", "<ol><li>Arabic-Indic digit</li></ol>"},
      {"- a\n1. b", "<ul><li>a</li></ul>\n<ol><li>b</li></ol>"},
      {"- a\nnext", "<ul><li>a</li></ul>\n<p>next</p>"},
      {"- a\n\n- b", "<ul><li>a</li></ul>\n<ul><li>b</li></ul>"},
      {"- *em* and [l](/x)", "<ul><li><em>em</em> and <a href=\"/x\">l</a></li></ul>"},
      // Not list markers.
      {"-", "<p>-</p>"},
      {"- ", "<p>-</p>"},
      {"-item", "<p>-item</p>"},
      {"1.item", "<p>1.item</p>"},
      {"1) item", "<p>1) item</p>"},
      {"\u00b2. superscript is no decimal digit", "<p>\u00b2. superscript is no decimal digit</p>"},
  });
}

TEST(MdBlocks, Blockquotes) {
  expect_cases({
      {"> one\n> two", "<blockquote><p>one two</p></blockquote>"},
      {">tight", "<blockquote><p>tight</p></blockquote>"},
      {"  >    wide   ", "<blockquote><p>wide</p></blockquote>"},
      {">", "<blockquote><p></p></blockquote>"},
      {"> > nested", "<blockquote><p>&gt; nested</p></blockquote>"},
      {"> # not a heading", "<blockquote><p># not a heading</p></blockquote>"},
      {"> a\nb", "<blockquote><p>a</p></blockquote>\n<p>b</p>"},
      {"> a\n\n> b", "<blockquote><p>a</p></blockquote>\n<blockquote><p>b</p></blockquote>"},
      // An empty quote line is an empty text between the single-space separators.
      {"> a\n>\n> b", "<blockquote><p>a  b</p></blockquote>"},
      {"> **said**", "<blockquote><p><strong>said</strong></p></blockquote>"},
  });
}

TEST(MdBlocks, BlankTextAndLineEnds) {
  expect_cases({
      {"", ""},
      {"\n\n", ""},
      {" \t\n\u3000\n\r\n", ""},
      {"\u200b", "<p>\u200b</p>"},  // zero-width space is not white space
      {"a\r\nb\r\n\r\n# h\r\n- x\r\n> q\r\n",
       "<p>a b</p>\n<h2>h</h2>\n<ul><li>x</li></ul>\n"
       "<blockquote><p>q</p></blockquote>"},
  });
}

TEST(MdInline, ImagesAndLinks) {
  expect_cases({
      {"![Portrait](/img/p.jpg)",
       "<p><img src=\"/img/p.jpg\" alt=\"Portrait\" loading=\"lazy\" /></p>"},
      {"![](/a.png)", "<p><img src=\"/a.png\" alt=\"\" loading=\"lazy\" /></p>"},
      {"[Contact](/contact/)", "<p><a href=\"/contact/\">Contact</a></p>"},
      {"[a](one) and [b](two)", "<p><a href=\"one\">a</a> and <a href=\"two\">b</a></p>"},
      {"[[a](b)", "<p><a href=\"b\">[a</a></p>"},
      {"[a](b)c)", "<p><a href=\"b\">a</a>c)</p>"},
      {"[q](/?a=1&b=2)", "<p><a href=\"/?a=1&amp;b=2\">q</a></p>"},
      // A quote in an address or an alternative text cannot end the attribute and add one.
      {"[q](x\"y)", "<p><a href=\"x&quot;y\">q</a></p>"},
      {"[q](a\"onmouseover=\"alert(1)", "<p><a href=\"a&quot;onmouseover=&quot;alert(1\">q</a></p>"},
      {"![say \"hi\"](/i\".png)",
       "<p><img src=\"/i&quot;.png\" alt=\"say &quot;hi&quot;\" loading=\"lazy\" /></p>"},
      {"[say \"hi\"](/x)", "<p><a href=\"/x\">say \"hi\"</a></p>"},
      // A link cannot start inside an image's tag, where its own tag would break the alt value.
      {"![[x](y) ](z)", "<p><img src=\"y\" alt=\"[x\" loading=\"lazy\" /> ](z)</p>"},
      {"![[a](b)](c)", "<p><img src=\"b\" alt=\"[a\" loading=\"lazy\" />](c)</p>"},
      // A linked image: the image rule runs first, then the link wraps its output.
      {"[![i](s.png)](/h)",
       "<p><a href=\"/h\"><img src=\"s.png\" alt=\"i\" loading=\"lazy\" /></a></p>"},
      // Not images or links.
      {"[a](b c)", "<p>[a](b c)</p>"},
      {"![a](b c)", "<p>![a](b c)</p>"},
      {"[a](b\u00a0c)", "<p>[a](b\u00a0c)</p>"},
      {"[](x)", "<p>[](x)</p>"},
      {"[a]()", "<p>[a]()</p>"},
      {"[a] (b)", "<p>[a] (b)</p>"},
      {"[a](b", "<p>[a](b</p>"},
  });
}

TEST(MdInline, BoldAndItalic) {
  expect_cases({
      {"**bold**", "<p><strong>bold</strong></p>"},
      {"a **b c** d", "<p>a <strong>b c</strong> d</p>"},
      {"**a*b**", "<p>**a*b**</p>"},
      {"****", "<p>****</p>"},
      {"*em*", "<p><em>em</em></p>"},
      {"_em_", "<p><em>em</em></p>"},
      {"*mixed_", "<p><em>mixed</em></p>"},
      {"a *b c* d", "<p>a <em>b c</em> d</p>"},
      {"(*p*)", "<p>(<em>p</em>)</p>"},
      {"snake_case_name", "<p>snake_case_name</p>"},
      {"x_y_ z", "<p>x_y_ z</p>"},
      {"_a_b", "<p>_a_b</p>"},
      {"*a*b", "<p>*a*b</p>"},
      {"2*3*4", "<p>2*3*4</p>"},
      // Word characters are Unicode letters and numbers.
      {"\u00e9_x_", "<p>\u00e9_x_</p>"},
      {"_x_\u0416", "<p>_x_\u0416</p>"},
      {"\u0663_x_", "<p>\u0663_x_</p>"},
      {"\u2192_x_", "<p>\u2192<em>x</em></p>"},
      // Italic looks at the text as bold left it: "*" next to the opening or closing mark
      // blocks it, the ">" and "<" of a strong tag do not.
      {"***x***", "<p><em><strong>x</strong></em></p>"},
      {"**a**_b_", "<p><strong>a</strong><em>b</em></p>"},
      {"_b_**a**", "<p><em>b</em><strong>a</strong></p>"},
      {"**_b_**", "<p><strong><em>b</em></strong></p>"},
      {"*a**", "<p>*a**</p>"},
      {"**a*", "<p>**a*</p>"},
  });
}

TEST(MdInline, Code) {
  expect_cases({
      {"`x`", "<p><code>x</code></p>"},
      {"``", "<p>``</p>"},
      {"``a`", "<p>`<code>a</code></p>"},
      {"`<b>`", "<p><code>&lt;b&gt;</code></p>"},
      // Code comes last, so emphasis inside backquotes is already converted.
      {"`**b** _i_`", "<p><code><strong>b</strong> <em>i</em></code></p>"},
  });
}

TEST(MdInline, RulesReachIntoAttributesWrittenBefore) {
  expect_cases({
      {"[a](/_x_/)", "<p><a href=\"/<em>x</em>/\">a</a></p>"},
      {"[a](/x_y_z)", "<p><a href=\"/x_y_z\">a</a></p>"},
      {"![`c`](/i.png)", "<p><img src=\"/i.png\" alt=\"<code>c</code>\" loading=\"lazy\" /></p>"},
  });
}

TEST(MdRobustness, InvalidUtf8AndControlBytesPassThrough) {
  expect_cases({
      {"\xff\xfe *a* \xc3", "<p>\xff\xfe <em>a</em> \xc3</p>"},
      {"\xc3_x_", "<p>\xc3<em>x</em></p>"},  // a lone lead byte is no letter
      {"\xe2\x82_x_", "<p>\xe2\x82<em>x</em></p>"},
      {"a\0b"s, "<p>a\0b</p>"s},
      {"[a](\xff)", "<p><a href=\"\xff\">a</a></p>"},
  });
}

// Long runs of opening marks with no closing mark, the input on which a scanner that searches
// afresh from every opening mark turns quadratic. None of these runs holds a match, so each comes
// through unchanged.
TEST(MdRobustness, LongRunsOfMarks) {
  const size_t N = 200000;
  auto repeat = [](std::string_view unit, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += unit;
    return s;
  };
  for (std::string_view unit :
       {"[", "*", "_", "![", "`", "](", "[a](", "[a](b", "![a](", "*a", "_a", "[a]"}) {
    std::string line = repeat(unit, N / unit.size());
    EXPECT_EQ(render(line), "<p>" + line + "</p>") << "run of \"" << unit << "\"";
  }
  // Runs where everything matches.
  EXPECT_EQ(render(repeat("[a](b) ", N / 7)),
            "<p>" + std::string(trim_end(repeat("<a href=\"b\">a</a> ", N / 7))) + "</p>");
  EXPECT_EQ(render(repeat("`c`*e* ", N / 7)),
            "<p>" + std::string(trim_end(repeat("<code>c</code><em>e</em> ", N / 7))) + "</p>");
  // Block structure at scale: one quote of many lines, a list of many items.
  EXPECT_EQ(render(repeat("> q\n", N / 4)),
            "<blockquote><p>" + std::string(trim_end(repeat("q ", N / 4))) + "</p></blockquote>");
  EXPECT_EQ(render(repeat("- i\n", N / 4)), "<ul>" + repeat("<li>i</li>", N / 4) + "</ul>");
  EXPECT_EQ(render(repeat("&gt;", N / 4)), "<p>" + repeat("&amp;gt;", N / 4) + "</p>");
  EXPECT_EQ(render(repeat("> ", N / 2)),
            "<blockquote><p>" + repeat("&gt; ", N / 2 - 2) + "&gt;</p></blockquote>");
}

// Every tag the renderer writes, by its opening characters.
constexpr std::string_view RENDERER_TAGS[] = {
    "<p>",    "</p>",  "<h",          "</h",        "<ul>",         "</ul>",
    "<ol>",   "</ol>", "<li>",        "</li>",      "<blockquote>", "</blockquote>",
    "<hr />", "</a>",  "<img src=\"", "<a href=\"", "<strong>",     "</strong>",
    "<em>",   "</em>", "<code>",      "</code>"};

TEST(MdRobustness, RandomBytesNeverBreakTheOutput) {
  // A fixed pseudo-random stream of bytes weighted towards the marks the rules look for.
  const std::string alphabet = "[]()!*_`#->.1 \n\r\xc3\xa9\xff\xe2\x80";
  uint32_t state = 12345;
  std::string input;
  for (int i = 0; i < 300000; ++i) {
    state = state * 1103515245u + 12345u;
    input += alphabet[(state >> 16) % alphabet.size()];
  }
  std::string html = render(input);
  // Every "<" of the output belongs to a tag the renderer wrote.
  for (size_t p = html.find('<'); p != std::string::npos; p = html.find('<', p + 1)) {
    std::string_view rest = std::string_view(html).substr(p);
    bool known = false;
    for (std::string_view tag : RENDERER_TAGS) {
      known = known || rest.starts_with(tag);
    }
    ASSERT_TRUE(known) << "unexpected markup at " << p << ": " << rest.substr(0, 20);
  }
}

TEST(MdGolden, SampleRendersAsExpected) {
  const stdfs::path dir = stdfs::path(KELVANE_SOURCE_ROOT) / "website/build/testdata/md";
  const std::string md = read_file(dir / "sample.md");
  const std::string want = read_file(dir / "sample.html");
  EXPECT_EQ(render(md) + "\n", want);
  // The same text with CR LF line ends renders identically.
  EXPECT_EQ(render(replace_all(md, "\n", "\r\n")) + "\n", want);
}

}  // namespace
}  // namespace kelvane::md

namespace kelvane::md {
namespace {

TEST(MdCommandLine, ReadsStdinAndEndsWithOneLineBreak) {
  const std::string md_exe = std::string(KELVANE_BIN_DIR) + "/md";
  ProcessOptions options;
  options.input = "# Hi\r\n\r\n*a* & b";
  ProcessResult r = run_process({md_exe}, options);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "<h2>Hi</h2>\n<p><em>a</em> &amp; b</p>\n");
  EXPECT_EQ(run_process({md_exe}).out, "\n");
}

}  // namespace
}  // namespace kelvane::md
