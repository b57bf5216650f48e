// The Markdown subset of page bodies and blog posts: ATX headings, paragraphs, bold, italic,
// inline code, links, images, unordered and ordered lists, blockquotes and horizontal rules.
// Anything else is plain text.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::md {

// The HTML fragment of `markdown`: one block element per block, joined with LF, with no LF at
// the end; "" when the text has no non-blank line. The whole text is HTML-escaped before any rule
// applies, so only the subset's own tags reach the output. Accepts any bytes and never fails:
// bytes that are not valid UTF-8 pass through where no rule touches them. Runs in time linear in
// the length of the text.
std::string render(std::string_view markdown);

}  // namespace kelvane::md
