// The site's machine-readable files: sitemap.xml, robots.txt and the RSS feed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace kelvane::feeds {

struct FeedPost {
  std::string title;
  std::string url_abs;
  std::string summary;
  DateTime date;
};

// sitemap.xml for the paths in build order; every entry carries `lastmod`, or today's UTC date
// (from `now`) when none is given.
std::string sitemap(std::string_view base_url, const std::vector<std::string>& paths,
                    const std::optional<std::string>& lastmod,
                    std::chrono::system_clock::time_point now);
std::string robots(std::string_view base_url);
// feed.xml; lastBuildDate is the first post's date, or `now` when there are no posts.
std::string rss(std::string_view base_url, std::string_view firm_name,
                std::string_view description, const std::vector<FeedPost>& posts,
                std::chrono::system_clock::time_point now);

// The RFC 2822 form "Thu, 07 Mar 2024 00:00:00 +0000"; no offset means UTC.
std::string rfc2822(const DateTime& dt);
// The UTC date-time of a clock reading (no offset).
DateTime utc_datetime(std::chrono::system_clock::time_point t);

}  // namespace kelvane::feeds
