/*
 * Builds the site's sitemap.xml, robots.txt and RSS 2.0 feed as strings, plus the date helpers
 * they use. Each builder strips trailing slashes from the base URL before appending paths that
 * begin with "/", then renders an XmlElement tree with xml_document. utc_datetime supplies the
 * date when none is given, and rfc2822 formats dates, finding the weekday through weekday.
 */
#include "website/build/feeds.h"

#include <cstdio>

#include "platform/xml.h"

namespace kelvane::feeds {

namespace {

constexpr const char* SITEMAP_NS = "http://www.sitemaps.org/schemas/sitemap/0.9";

std::string_view trim_slashes(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

// 0 = Sunday, for a proleptic Gregorian date.
int weekday(const Date& d) {
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as months of the previous year, so a leap day falls at the end of
  // the counted year. For 2024-03-07: 2024 + 506 - 20 + 5 + t[2] (2) + 7 = 2524, and 2524 % 7 = 4,
  // Thursday.
  int y = d.year - (d.month < 3);
  return (y + y / 4 - y / 100 + y / 400 + t[d.month - 1] + d.day) % 7;
}

}  // namespace

DateTime utc_datetime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  // floor, unlike a truncating cast, keeps readings before the epoch on the right day; the
  // sub-second part is dropped, and the remainder after the day becomes the time of day.
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss<seconds> hms{secs - days};
  DateTime dt;
  dt.date = Date{static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                 static_cast<int>(unsigned(ymd.day()))};
  dt.time = Time{static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                 static_cast<int>(hms.seconds().count()), 0};
  return dt;
}

std::string rfc2822(const DateTime& dt) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A DateTime without an offset prints as UTC; the sign is written separately from the magnitude,
  // so -420 minutes gives "-0700" and 330 gives "+0530".
  int off = dt.has_offset ? dt.offset_minutes : 0;
  int mag = off < 0 ? -off : off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                days[weekday(dt.date)], dt.date.day, months[dt.date.month - 1], dt.date.year,
                dt.time.hour, dt.time.minute, dt.time.second, off < 0 ? '-' : '+', mag / 60,
                mag % 60);
  return buf;
}

std::string sitemap(std::string_view base_url, const std::vector<std::string>& paths,
                    const std::optional<std::string>& lastmod,
                    std::chrono::system_clock::time_point now) {
  std::string base(trim_slashes(base_url));
  // A given lastmod is used unchanged for every entry; only when it is absent is today's UTC date
  // taken from now.
  std::string stamp = lastmod ? *lastmod : format_date(utc_datetime(now).date);
  XmlElement root{"urlset", {{"xmlns", SITEMAP_NS}}, {}, {}};
  root.children.reserve(paths.size());
  for (const std::string& path : paths) {
    XmlElement& url = root.add("url");
    url.add("loc", base + path);
    url.add("lastmod", stamp);
    // Only the exact path "/" gets 1.0; any other path gets 0.7.
    url.add("priority", path == "/" ? "1.0" : "0.7");
  }
  return xml_document(root);
}

std::string robots(std::string_view base_url) {
  return "User-agent: *\nAllow: /\n\nSitemap: " + std::string(trim_slashes(base_url)) +
         "/sitemap.xml\n";
}

std::string rss(std::string_view base_url, std::string_view firm_name,
                std::string_view description, const std::vector<FeedPost>& posts,
                std::chrono::system_clock::time_point now) {
  std::string base(trim_slashes(base_url));
  XmlElement root{"rss", {{"version", "2.0"}}, {}, {}};
  XmlElement& channel = root.add("channel");
  channel.add("title", std::string(firm_name) + " — Insights");
  channel.add("link", base + "/blog/");
  channel.add("description", std::string(description));
  channel.add("language", "en-us");
  // The first post in the caller's order supplies the date, with no comparison, so posts are
  // expected newest first; with no posts the build time now is used.
  channel.add("lastBuildDate", rfc2822(posts.empty() ? utc_datetime(now) : posts.front().date));
  for (const FeedPost& post : posts) {
    XmlElement& item = channel.add("item");
    item.add("title", post.title);
    item.add("link", post.url_abs);
    XmlElement& guid = item.add("guid", post.url_abs);
    guid.attributes.emplace_back("isPermaLink", "true");
    item.add("description", post.summary);
    item.add("pubDate", rfc2822(post.date));
  }
  return xml_document(root);
}

}  // namespace kelvane::feeds
