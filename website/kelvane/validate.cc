/*
 * Checks the values a save receives. The helpers in the anonymous namespace find HTML tags and
 * real dates, and the public validators combine them with trimming and code-point length limits
 * from the platform text library. sanitize_body deletes exactly the tags, found by tag_end, that
 * reject_markup refuses. valid_iso_date runs require with a limit of 10 before its date check, so
 * an empty or over-long input gets require's message first.
 */
#include "website/kelvane/validate.h"

#include "platform/text.h"

namespace kelvane::validate {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The end of an HTML tag starting at s[i] ("<", optional "/", an ASCII letter, anything but ">",
// then ">"), just past its ">"; npos when no tag starts there. `last_gt` is the position of the
// text's last ">", so that a "<" with no ">" after it costs no scan.
size_t tag_end(std::string_view s, size_t i, size_t last_gt) {
  if (s[i] != '<') return std::string_view::npos;
  size_t j = i + 1;
  if (j < s.size() && s[j] == '/') ++j;
  if (j >= s.size() || !is_ascii_letter(s[j])) return std::string_view::npos;
  // Without this guard, find would return npos, and npos + 1 wraps to 0. sanitize_body would take
  // that as a tag end and jump back to the start of the text forever. With the guard, "a <b" with
  // no ">" after the letter stays as plain text.
  if (last_gt == std::string_view::npos || last_gt <= j) return std::string_view::npos;
  return s.find('>', j + 1) + 1;
}

bool holds_tag(std::string_view s) {
  size_t last_gt = s.rfind('>');
  for (size_t i = 0; i < s.size(); ++i) {
    if (tag_end(s, i, last_gt) != std::string_view::npos) return true;
  }
  return false;
}

[[noreturn]] void too_long(std::string_view field, size_t maxlen) {
  throw ContentError(std::string(field) + " is too long (max " + std::to_string(maxlen) +
                     " characters).");
}

// Whether the text is YYYY-MM-DD naming a real day in the years 1 to 9999.
bool is_real_date(std::string_view s) {
  // Bytes are counted here. "２０２４-01-01" is ten code points and passes require, but it is 16 bytes
  // long, so it fails.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_ascii_digit(s[i])) return false;
  }
  auto number = [&s](size_t from, size_t len) {
    int n = 0;
    for (size_t i = from; i < from + len; ++i) n = n * 10 + (s[i] - '0');
    return n;
  };
  int year = number(0, 4);
  int month = number(5, 2);
  int day = number(8, 2);
  // Year 0 and months 00 or 13 are refused before days_in_month is asked. "2024-04-31" fails
  // because 31 is more than April's count.
  if (year < 1 || month < 1 || month > 12) return false;
  return day >= 1 && day <= days_in_month(year, month);
}

}  // namespace

std::string require(const Value& value, std::string_view field, size_t maxlen, size_t minlen) {
  if (value.is_null()) throw ContentError(std::string(field) + " is required.");
  std::string text = value.text();
  std::string_view trimmed = trim(text);
  // Lengths are in code points, not bytes: 300 "é" take 600 bytes and still fit MAX_SHORT.
  size_t length = count_code_points(trimmed);
  if (length < minlen) throw ContentError(std::string(field) + " is required.");
  if (length > maxlen) too_long(field, maxlen);
  return std::string(trimmed);
}

std::string optional(const Value& value, std::string_view field, size_t maxlen) {
  if (value.is_null()) return "";
  std::string text = value.text();
  std::string_view trimmed = trim(text);
  if (count_code_points(trimmed) > maxlen) too_long(field, maxlen);
  return std::string(trimmed);
}

bool as_bool(const Value& value) {
  if (value.is_bool()) return value.as_bool();
  std::string text = value.text();
  std::string word = to_lower(trim(text));
  return word == "1" || word == "true" || word == "yes" || word == "on";
}

std::string valid_iso_date(const Value& value, std::string_view field) {
  std::string text = require(value, field, 10);
  if (!is_real_date(text)) {
    throw ContentError(std::string(field) + " must be a real date in YYYY-MM-DD form.");
  }
  return text;
}

std::string sanitize_body(const Value& value, std::string_view field, size_t maxlen) {
  if (value.is_null()) return "";
  std::string text = normalize_newlines(value.text());

  std::string untagged;
  untagged.reserve(text.size());
  size_t last_gt = text.rfind('>');
  // A tag is skipped whole, including attributes and newlines inside it, so
  // "a<div\nclass=\"x\"\n>b" becomes "ab".
  for (size_t i = 0; i < text.size();) {
    size_t end = tag_end(text, i, last_gt);
    if (end != std::string::npos) {
      i = end;
    } else {
      untagged += text[i++];
    }
  }

  std::string collapsed;
  collapsed.reserve(untagged.size());
  size_t run = 0;
  for (char c : untagged) {
    // Tags are already gone at this point, so "a\n<br>\n<br>\nb" gives three LFs in a row. The
    // count rises 1, 2, 3, and only counts up to 2 are kept. Any other character, a space
    // included, resets the run.
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) collapsed += c;
  }

  size_t first = collapsed.find_first_not_of('\n');
  // Only LFs are cut from the ends, so spaces and tabs stay and indented code keeps its indent. A
  // text made only of LFs has no first non-LF and gives "".
  std::string body = first == std::string::npos
                         ? ""
                         : collapsed.substr(first, collapsed.find_last_not_of('\n') - first + 1);
  if (count_code_points(body) > maxlen) too_long(field, maxlen);
  return body;
}

std::string reject_markup(const Value& value, std::string_view field) {
  std::string text = value.text();
  if (holds_tag(text)) throw ContentError(std::string(field) + " cannot contain HTML or markup.");
  return text;
}

}  // namespace kelvane::validate
