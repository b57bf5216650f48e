// Unicode text rules shared by the generator and the content store. Text is UTF-8 in
// std::string; helpers that look at characters decode code points on the fly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Decodes the code point at s[i] and advances i past it. An invalid or truncated sequence decodes
// as U+FFFD and advances by one byte, so every input makes progress.
char32_t next_code_point(std::string_view s, size_t& i);
// Decodes the code point that ends just before s[i] and moves i back to its first byte.
char32_t prev_code_point(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view s);
size_t count_code_points(std::string_view s);

// The fixed white-space set: tab, LF, VT, FF, CR, U+001C..U+001F, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Zero-width characters and U+FEFF are
// not white space.
bool is_space(char32_t c);
// Unicode general categories L* (letters) and N* (numbers).
bool is_letter(char32_t c);
bool is_number(char32_t c);
// General category Nd.
bool is_decimal_digit(char32_t c);
// A letter, a number or "_".
bool is_word_char(char32_t c);

// Removes white space (is_space) from both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Unicode lower-casing, code point by code point, except that a capital sigma ending a word
// becomes the final sigma.
std::string to_lower(std::string_view s);

// Splits at LF only: n LFs give n + 1 pieces (the last may be empty).
std::vector<std::string_view> split_lf(std::string_view s);
// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view s);
std::string normalize_newlines(std::string&& s);
// The line starting at `pos`, ending at the next line boundary (LF, CR LF, CR, VT, FF, FS, GS,
// RS, NEL, U+2028, U+2029); `pos` moves past the boundary, or to the end. Calling it while
// pos < s.size() yields the lines: a boundary at the very end makes no empty last line.
std::string_view next_line_universal(std::string_view s, size_t& pos);
// Every line boundary of next_line_universal (CR LF counted once) replaced by one LF.
std::string boundaries_to_lf(std::string_view s);

// Replaces "&", "<" and ">" by their entities and, when `quotes` is set, the double quote by
// "&quot;" and the single quote by "&#x27;".
std::string escape_html(std::string_view s, bool quotes);
// escape_html appended to `out`.
void append_escaped_html(std::string& out, std::string_view s, bool quotes);

// Replaces every occurrence of `from` (non-empty) by `to`, scanning left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Removes every trailing LF.
std::string_view strip_trailing_lf(std::string_view s);

}  // namespace kelvane
