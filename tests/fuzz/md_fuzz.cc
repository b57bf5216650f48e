// The Markdown renderer takes any bytes. Beyond not crashing: only the subset's own tags reach the
// output (every "<" opens one of them, and no attribute value ends early at a quote of its own),
// and valid UTF-8 in gives valid UTF-8 out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"
#include "website/build/md.h"

namespace {

using kelvane::fuzz::check;

bool starts(std::string_view s, size_t i, std::string_view what) {
  return s.substr(i, what.size()) == what;
}

// Moves i to the quote that ends the attribute value starting at i.
bool skip_value(std::string_view html, size_t& i) {
  size_t end = html.find('"', i);
  if (end == std::string_view::npos) return false;
  i = end;
  return true;
}

// Whether the tag at html[i] is one the renderer writes; moves i past it.
bool known_tag(std::string_view html, size_t& i) {
  static constexpr std::string_view PLAIN[] = {
      "<p>", "</p>", "<strong>", "</strong>", "<em>", "</em>", "<code>", "</code>",
      "<ul>", "</ul>", "<ol>", "</ol>", "<li>", "</li>", "<blockquote>", "</blockquote>",
      "<hr />", "</a>", "<h1>", "<h2>", "<h3>", "<h4>", "<h5>", "<h6>",
      "</h1>", "</h2>", "</h3>", "</h4>", "</h5>", "</h6>"};
  for (std::string_view tag : PLAIN) {
    if (starts(html, i, tag)) {
      i += tag.size();
      return true;
    }
  }
  if (starts(html, i, "<a href=\"")) {
    i += 9;
    if (!skip_value(html, i) || !starts(html, i, "\">")) return false;
    i += 2;
    return true;
  }
  if (starts(html, i, "<img src=\"")) {
    i += 10;
    if (!skip_value(html, i) || !starts(html, i, "\" alt=\"")) return false;
    i += 7;
    if (!skip_value(html, i) || !starts(html, i, "\" loading=\"lazy\" />")) return false;
    i += 19;
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string html = kelvane::md::render(input);

  for (size_t i = 0; i < html.size();) {
    size_t lt = html.find('<', i);
    if (lt == std::string::npos) break;
    i = lt;
    check(known_tag(html, i), "a tag the renderer does not write", html.substr(lt, 80));
  }
  if (kelvane::is_valid_utf8(input)) {
    check(kelvane::is_valid_utf8(html), "valid UTF-8 rendered into invalid UTF-8", html);
  }
  return 0;
}
