// What each page's head carries for search engines and link previews: the title text, the
// escaped head values and the JSON-LD script elements.
#pragma once

#include <string>
#include <string_view>

#include "platform/value.h"

namespace kelvane::seo {

// "<firm> — San Francisco Immigration Attorney" for an empty title, else "<title> — <firm>".
std::string page_title(std::string_view title, std::string_view firm_name);

// The placeholder values of head.html, each HTML-escaped.
struct HeadValues {
  std::string title;
  std::string description;
  std::string canonical;
  std::string firm_name;
  std::string og_image;
  std::string og_type;
  std::string og_title;
};

// og_title falls back to the title when it is empty.
HeadValues head_values(std::string_view title, std::string_view description,
                       std::string_view canonical, std::string_view firm_name,
                       std::string_view og_image, std::string_view og_type = "website",
                       std::string_view og_title = {});

// The Attorney/LegalService graph of the site as a script element. Throws BuildError naming a
// missing site key.
std::string legal_service_jsonld(const Value& site);
// The BlogPosting graph of one post as a script element.
std::string blog_posting_jsonld(const Value& site, std::string_view title,
                                std::string_view description, std::string_view url_abs,
                                std::string_view date_iso);
// A JSON object as '  <script type="application/ld+json">', the indented JSON with every "</"
// written "<\/", and '  </script>', joined with LF.
std::string script(const Value& object);

}  // namespace kelvane::seo
