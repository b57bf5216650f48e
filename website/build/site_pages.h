// Page bodies: each fills its page kind's template with the values of its slots.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "website/build/site_content.h"
#include "website/build/site_theme.h"

namespace kelvane::site {

// The values every body renderer reads besides its page's own.
struct SiteData {
  const Value& site;          // data/site.toml, booking_url escaped
  const Mapping& site_keys;   // every top-level site key by its text form

  // The final call to action, filled on first use and then reused for the rest of the build.
  const std::string& book_cta(const Theme& theme) const {
    if (!book_cta_) book_cta_ = book_cta_html(theme, site_keys);
    return *book_cta_;
  }
  mutable std::optional<std::string> book_cta_ = std::nullopt;
};

std::string render_home_body(const Theme& theme, const SiteData& sd, const Value& fm,
                             const Value& areas, const Value& testimonials,
                             const Value& trust_items, const std::vector<PostRecord>& posts);
std::string render_practice_card(std::string_view card_tpl, const Value& area);
std::string render_page_body(const Theme& theme, const SiteData& sd, const Value& fm,
                             std::string_view body_md);
std::string render_booking_panel(const Mapping& site_keys);
std::string render_practice_body(const Theme& theme, const SiteData& sd, const Value& fm,
                                 std::string_view body_md);
std::string render_practice_index_body(const Theme& theme, const SiteData& sd,
                                       const Value& areas);
std::string render_blog_list_body(const Theme& theme, const SiteData& sd,
                                  const std::vector<PostRecord>& posts);
std::string render_post_body(const Theme& theme, const SiteData& sd, const PostRecord& post);

}  // namespace kelvane::site
