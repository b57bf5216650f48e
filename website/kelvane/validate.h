// Validation of the values a save receives: single-line values are trimmed, length-limited and
// checked for HTML tags; Markdown bodies are cleaned. Values come from parsed JSON requests; one
// that is not a string is taken by its text form (Value::text(): a number's decimal text, "true"
// or "false", and a list or object's compact JSON-like text). Lengths count code points after
// trimming with the fixed white-space set. Every failure is a ContentError naming `field`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/value.h"
#include "website/kelvane/content_error.h"

namespace kelvane::validate {

inline constexpr size_t MAX_SHORT = 300;
inline constexpr size_t MAX_MEDIUM = 1200;
inline constexpr size_t MAX_LONG = 60000;

// The trimmed text. Throws "<field> is required." for null or fewer than `minlen` code points,
// "<field> is too long (max <maxlen> characters)." for more than `maxlen`.
std::string require(const Value& value, std::string_view field, size_t maxlen = MAX_SHORT,
                    size_t minlen = 1);

// The trimmed text, "" for null. Throws "<field> is too long (max <maxlen> characters)."
std::string optional(const Value& value, std::string_view field, size_t maxlen = MAX_SHORT);

// A boolean as it is; anything else is true exactly when its trimmed, lower-cased text form is
// "1", "true", "yes" or "on" (null is false).
bool as_bool(const Value& value);

// The trimmed text, which names a real Gregorian day (years 1 to 9999) as YYYY-MM-DD. Throws the
// messages of require (limit 10), then "<field> must be a real date in YYYY-MM-DD form."
std::string valid_iso_date(const Value& value, std::string_view field = "Date");

// The cleaned body ("" for null): newlines normalised to LF, HTML tags deleted, runs of three or
// more LFs made two, LFs stripped from both ends. Throws "<field> is too long (max <maxlen>
// characters)." when the cleaned text is longer than `maxlen`.
std::string sanitize_body(const Value& value, std::string_view field = "Body",
                          size_t maxlen = MAX_LONG);

// The value's text form, unchanged (null gives ""), so that it chains after require or
// optional. Throws "<field> cannot contain HTML or markup." when it holds an HTML tag.
std::string reject_markup(const Value& value, std::string_view field);

}  // namespace kelvane::validate
