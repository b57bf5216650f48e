#include "website/kelvane/serve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "platform/fs.h"
#include "platform/http_server.h"

namespace kelvane::serve {
namespace {

namespace stdfs = std::filesystem;

TEST(PreviewLinks, RootAbsoluteDoubleQuotedValuesAfterABlankAreBent) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(<a href="/blog/">)", R"(<a href="/preview/blog/">)"},
      {R"(<form action="/search">)", R"(<form action="/preview/search">)"},
      {"<img\nsrc=\"/a.png\">", "<img\nsrc=\"/preview/a.png\">"},
      {"<a\thref=\"/\">", "<a\thref=\"/preview/\">"},
      {"<a\fhref=\"/x\" \vsrc=\"/y\">", "<a\fhref=\"/preview/x\" \vsrc=\"/preview/y\">"},
      {R"(<a href="//cdn.example/x">)", R"(<a href="//cdn.example/x">)"},
      {R"(<img srcset="/img/a.webp 1x">)", R"(<img srcset="/img/a.webp 1x">)"},
      {R"(<img data-src="/a.png">)", R"(<img data-src="/a.png">)"},
      {R"(<a href='/x'>)", R"(<a href='/x'>)"},
      {R"(<a href=/x>)", R"(<a href=/x>)"},
      {R"(<a HREF="/x">)", R"(<a HREF="/x">)"},
      {R"(<a href = "/x">)", R"(<a href = "/x">)"},
      {R"(<a href="https://x.example/">)", R"(<a href="https://x.example/">)"},
      {R"(<a href="blog/">)", R"(<a href="blog/">)"},
      {R"(<a xhref="/x">)", R"(<a xhref="/x">)"},
      {R"x(<div style="background:url(/a.png)">)x", R"x(<div style="background:url(/a.png)">)x"},
      {" href=\"/", " href=\"/preview/"},  // the value ends with the page
      {"href=\"/x\"", "href=\"/x\""},      // no blank before the name
  };
  for (const auto& c : cases) EXPECT_EQ(prefix_preview_urls(c.in), c.want) << c.in;
}

TEST(ContentTypes, ByTheLastSuffixCaseSensitively) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a/theme.css", "text/css; charset=utf-8"},
      {"app.js", "application/javascript; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"feed.json", "application/json; charset=utf-8"},
      {"page.HTML", "application/octet-stream"},
      {"sitemap.xml", "application/octet-stream"},
      {"archive.tar.html", "text/html; charset=utf-8"},
      {"README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name), c.want) << c.name;
}

TEST(SessionToken, ThirtyTwoUrlSafeCharactersNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string t = make_session_token();
    ASSERT_EQ(t.size(), 32u) << t;
    for (char c : t) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << t;
    }
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Banner, EightLinesByteForByte) {
  EXPECT_EQ(banner("http://127.0.0.1:8766/"),
            std::string(64, '=') + "\n  Kelvane \xE2\x80\x94 edit your website\n" +
                std::string(64, '=') + "\n  Open in your browser:  http://127.0.0.1:8766/\n\n" +
                "  Keep this window OPEN while you are editing.\n"
                "  Closing this window stops Kelvane (your saved work is kept).\n" +
                std::string(64, '=') + "\n");
}

TEST(FreePort, SkipsAPortInUse) {
  auto first = find_free_port(DEFAULT_PORT);
  ASSERT_TRUE(first.has_value());
  http::Server holder([](http::Exchange&) {});
  holder.listen(std::string(HOST), *first);
  auto next = find_free_port(*first);
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(*next, *first);
}

}  // namespace
}  // namespace kelvane::serve
