// The website project's content model: content files with TOML front matter, slugs and the URLs
// and output files they give, and post dates.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace kelvane::site {

inline constexpr std::string_view FRONT_DELIM = "+++";

struct FrontMatterDocument {
  Value fm;  // the front-matter table (empty when the file has none)
  std::string body;
};

// Splits a content file into its front-matter table and Markdown body. Lines break at every
// Unicode line boundary; the delimiters are "+++" lines (white space around them allowed). A
// file without an opening and a closing delimiter has an empty table and the whole text as body.
// A TOML error throws TomlError whose line counts from the top of the file and whose source is
// `source_name`.
FrontMatterDocument parse_front_matter(std::string_view text, std::string_view source_name = {});

// "/" for the slug "" or "/", else "/" + slug without outer slashes + "/".
std::string url_for(std::string_view slug);

// One published blog post, as the pages, the feed and the sitemap read it.
struct PostRecord {
  std::string slug;
  std::string title;
  std::string summary;
  std::string category;
  DateTime date_obj;
  std::string date_iso;      // YYYY-MM-DD
  std::string date_display;  // "March 7, 2024"
  std::string url;           // /blog/<slug>/
  std::string url_abs;       // base_url + url
  std::string content_html;
};
// Why `slug` cannot name a page's folder below the output directory, or "" when it can. Slugs come
// from files on disk, which anyone may edit, so none may lead out of the output directory or onto
// another drive: no part between slashes may be "." or "..", and "\\", ":" and control characters
// are refused. A post's slug (`post`) names one folder below blog/: it may not be empty or hold
// "/" either. A page's slug may have outer slashes, and inner ones for nested folders.
std::string slug_problem(std::string_view slug, bool post);

// The page's output file below `out_dir`: index.html at the root for "" or "/", else
// <slug without outer slashes>/index.html.
std::filesystem::path out_path(const std::filesystem::path& out_dir, std::string_view slug);

// The text form of a post's date value: strings unchanged, a TOML date as YYYY-MM-DD, a
// date-time as YYYY-MM-DD HH:MM:SS[.ffffff][+HH:MM].
std::string date_text(const Value& v);
// Parses YYYY-MM-DD, optionally followed by one separator character and HH, HH:MM, HH:MM:SS or
// HH:MM:SS.fff(fff), optionally followed by an offset +HH:MM[:SS[.ffffff]]. A date alone is
// midnight. Throws std::runtime_error for any other text.
DateTime parse_post_date(std::string_view text);
// "March 7, 2024".
std::string date_display(const Date& d);
// Orders two date-times; both must carry an offset or neither (else std::runtime_error).
bool datetime_less(const DateTime& a, const DateTime& b);

}  // namespace kelvane::site
