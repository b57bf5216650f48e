/*
 * Implements the escaping helpers on top of the platform's HTML escaper, always with quotes
 * escaped so the text may also stand inside quoted attribute values, and the required-key lookups
 * that throw BuildError naming the missing key.
 */
#include "website/build/site_common.h"

#include "platform/text.h"
#include "website/build/site_errors.h"

namespace kelvane::site {

std::string esc(std::string_view text) { return escape_html(text, /*quotes=*/true); }

void esc_append(std::string& out, std::string_view text) {
  append_escaped_html(out, text, /*quotes=*/true);
}

std::string esc_value(const Value& value) {
  return value.is_string() ? esc(value.as_string()) : esc(value.text());
}

// Only an ampersand with a space on each side matches after escaping, so "A & B" gains the span
// while "A&B" stays as plain &amp;.
std::string disp(std::string_view text) {
  return replace_all(esc(text), " &amp; ", " <span class=\"amp\">&amp;</span> ");
}

const Value& require_key(const Value& table, std::string_view key, std::string_view where) {
  if (const Value* v = table.find(key)) return *v;
  std::string missing = "missing required key '" + std::string(key) + "'";
  throw BuildError(where.empty() ? missing : std::string(where) + ": " + missing);
}

std::string require_text(const Value& table, std::string_view key, std::string_view where) {
  const Value& v = require_key(table, key, where);
  return v.is_string() ? v.as_string() : v.text();
}

}  // namespace kelvane::site
