// JSON reading (into Value) and the two writers the system needs.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace kelvane {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nesting deeper than this is refused by the reader.
inline constexpr int MAX_JSON_DEPTH = 64;

// Parses strict JSON (UTF-8 checked, nesting bounded, no byte-order mark); objects keep their
// member order.
// Throws JsonError.
Value parse_json(std::string_view text);

// Compact JSON for API answers: ", " and ": " separators, every non-ASCII character as a \u
// escape (surrogate pairs beyond U+FFFF). Dates and times are written as strings.
std::string to_json(const Value& v);

// Indented JSON: two more spaces per level, ": " after names, "," ending every member line but
// the last, "[]" and "{}" for empty containers; non-ASCII characters written as they are.
std::string to_json_pretty(const Value& v);
// A text as to_json_pretty writes a string, quotes included, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kelvane
