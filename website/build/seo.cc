/*
 * Builds what a page head carries: the title text, the HTML-escaped head values, and JSON-LD
 * script elements for the firm and for each blog post. Each graph is assembled as a Value table,
 * turned into indented JSON by to_json_pretty, and wrapped by script(). Site keys are read with
 * require_text or require_key, with data/site.toml named as the place of any missing key.
 * BlogPostingScripts renders the post graph once with marker texts, splits it at the markers, and
 * then splices each post's own texts into those places.
 */
#include "website/build/seo.h"

#include "platform/json.h"
#include "platform/text.h"
#include "website/build/site_common.h"

namespace kelvane::seo {

namespace {

constexpr std::string_view SCHEMA_CONTEXT = "https://schema.org";
constexpr std::string_view WHERE = "data/site.toml";

// A table whose first key is "@type"; callers add their keys after it, and the expected test
// output shows "@type" written first.
Value typed(std::string_view type) {
  Value v = Value::table();
  v.set("@type", std::string(type));
  return v;
}

// The site's languages value as it stands, whatever its type; without that key, the two-item list
// "en", "ru". It is called once for the firm and once for the founder, so each gets its own copy.
Value languages(const Value& site) {
  if (const Value* langs = site.find("languages")) return *langs;
  return Value(Value::Array{Value("en"), Value("ru")});
}

}  // namespace

// The separator is an em dash. For example, ("Practice Areas", "F") gives "Practice Areas — F".
std::string page_title(std::string_view title, std::string_view firm_name) {
  if (title.empty()) return std::string(firm_name) + " — San Francisco Immigration Attorney";
  return std::string(title) + " — " + std::string(firm_name);
}

HeadValues head_values(std::string_view title, std::string_view description,
                       std::string_view canonical, std::string_view firm_name,
                       std::string_view og_image, std::string_view og_type,
                       std::string_view og_title) {
  using site::esc;
  // The og_title fallback is chosen before escaping, so with an empty og_title both fields hold
  // the same escaped title.
  return HeadValues{esc(title),    esc(description), esc(canonical),
                    esc(firm_name), esc(og_image),    esc(og_type),
                    esc(og_title.empty() ? title : og_title)};
}

std::string script(const Value& object) {
  // JSON reads "\/" as "/", so every string value keeps its meaning, but the HTML parser never
  // meets "</script" inside the element. For example, a headline "Visas </script>" is written as
  // "Visas <\/script>".
  std::string json = replace_all(to_json_pretty(object), "</", "<\\/");
  return "  <script type=\"application/ld+json\">\n" + json + "\n  </script>";
}

std::string legal_service_jsonld(const Value& site) {
  using site::require_key;
  using site::require_text;
  std::string base_url = require_text(site, "base_url", WHERE);
  Value graph = Value::table();
  graph.set("@context", std::string(SCHEMA_CONTEXT));
  graph.set("@type", Value::Array{Value("Attorney"), Value("LegalService")});
  graph.set("name", require_text(site, "firm_name", WHERE));
  graph.set("url", base_url + "/");
  graph.set("image", base_url + require_text(site, "default_og_image", WHERE));
  graph.set("priceRange", "$$");

  Value areas = Value::array();
  auto area = [](std::string_view type, std::string_view name) {
    Value v = typed(type);
    v.set("name", std::string(name));
    return v;
  };
  areas.push_back(area("City", "San Francisco"));
  areas.push_back(area("AdministrativeArea", "California"));
  areas.push_back(area("Country", "United States"));
  graph.set("areaServed", areas);
  graph.set("knowsLanguage", languages(site));

  Value address = typed("PostalAddress");
  address.set("streetAddress", require_text(site, "address_street", WHERE));
  address.set("addressLocality", require_text(site, "address_city", WHERE));
  address.set("addressRegion", require_text(site, "address_region", WHERE));
  address.set("addressCountry", require_text(site, "address_country", WHERE));
  graph.set("address", address);

  Value founder = typed("Person");
  founder.set("name", require_text(site, "attorney", WHERE));
  founder.set("jobTitle", "Immigration Attorney");
  founder.set("knowsLanguage", languages(site));
  Value member_of = typed("Organization");
  member_of.set("name", "American Immigration Lawyers Association");
  founder.set("memberOf", member_of);
  Value identifier = typed("PropertyValue");
  identifier.set("propertyID", "California State Bar Number");
  // require_key rather than require_text, so the value keeps its TOML type: the integer 123456
  // stays a number, and the string "0123" keeps its leading zero.
  identifier.set("value", require_key(site, "bar_number", WHERE));
  founder.set("identifier", identifier);
  graph.set("founder", founder);
  return script(graph);
}

std::string blog_posting_jsonld(const Value& site, std::string_view title,
                                std::string_view description, std::string_view url_abs,
                                std::string_view date_iso) {
  using site::require_text;
  Value graph = Value::table();
  graph.set("@context", std::string(SCHEMA_CONTEXT));
  graph.set("@type", "BlogPosting");
  graph.set("headline", title);
  graph.set("description", description);
  // The date fills both date fields, and url_abs below fills url and @id, which is why the
  // template expects two places each for these texts.
  graph.set("datePublished", date_iso);
  graph.set("dateModified", date_iso);
  graph.set("url", url_abs);
  Value author = typed("Person");
  author.set("name", require_text(site, "attorney", WHERE));
  graph.set("author", author);
  Value publisher = typed("Organization");
  publisher.set("name", require_text(site, "firm_name", WHERE));
  graph.set("publisher", publisher);
  Value page = typed("WebPage");
  page.set("@id", url_abs);
  graph.set("mainEntityOfPage", page);
  return script(graph);
}

namespace {

// Markers that no escaping changes: plain ASCII letters, digits and underscores.
constexpr std::string_view SLOT_MARKERS[] = {"KelvaneSlot0Title7f3a", "KelvaneSlot1Description7f3a",
                                             "KelvaneSlot2Url7f3a", "KelvaneSlot3Date7f3a"};

// A text as a JSON string's content (without its quotes), escaped as to_json_pretty escapes it,
// with "</" written as script() writes it.
void append_json_text(std::string& out, std::string_view text) {
  // start marks where this text begins, so the quote removal and the "</" rewrite touch only the
  // newly appended part, never the pieces already in out.
  size_t start = out.size();
  append_json_string(out, text);
  // Drop the quotes; the marker stood between the template's own.
  out.erase(start, 1);
  out.pop_back();
  // The copy and the rewrite happen only when the text really holds "</".
  if (out.find("</", start) != std::string::npos) {
    std::string escaped = replace_all(std::string_view(out).substr(start), "</", "<\\/");
    out.resize(start);
    out += escaped;
  }
}

}  // namespace

// Only a reference to site is kept, and render's fallback reads it, so the Value must outlive this
// object.
BlogPostingScripts::BlogPostingScripts(const Value& site) : site_(site) {
  std::string script = blog_posting_jsonld(site, SLOT_MARKERS[0], SLOT_MARKERS[1],
                                           SLOT_MARKERS[2], SLOT_MARKERS[3]);
  // Each marker stands where the graph has its text: the title and the description once, the
  // address and the date twice.
  constexpr int WANT[] = {1, 1, 2, 2};
  int found[4] = {0, 0, 0, 0};
  std::vector<std::string> pieces;
  std::vector<int> slots;
  size_t run = 0;
  // Each pass finds the earliest of the four markers at or after run, records the text before it
  // and which slot it is, then moves past it. npos is larger than every real position, so a marker
  // that is absent never wins.
  while (true) {
    size_t best = std::string::npos;
    int which = -1;
    for (int k = 0; k < 4; ++k) {
      size_t at = script.find(SLOT_MARKERS[k], run);
      if (at < best) {
        best = at;
        which = k;
      }
    }
    if (which < 0) break;
    pieces.push_back(script.substr(run, best - run));
    slots.push_back(which);
    ++found[which];
    run = best + SLOT_MARKERS[which].size();
  }
  // The text after the last marker, so pieces always holds one more entry than slots.
  pieces.push_back(script.substr(run));
  for (int k = 0; k < 4; ++k) {
    // A count that differs means a site value also holds a marker. For example, a firm name
    // containing marker 0 makes found[0] equal 2. Returning here leaves pieces_ empty, which makes
    // render fall back.
    if (found[k] != WANT[k]) return;
  }
  pieces_ = std::move(pieces);
  slots_ = std::move(slots);
  for (const std::string& piece : pieces_) fixed_size_ += piece.size();
}

std::string BlogPostingScripts::render(std::string_view title, std::string_view description,
                                       std::string_view url_abs, std::string_view date_iso) const {
  // With no template, each post is rendered in full.
  if (pieces_.empty()) return blog_posting_jsonld(site_, title, description, url_abs, date_iso);
  const std::string_view texts[] = {title, description, url_abs, date_iso};
  std::string out;
  // A capacity guess: the fixed pieces, each text counted as often as it appears (the URL twice),
  // doubled to leave room for escapes, plus 64. A wrong guess costs only a reallocation.
  out.reserve(fixed_size_ + 2 * (title.size() + description.size() + 2 * url_abs.size()) + 64);
  for (size_t i = 0; i < pieces_.size(); ++i) {
    out += pieces_[i];
    // The last piece has no slot after it.
    if (i < slots_.size()) append_json_text(out, texts[slots_[i]]);
  }
  return out;
}

}  // namespace kelvane::seo
