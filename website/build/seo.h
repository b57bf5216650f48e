// What each page's head carries for search engines and link previews: the title text, the
// escaped head values and the JSON-LD script elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// blog_posting_jsonld for every post of one build. The graph differs from post to post only in
// its four texts, so the script is made once with a marker in each of their places and then
// filled per post with each text written as the JSON writer writes it. Where a marker happens to
// appear in the site's own values, every post goes through blog_posting_jsonld instead.
class BlogPostingScripts {
 public:
  explicit BlogPostingScripts(const Value& site);
  std::string render(std::string_view title, std::string_view description,
                     std::string_view url_abs, std::string_view date_iso) const;

 private:
  const Value& site_;
  std::vector<std::string> pieces_;  // the text between the slots; empty: no template
  std::vector<int> slots_;           // which text goes after each piece but the last
  size_t fixed_size_ = 0;            // the pieces' total size
};

// A JSON object as '  <script type="application/ld+json">', the indented JSON with every "</"
// written "<\/", and '  </script>', joined with LF.
std::string script(const Value& object);

}  // namespace kelvane::seo
