/*
 * Checks the feed builders against exact expected text. A fixed clock reading, NOW, stands in for
 * the build time, so the fallback dates of sitemap and rss give known output.
 */
#include "website/build/feeds.h"

#include <gtest/gtest.h>

#include "website/build/site_content.h"

namespace kelvane::feeds {
namespace {

// 2026-12-15 04:05:06 UTC.
const std::chrono::system_clock::time_point NOW =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{4} +
    std::chrono::minutes{5} + std::chrono::seconds{6};

TEST(Feeds, SitemapLayout) {
  std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
      "  <url>\n"
      "    <loc>https://x.test/</loc>\n"
      "    <lastmod>2024-03-07</lastmod>\n"
      "    <priority>1.0</priority>\n"
      "  </url>\n"
      "  <url>\n"
      "    <loc>https://x.test/about/</loc>\n"
      "    <lastmod>2024-03-07</lastmod>\n"
      "    <priority>0.7</priority>\n"
      "  </url>\n"
      "</urlset>\n";
  EXPECT_EQ(sitemap("https://x.test", {"/", "/about/"}, "2024-03-07", NOW), want);
  // Two trailing slashes are trimmed, so the output matches the call above.
  EXPECT_EQ(sitemap("https://x.test//", {"/", "/about/"}, "2024-03-07", NOW), want);
  // Without lastmod the date part of NOW is used.
  std::string today = sitemap("https://x.test", {"/"}, std::nullopt, NOW);
  EXPECT_NE(today.find("<lastmod>2026-12-15</lastmod>"), std::string::npos) << today;
}

TEST(Feeds, Robots) {
  // The trailing slash of the base URL is trimmed before "/sitemap.xml" is appended.
  EXPECT_EQ(robots("https://x.test/"),
            "User-agent: *\nAllow: /\n\nSitemap: https://x.test/sitemap.xml\n");
}

TEST(Feeds, Rfc2822Dates) {
  struct Case {
    std::string date, want;
  } cases[] = {
      {"2024-03-07", "Thu, 07 Mar 2024 00:00:00 +0000"},
      {"2024-02-29T23:59:59", "Thu, 29 Feb 2024 23:59:59 +0000"},
      {"2000-01-01T10:00:00+05:30", "Sat, 01 Jan 2000 10:00:00 +0530"},
      {"2023-12-31T08:00-07:00", "Sun, 31 Dec 2023 08:00:00 -0700"},
  };
  // A date alone reads as midnight, and a date without an offset prints as +0000. The cases span a
  // leap day, the year 2000 (a leap year as a multiple of 400, reached through weekday's January
  // rule), a time without seconds, and a negative offset.
  for (const Case& c : cases) EXPECT_EQ(rfc2822(site::parse_post_date(c.date)), c.want) << c.date;
}

TEST(Feeds, RssLayoutAndEscaping) {
  // The first title needs escaping of &, < and >, the empty summary should render as a
  // self-closing element, and the quotes in the second summary appear in text, where they stay
  // unescaped.
  std::vector<FeedPost> posts = {
      {"Tom & <Jerry>", "https://x.test/blog/a/", "", site::parse_post_date("2024-03-07")},
      {"B", "https://x.test/blog/b/", "Sum \"q\"", site::parse_post_date("2024-01-02")},
  };
  // lastBuildDate comes from the first post, which here is also the newest.
  EXPECT_EQ(rss("https://x.test/", "Firm", "", posts, NOW),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\">\n"
            "  <channel>\n"
            "    <title>Firm — Insights</title>\n"
            "    <link>https://x.test/blog/</link>\n"
            "    <description />\n"
            "    <language>en-us</language>\n"
            "    <lastBuildDate>Thu, 07 Mar 2024 00:00:00 +0000</lastBuildDate>\n"
            "    <item>\n"
            "      <title>Tom &amp; &lt;Jerry&gt;</title>\n"
            "      <link>https://x.test/blog/a/</link>\n"
            "      <guid isPermaLink=\"true\">https://x.test/blog/a/</guid>\n"
            "      <description />\n"
            "      <pubDate>Thu, 07 Mar 2024 00:00:00 +0000</pubDate>\n"
            "    </item>\n"
            "    <item>\n"
            "      <title>B</title>\n"
            "      <link>https://x.test/blog/b/</link>\n"
            "      <guid isPermaLink=\"true\">https://x.test/blog/b/</guid>\n"
            "      <description>Sum \"q\"</description>\n"
            "      <pubDate>Tue, 02 Jan 2024 00:00:00 +0000</pubDate>\n"
            "    </item>\n"
            "  </channel>\n"
            "</rss>\n");
}

TEST(Feeds, RssWithoutPostsUsesTheBuildTime) {
  // With no posts, lastBuildDate falls back to NOW, and 2026-12-15 is a Tuesday.
  std::string text = rss("https://x.test", "Firm", "D", {}, NOW);
  EXPECT_NE(text.find("<lastBuildDate>Tue, 15 Dec 2026 04:05:06 +0000</lastBuildDate>"),
            std::string::npos)
      << text;
  // No posts means no item elements at all.
  EXPECT_EQ(text.find("<item>"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::feeds
