// The escaping and required-key helpers that the page chrome, the page bodies and the search
// engine head values all use. A leaf: it depends on nothing in the generator but its errors.
#pragma once

#include <string>
#include <string_view>

#include "platform/value.h"

namespace kelvane::site {

// HTML-escapes & < > " ' (as &amp; &lt; &gt; &quot; &#x27;).
std::string esc(std::string_view text);
// esc(text) appended to `out`.
void esc_append(std::string& out, std::string_view text);
// esc of a value's text form (integers as decimal digits).
std::string esc_value(const Value& value);
// esc, then " &amp; " becomes " <span class="amp">&amp;</span> ", for display headings.
std::string disp(std::string_view text);

// Looks up a required member of a table; throws BuildError "<where>: missing required key '<key>'"
// (without "<where>: " when `where` is empty).
const Value& require_key(const Value& table, std::string_view key, std::string_view where);
// A required member's text form.
std::string require_text(const Value& table, std::string_view key, std::string_view where);

}  // namespace kelvane::site
