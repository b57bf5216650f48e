/*
 * Checks the search-engine output: title forms, escaping and og defaults of the head values, the
 * exact firm graph for a fixed site, how the bar number and languages are read, the error for a
 * missing key, and the "</" rewrite in a post graph. It also checks that the per-build post
 * template matches the one-post graph for tricky texts, including a site whose firm name holds a
 * slot marker.
 */
#include "website/build/seo.h"

#include <gtest/gtest.h>

#include "platform/toml.h"
#include "website/build/site_errors.h"

namespace kelvane::seo {
namespace {

// Every key the firm graph needs except bar_number, which each test appends, so
// MissingSiteKeyIsNamed can leave it out. The "&" in the firm name stays raw in JSON and is
// escaped only in head values.
const char* SITE =
    "firm_name = \"Law & Order\"\n"
    "attorney = \"Irsa Vorlanek\"\n"
    "base_url = \"https://example.test\"\n"
    "default_og_image = \"/og.jpg\"\n"
    "address_street = \"1 Main St\"\n"
    "address_city = \"San Francisco\"\n"
    "address_region = \"CA\"\n"
    "address_country = \"US\"\n";

TEST(Seo, PageTitle) {
  EXPECT_EQ(page_title("", "F"), "F — San Francisco Immigration Attorney");
  EXPECT_EQ(page_title("Practice Areas", "F"), "Practice Areas — F");
}

TEST(Seo, HeadValuesEscapeAndDefaultTheOgTitle) {
  // Five arguments, so og_type takes its default "website" and the empty og_title falls back to
  // the title. esc turns the double quote into &quot; and the apostrophe into &#x27;.
  HeadValues hv = head_values("A & \"B\"", "", "https://x/", "F's", "https://x/og.jpg");
  EXPECT_EQ(hv.title, "A &amp; &quot;B&quot;");
  EXPECT_EQ(hv.og_title, hv.title);
  EXPECT_EQ(hv.og_type, "website");
  EXPECT_EQ(hv.firm_name, "F&#x27;s");
  EXPECT_EQ(hv.description, "");
  // A non-empty og_title is kept as given, independent of the title.
  EXPECT_EQ(head_values("T — F", "", "", "", "", "article", "T").og_title, "T");
}

TEST(Seo, LegalServiceGraph) {
  // With no languages key the graph uses the default "en", "ru", and the integer bar number is
  // written without quotes.
  Value site = parse_toml(std::string(SITE) + "bar_number = 123456\n");
  EXPECT_EQ(legal_service_jsonld(site),
            R"(  <script type="application/ld+json">
{
  "@context": "https://schema.org",
  "@type": [
    "Attorney",
    "LegalService"
  ],
  "name": "Law & Order",
  "url": "https://example.test/",
  "image": "https://example.test/og.jpg",
  "priceRange": "$$",
  "areaServed": [
    {
      "@type": "City",
      "name": "San Francisco"
    },
    {
      "@type": "AdministrativeArea",
      "name": "California"
    },
    {
      "@type": "Country",
      "name": "United States"
    }
  ],
  "knowsLanguage": [
    "en",
    "ru"
  ],
  "address": {
    "@type": "PostalAddress",
    "streetAddress": "1 Main St",
    "addressLocality": "San Francisco",
    "addressRegion": "CA",
    "addressCountry": "US"
  },
  "founder": {
    "@type": "Person",
    "name": "Irsa Vorlanek",
    "jobTitle": "Immigration Attorney",
    "knowsLanguage": [
      "en",
      "ru"
    ],
    "memberOf": {
      "@type": "Organization",
      "name": "American Immigration Lawyers Association"
    },
    "identifier": {
      "@type": "PropertyValue",
      "propertyID": "California State Bar Number",
      "value": 123456
    }
  }
}
  </script>)");
}

TEST(Seo, BarNumberKeepsItsTypeAndLanguagesComeFromTheSite) {
  // A quoted bar number stays a string with its leading zero, and the site's one-item languages
  // list replaces the default in both places.
  Value site = parse_toml(std::string(SITE) + "bar_number = \"0123\"\nlanguages = [\"en\"]\n");
  std::string text = legal_service_jsonld(site);
  EXPECT_NE(text.find("\"value\": \"0123\""), std::string::npos);
  EXPECT_NE(text.find("\"knowsLanguage\": [\n    \"en\"\n  ]"), std::string::npos);
}

TEST(Seo, MissingSiteKeyIsNamed) {
  // SITE alone lacks bar_number, so the firm graph must throw, and the message is expected to
  // quote the key.
  Value site = parse_toml(SITE);
  try {
    legal_service_jsonld(site);
    FAIL() << "no error";
  } catch (const site::BuildError& e) {
    EXPECT_NE(std::string(e.what()).find("'bar_number'"), std::string::npos) << e.what();
  }
}

TEST(Seo, BlogPostingGraphCannotCloseTheScript) {
  Value site = parse_toml(std::string(SITE) + "bar_number = 1\n");
  // The headline's "</script>" comes out as "<\/script>", the tab as \t, the quotes escaped, "ü"
  // unchanged, and the date in both date fields.
  EXPECT_EQ(blog_posting_jsonld(site, "Visas </script><b>ü", "Tab\there \"q\"",
                                "https://example.test/blog/x/", "2024-03-07"),
            R"(  <script type="application/ld+json">
{
  "@context": "https://schema.org",
  "@type": "BlogPosting",
  "headline": "Visas <\/script><b>ü",
  "description": "Tab\there \"q\"",
  "datePublished": "2024-03-07",
  "dateModified": "2024-03-07",
  "url": "https://example.test/blog/x/",
  "author": {
    "@type": "Person",
    "name": "Irsa Vorlanek"
  },
  "publisher": {
    "@type": "Organization",
    "name": "Law & Order"
  },
  "mainEntityOfPage": {
    "@type": "WebPage",
    "@id": "https://example.test/blog/x/"
  }
}
  </script>)");
}

// The per-build scripts are the one-post graph, text for text, whatever the texts hold; a site
// whose own values hold a slot marker still gets the right graph.
TEST(Seo, BlogPostingScriptsEqualTheGraph) {
  struct {
    std::string title, description, url, date;
  } posts[] = {
      {"Plain", "A summary.", "https://example.test/blog/plain/", "2024-03-07"},
      {"Visas </script><b>\u00fc", "Tab\there \"q\" back\\slash\nline",
       "https://example.test/blog/a</b/", "2024-03-07 10:00:00"},
      {"", "", "", ""},
      {"\x01\x1f control", "\u2028 separator", "https://example.test/blog/\u6771/", "x"},
  };
  // The second firm name holds marker 0, which makes the constructor reject its template. The test
  // checks that the fallback still gives the same graph.
  for (std::string firm : {"Law & Order", "KelvaneSlot0Title7f3a Law"}) {
    Value site = parse_toml(std::string(SITE) + "bar_number = 1\n");
    site.set("firm_name", firm);
    BlogPostingScripts scripts(site);
    for (const auto& p : posts) {
      // Compared in full against the one-post graph built from the same site.
      EXPECT_EQ(scripts.render(p.title, p.description, p.url, p.date),
                blog_posting_jsonld(site, p.title, p.description, p.url, p.date))
          << firm << " / " << p.title;
    }
  }
}

}  // namespace
}  // namespace kelvane::seo
