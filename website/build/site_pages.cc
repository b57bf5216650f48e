/*
 * Builds the HTML body of each page kind (home, plain page, practice area, practice index, blog
 * list and post) from front matter, data tables and post records. Each renderer escapes its values
 * with esc (disp for headings and titles) and collects them in a Mapping whose base is the
 * site-wide keys. It then passes that Mapping to fill with one of the theme's layouts. Repeated
 * pieces such as cards, steps and quotes are filled from partials first and joined by LF into a
 * single slot. The shared SiteData builds the booking call to action once, so every renderer takes
 * book_cta from it. Required keys are read with a label naming their source file, which appears in
 * any error raised.
 */
#include "website/build/site_pages.h"

#include "platform/text.h"
#include "website/build/md.h"
#include "website/build/site_errors.h"

namespace kelvane::site {

namespace {

// Labels for the first eight value props; later ones fall back to decimal numbers, so index 2
// gives "iii" and index 8 gives "9".
constexpr const char* ROMAN[] = {"i", "ii", "iii", "iv", "v", "vi", "vii", "viii"};

// Pointers to string literals, so a Fact needs no storage of its own.
struct Fact {
  const char* label;
  const char* value;
};
// Rendered on the home page as dt/dd rows in this order, escaped only when rendered.
constexpr Fact MEET_FACTS[] = {
    {"Experience", "Over a decade of U.S. immigration practice"},
    {"Education", "J.D., University of California College of the Law, San Francisco"},
    {"Recognition", "Speaker at Bay Area community immigration clinics"},
    {"Membership", "American Immigration Lawyers Association (AILA)"},
};

// Fills the home page's meet_photo slot; render_page_body writes the same path into its markup
// directly.
constexpr std::string_view PHOTO_PATH = "/assets/img/photograph.jpg";

// require_key handles an absent key; this adds the check that the value is an array. The returned
// reference points into v and lives only as long as v.
const Value::Array& array_of(const Value& v, std::string_view key, std::string_view where) {
  const Value& arr = require_key(v, key, where);
  if (!arr.is_array()) {
    throw BuildError(std::string(where) + ": '" + std::string(key) + "' must be an array");
  }
  return arr.as_array();
}

// Partial files that end in a newline would leave blank lines once pieces are joined with "\n", so
// the trailing LF is dropped after filling.
std::string trimmed_fill(std::string_view tpl, const Mapping& m) {
  return std::string(strip_trailing_lf(fill(tpl, m)));
}

// The first white-space separated word of the text, or "" when it has none.
std::string first_word(std::string_view text) {
  // Leading space is dropped first, so "  alpha beta" becomes "alpha beta" and the loop below
  // stops at index 5, giving "alpha".
  std::string_view t = trim_start(text);
  size_t i = 0;
  while (i < t.size()) {
    size_t j = i;
    // next_code_point advances j past one whole code point; i only moves on when that code point
    // is not a space, so a multi-byte character is never split.
    if (is_space(next_code_point(t, j))) break;
    i = j;
  }
  return std::string(t.substr(0, i));
}

}  // namespace

// Used both on the home page and on the practice index. A truthy "feature" adds the accent
// modifier, written with a leading space so it can follow a fixed class in the template; a missing
// "feature" counts as false.
std::string render_practice_card(std::string_view card_tpl, const Value& area) {
  constexpr std::string_view where = "data/practice_areas.toml area";
  Mapping m;
  m.add("feature_class", area.find("feature") && area.at("feature").truthy()
                             ? " practice-card--accent"
                             : "");
  // Left empty, so any $card_id in the partial renders as nothing.
  m.add("card_id", "");
  // Slug "visas" gives "/practice/visas/"; the slug is HTML-escaped, not URL-encoded.
  m.add("href", "/practice/" + esc(require_text(area, "slug", where)) + "/");
  m.add("title", disp(require_text(area, "title", where)));
  m.add("blurb", esc(require_text(area, "blurb", where)));
  // A missing "cta" key gives the default text.
  m.add("cta", esc(text_or(area, "cta", "Learn more")));
  return trimmed_fill(card_tpl, m);
}

std::string render_home_body(const Theme& theme, const SiteData& sd, const Value& fm,
                             const Value& areas, const Value& testimonials,
                             const Value& trust_items, const std::vector<PostRecord>& posts) {
  // Error label for the front-matter keys read in this function.
  constexpr std::string_view where = "content/home.md";
  // Partials are fetched before any data is read; Theme caches each file, so repeated builds read
  // from memory.
  const std::string& valueprop_tpl = theme.partial("valueprops.html");
  const std::string& card_tpl = theme.partial("practice_card.html");
  const std::string& story_tpl = theme.partial("story.html");
  const std::string& testimonial_tpl = theme.partial("testimonial.html");
  const std::string& insight_tpl = theme.partial("insights.html");

  std::vector<std::string> trust;
  // Each trust item becomes one indented li whose "text" value is escaped.
  for (const Value& item : trust_items.as_array()) {
    trust.push_back("            <li>" + esc(require_text(item, "text", "data/trust_bar.toml item")) +
                    "</li>");
  }

  std::vector<std::string> valueprops;
  // Unlike testimonials, the valueprop and step arrays must be present; an empty array leaves its
  // slot empty.
  const Value::Array& vp_entries = array_of(fm, "valueprop", where);
  for (size_t i = 0; i < vp_entries.size(); ++i) {
    Mapping m;
    // Index i is zero-based, so the ninth entry (i = 8) is labelled "9", not a Roman numeral.
    m.add("index", i < 8 ? std::string(ROMAN[i]) : std::to_string(i + 1));
    m.add("title", esc(require_text(vp_entries[i], "title", "content/home.md valueprop")));
    m.add("body", esc(require_text(vp_entries[i], "body", "content/home.md valueprop")));
    valueprops.push_back(trimmed_fill(valueprop_tpl, m));
  }

  std::vector<std::string> cards;
  for (const Value& area : areas.as_array()) cards.push_back(render_practice_card(card_tpl, area));

  std::vector<std::string> steps;
  const Value::Array& step_entries = array_of(fm, "step", where);
  for (size_t i = 0; i < step_entries.size(); ++i) {
    Mapping m;
    // Steps are numbered from 1, so the third entry shows "3".
    m.add("num", static_cast<int64_t>(i + 1));
    m.add("title", esc(require_text(step_entries[i], "title", "content/home.md step")));
    m.add("body", esc(require_text(step_entries[i], "body", "content/home.md step")));
    steps.push_back(trimmed_fill(story_tpl, m));
  }

  std::vector<std::string> facts;
  for (const Fact& f : MEET_FACTS) {
    facts.push_back(std::string("            <div><dt>") + esc(f.label) + "</dt><dd>" +
                    esc(f.value) + "</dd></div>");
  }

  std::vector<std::string> quotes;
  // Testimonials are optional: a missing or non-array "testimonial" key leaves the slot empty
  // instead of failing the build.
  if (const Value* list = testimonials.find("testimonial"); list && list->is_array()) {
    for (const Value& t : list->as_array()) {
      Mapping m;
      // A missing "approved" key counts as not approved, so the badge reads "Illustrative".
      bool approved = t.find("approved") && t.at("approved").truthy();
      m.add("badge", approved ? "Verified" : "Illustrative");
      m.add("quote", esc(require_text(t, "quote", "data/testimonials.toml testimonial")));
      m.add("cite", esc(require_text(t, "cite", "data/testimonials.toml testimonial")));
      quotes.push_back(trimmed_fill(testimonial_tpl, m));
    }
  }

  std::vector<std::string> insights;
  // Takes at most the first three posts, in the order the caller passes them.
  for (size_t i = 0; i < posts.size() && i < 3; ++i) {
    Mapping m;
    m.add("href", esc(posts[i].url));
    m.add("category", esc(posts[i].category));
    m.add("title", esc(posts[i].title));
    insights.push_back(trimmed_fill(insight_tpl, m));
  }

  // A value that is empty or all white space has no first word, so it is rejected here instead of
  // printing a blank name.
  std::string attorney_first = first_word(require_text(sd.site, "attorney", "data/site.toml"));
  if (attorney_first.empty()) throw BuildError("data/site.toml: 'attorney' is empty");
  // Built on the first call for this SiteData and reused afterwards.
  const std::string& book_cta = sd.book_cta(theme);

  // Names not added here fall back to sd.site_keys. Because find searches from the newest entry,
  // the slots added after the loop override front-matter keys with the same names.
  Mapping m(&sd.site_keys);
  for (const auto& [key, value] : fm.as_table()) {
    // These arrays are already rendered into the valueprops and steps slots, so their raw text
    // form is not added.
    if (key == "valueprop" || key == "step") continue;
    // Only string values are escaped; other values go in through their text() form.
    m.add(key, value.is_string() ? esc(value.as_string()) : value.text());
  }
  m.add("attorney_first", esc(attorney_first));
  m.add("meet_photo", std::string(PHOTO_PATH));
  m.add("trust_bar", join(trust, "\n"));
  m.add("valueprops", join(valueprops, "\n"));
  m.add("practice_cards", join(cards, "\n"));
  m.add("steps", join(steps, "\n"));
  m.add("meet_facts", join(facts, "\n"));
  m.add("testimonials", join(quotes, "\n"));
  m.add("insights", join(insights, "\n"));
  // Added by reference: the CTA lives in the SiteData cache, which outlives this fill.
  m.add_ref("book_cta", book_cta);
  return fill(theme.layout("home.html"), m);
}

// Fills a fixed section with booking_url and the three address keys from the site keys. Any key
// that is missing stays in the output as the literal placeholder, because fill leaves unknown
// names as written.
std::string render_booking_panel(const Mapping& site_keys) {
  static constexpr std::string_view PANEL =
      "        <section class=\"booking-section\" aria-label=\"Online booking\" "
      "style=\"margin-top: var(--sp-5);\">\n"
      "          <p class=\"eyebrow\">Online Scheduling</p>\n"
      "          <h2 class=\"booking-section-title\">Book your consultation</h2>\n"
      "          <p class=\"booking-section-note\">Pick a time below — secure scheduling is "
      "handled by our online booking provider.</p>\n"
      "          <div class=\"booking-embed-card\">\n"
      "            <iframe class=\"booking-embed-frame\"\n"
      "                    src=\"$booking_url\"\n"
      "                    title=\"Book a consultation — online scheduling\"\n"
      "                    loading=\"lazy\" width=\"100%\" height=\"780\"\n"
      "                    style=\"border:0\"></iframe>\n"
      "          </div>\n"
      "          <p class=\"booking-embed-fallback\">Scheduler not loading? <a "
      "href=\"$booking_url\" target=\"_blank\" rel=\"noopener\" aria-label=\"Open the online "
      "scheduler in a new tab\">Open it in a new tab →</a></p>\n"
      "          <p class=\"booking-contact\">$address_street, $address_city, "
      "$address_region</p>\n"
      "        </section>";
  return fill(PANEL, site_keys);
}

// The Markdown body goes into the content slot. The heading is required and takes an empty error
// label. Eyebrow and lede are read with text_or and escaped.
std::string render_page_body(const Theme& theme, const SiteData& sd, const Value& fm,
                             std::string_view body_md) {
  std::string content = md::render(body_md);
  std::string eyebrow = esc(text_or(fm, "eyebrow"));
  std::string lede = esc(text_or(fm, "lede"));
  std::string heading = disp(require_text(fm, "heading", ""));

  // show_photo switches to a two-column hero with the portrait. Its alt text takes the attorney
  // name from site.toml, so that key must be present even when the hero needs nothing else from
  // it.
  bool photo = fm.find("show_photo") && fm.at("show_photo").truthy();
  std::string hero;
  if (photo) {
    hero = "          <div class=\"page-hero-grid\">\n"
           "            <div class=\"page-hero-copy\">\n"
           "              <p class=\"eyebrow\">" + eyebrow + "</p>\n"
           "              <h1 id=\"page-title\">" + heading + "</h1>\n"
           "              <p class=\"lede\">" + lede + "</p>\n"
           "            </div>\n"
           "            <figure class=\"page-hero-figure\">\n"
           "              <img src=\"/assets/img/photograph.jpg\" width=\"1929\" height=\"2385\" "
           "loading=\"lazy\"\n"
           "                   alt=\"Portrait of " +
           esc(require_text(sd.site, "attorney", "data/site.toml")) +
           ", immigration attorney in San Francisco.\" />\n"
           "            </figure>\n"
           "          </div>";
  } else {
    hero = "          <p class=\"eyebrow\">" + eyebrow + "</p>\n"
           "          <h1 id=\"page-title\">" + heading + "</h1>\n"
           "          <p class=\"lede\">" + lede + "</p>";
  }
  // A truthy show_booking places the booking panel in page_extra; otherwise the slot is empty.
  bool booking = fm.find("show_booking") && fm.at("show_booking").truthy();

  const std::string& book_cta = sd.book_cta(theme);
  Mapping m(&sd.site_keys);
  // The modifier has a leading space so it can follow the fixed class in the layout.
  m.add("page_hero_modifier", photo ? " page-hero--photo" : "");
  // add takes its string by value, so moving hero and content avoids copying these large strings.
  m.add("page_hero_body", std::move(hero));
  m.add("content", std::move(content));
  m.add("page_extra", booking ? render_booking_panel(sd.site_keys) : "");
  m.add_ref("book_cta", book_cta);
  return fill(theme.layout("page.html"), m);
}

std::string render_practice_body(const Theme& theme, const SiteData& sd, const Value& fm,
                                 std::string_view body_md) {
  // The heading is required, and the tag defaults to "Practice Area".
  std::string heading = disp(require_text(fm, "heading", ""));
  const std::string& book_cta = sd.book_cta(theme);
  Mapping m(&sd.site_keys);
  m.add("tag", esc(text_or(fm, "tag", "Practice Area")));
  m.add("heading", std::move(heading));
  m.add("lede", esc(text_or(fm, "lede")));
  m.add("content", md::render(body_md));
  m.add_ref("book_cta", book_cta);
  return fill(theme.layout("practice.html"), m);
}

// Uses no layout: the fixed hero and list markup are concatenated around the cards from the shared
// card partial, and the book CTA is appended last.
std::string render_practice_index_body(const Theme& theme, const SiteData& sd,
                                       const Value& areas) {
  const std::string& card_tpl = theme.partial("practice_card.html");
  std::vector<std::string> cards;
  for (const Value& area : areas.as_array()) cards.push_back(render_practice_card(card_tpl, area));
  std::string out =
      "    <section class=\"page-hero\" aria-labelledby=\"page-title\">\n"
      "      <div class=\"wrap\">\n"
      "        <div class=\"page-hero-inner\">\n"
      "          <p class=\"eyebrow\">Practice Areas</p>\n"
      "          <h1 id=\"page-title\">Focused immigration attorney services across the paths "
      "that matter most</h1>\n"
      "          <p class=\"lede\">Explore the immigration paths we help clients navigate. Every "
      "matter starts with a consultation.</p>\n"
      "        </div>\n"
      "      </div>\n"
      "    </section>\n"
      "\n"
      "    <section class=\"practice-index\" aria-label=\"All practice areas\">\n"
      "      <div class=\"wrap\">\n"
      "        <ul class=\"practice-grid\">\n";
  out += join(cards, "\n");
  out +=
      "\n"
      "        </ul>\n"
      "      </div>\n"
      "    </section>\n"
      "\n";
  out += sd.book_cta(theme);
  return out;
}

std::string render_blog_list_body(const Theme& theme, const SiteData& sd,
                                  const std::vector<PostRecord>& posts) {
  // One item per post, separated by LF, written straight into one string: with thousands of
  // posts the list is by far the largest text of the build that one thread makes alone.
  std::string list;
  // Each item gets 200 bytes for its fixed markup plus its field lengths. For example, 1000 posts
  // with 300 bytes of fields give room = 500000, and the reservation adds an eighth for growth
  // from escaping, 562500 in total.
  size_t room = 0;
  for (const PostRecord& p : posts) {
    room += 200 + p.url.size() + p.category.size() + p.date_display.size() + p.title.size() +
            p.summary.size();
  }
  list.reserve(room + room / 8);
  for (const PostRecord& p : posts) {
    // Puts a separator before every item except the first, so the list neither starts nor ends
    // with an LF.
    if (!list.empty()) list += '\n';
    list += "          <a class=\"post-list-item\" href=\"";
    // esc_append writes the escaped text straight into list, so no temporary string is made for
    // each field.
    esc_append(list, p.url);
    list += "\">\n            <p class=\"meta\">";
    esc_append(list, p.category);
    list += " · ";
    esc_append(list, p.date_display);
    list += "</p>\n            <h2>";
    esc_append(list, p.title);
    list += "</h2>\n            <p>";
    esc_append(list, p.summary);
    list += "</p>\n          </a>";
  }
  const std::string& book_cta = sd.book_cta(theme);
  Mapping m(&sd.site_keys);
  m.add("heading", "Recent Insights");
  m.add("lede",
        "Guidance to help you plan ahead — plain-language notes on immigration paths, process, "
        "and getting started.");
  m.add("post_list", std::move(list));
  m.add_ref("book_cta", book_cta);
  return fill(theme.layout("blog_list.html"), m);
}

// content_html is inserted by reference and unescaped because it is already HTML; the other fields
// are escaped.
std::string render_post_body(const Theme& theme, const SiteData& sd, const PostRecord& post) {
  const std::string& book_cta = sd.book_cta(theme);
  Mapping m(&sd.site_keys);
  m.add("title", esc(post.title));
  m.add("category", esc(post.category));
  m.add("date_display", esc(post.date_display));
  m.add_ref("content", post.content_html);
  m.add_ref("book_cta", book_cta);
  return fill(theme.layout("post.html"), m);
}

}  // namespace kelvane::site
