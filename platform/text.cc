#include "platform/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace kelvane {

char32_t next_code_point(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > n) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = p[i + k];
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

char32_t prev_code_point(std::string_view s, size_t& i) {
  size_t start = i - 1;
  // Step back over at most three continuation bytes to a lead byte.
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  size_t j = start;
  char32_t cp = next_code_point(s, j);
  if (j != i) {
    // Not a well-formed sequence ending at i: treat the last byte alone.
    i = i - 1;
    return 0xFFFD;
  }
  i = start;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t before = i;
    char32_t cp = next_code_point(s, i);
    if (cp == 0xFFFD && i - before == 1 && static_cast<unsigned char>(s[before]) >= 0x80) {
      return false;
    }
  }
  return true;
}

size_t count_code_points(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    next_code_point(s, i);
    ++count;
  }
  return count;
}

bool is_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool is_number(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO;
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

bool is_word_char(char32_t c) { return c == '_' || is_letter(c) || is_number(c); }

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!is_space(next_code_point(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t i = s.size();
  while (i > 0) {
    size_t j = i;
    if (!is_space(prev_code_point(s, j))) break;
    i = j;
  }
  return s.substr(0, i);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

namespace {

bool is_cased(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
         cat == UTF8PROC_CATEGORY_LT;
}

// Marks, format characters, modifiers and the in-word punctuation that casing looks through.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x5F4: case 0x2018:
    case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07:
    case 0xFF0E: case 0xFF1A:
      return true;
    default:
      break;
  }
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
         cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM ||
         cat == UTF8PROC_CATEGORY_SK;
}

// Whether the capital sigma that spans [start, end) of `s` ends a word: a cased letter comes
// before it and none after it, looking past case-ignorable characters on both sides.
bool ends_word(std::string_view s, size_t start, size_t end) {
  bool cased_before = false;
  for (size_t i = start; i > 0;) {
    char32_t c = prev_code_point(s, i);
    if (is_case_ignorable(c)) continue;
    cased_before = is_cased(c);
    break;
  }
  if (!cased_before) return false;
  for (size_t i = end; i < s.size();) {
    char32_t c = next_code_point(s, i);
    if (is_case_ignorable(c)) continue;
    return !is_cased(c);
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = next_code_point(s, i);
    if (c < 0x80) {
      out += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    } else if (c == 0x3A3) {
      // Full lower-casing: a capital sigma at the end of a word becomes the final form.
      append_utf8(out, ends_word(s, start, i) ? char32_t{0x3C2} : char32_t{0x3C3});
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

namespace {

// Whether the code point ends a line; CR is handled by the caller because of CR LF.
bool is_boundary(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
         c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Bytes that may begin a line boundary: the ASCII ones (LF included or not), and the lead bytes
// of NEL (C2 85) and of U+2028/U+2029 (E2 80 A8/A9). Tables keep the scans to one load a byte.
struct BoundaryLeads {
  bool with_lf[256] = {};
  bool without_lf[256] = {};
  constexpr BoundaryLeads() {
    for (unsigned char b : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) {
      with_lf[b] = true;
      without_lf[b] = b != '\n';
    }
  }
};
constexpr BoundaryLeads LEADS;

}  // namespace

namespace {

// The next line boundary at or after `i` whose first byte passes `leads`: returns where it starts
// and sets `after` past it (CR LF counted as one), or returns npos.
size_t find_boundary(std::string_view s, size_t i, const bool (&leads)[256], size_t& after) {
  while (i < s.size()) {
    if (!leads[static_cast<unsigned char>(s[i])]) {
      ++i;
      continue;
    }
    size_t at = i;
    char32_t c = next_code_point(s, i);
    if (!is_boundary(c)) continue;
    if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
    after = i;
    return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view next_line_universal(std::string_view s, size_t& pos) {
  size_t start = pos;
  size_t at = find_boundary(s, pos, LEADS.with_lf, pos);
  if (at == std::string_view::npos) {
    pos = s.size();
    return s.substr(start);
  }
  return s.substr(start, at - start);
}

namespace {

// Finds the bytes of a small set in a text, from positions that never decrease. Each byte of the
// set is searched with memchr and its next position kept until the scan passes it, so a text is
// read a fixed number of times however many hits it has: far fewer instructions a byte than a
// test of every byte, for the usual text in which the set's bytes are rare.
class ByteFinder {
 public:
  ByteFinder(std::string_view s, std::string_view set) : s_(s), set_(set) {
    for (size_t k = 0; k < set_.size(); ++k) next_[k] = s_.find(set_[k]);
  }
  // The first position at or after i that holds a byte of the set, or npos.
  size_t from(size_t i) {
    size_t best = std::string_view::npos;
    for (size_t k = 0; k < set_.size(); ++k) {
      if (next_[k] < i) next_[k] = s_.find(set_[k], i);
      best = std::min(best, next_[k]);
    }
    return best;
  }

 private:
  std::string_view s_;
  std::string_view set_;
  size_t next_[9];
};

// The lead bytes of the boundaries other than LF (see BoundaryLeads).
constexpr std::string_view LEADS_WITHOUT_LF = "\r\x0b\x0c\x1c\x1d\x1e\xc2\xe2";

}  // namespace

std::string boundaries_to_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t run = 0;  // start of the text not copied yet
  // LF is already what the others become, so only the other boundaries are looked for: the
  // finder skips to the next byte that may begin one, find_boundary decides whether it does.
  // A lead byte that begins no boundary (the E2 of an em dash, say) is passed by one byte: the
  // rest of its sequence holds no lead byte, as continuation bytes are never one.
  ByteFinder leads(s, LEADS_WITHOUT_LF);
  for (size_t at = leads.from(0); at != std::string_view::npos;) {
    size_t after = at;
    char32_t c = next_code_point(s, after);
    if (!is_boundary(c)) {
      at = leads.from(at + 1);
      continue;
    }
    if (c == '\r' && after < s.size() && s[after] == '\n') ++after;
    out.append(s, run, at - run);
    out += '\n';
    run = after;
    at = leads.from(after);
  }
  out.append(s, run);
  return out;
}

std::vector<std::string_view> split_lf(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t lf = s.find('\n', start);
    if (lf == std::string_view::npos) break;
    lines.push_back(s.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(s.substr(start));
  return lines;
}

std::string normalize_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    size_t cr = s.find('\r', pos);
    if (cr == std::string_view::npos) break;
    out.append(s, pos, cr - pos);
    out += '\n';
    pos = cr + 1;
    if (pos < s.size() && s[pos] == '\n') ++pos;
  }
  out.append(s, pos);
  return out;
}

std::string normalize_newlines(std::string&& s) {
  if (s.find('\r') == std::string::npos) return std::move(s);
  return normalize_newlines(std::string_view(s));
}

std::string escape_html(std::string_view s, bool quotes) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  append_escaped_html(out, s, quotes);
  return out;
}

void append_escaped_html(std::string& out, std::string_view s, bool quotes) {
  size_t run = 0;  // start of the text not copied yet
  ByteFinder special(s, quotes ? std::string_view("&<>\"'") : std::string_view("&<>"));
  for (size_t i = special.from(0); i != std::string_view::npos; i = special.from(i + 1)) {
    std::string_view entity;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: entity = "&#x27;"; break;
    }
    out.append(s, run, i - run);
    out += entity;
    run = i + 1;
  }
  out.append(s, run);
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos);
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string_view strip_trailing_lf(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

}  // namespace kelvane
