#include "website/build/md.h"

#include <optional>
#include <vector>

#include "platform/text.h"

namespace kelvane::md {
namespace {

constexpr size_t NOT_FOUND = std::string_view::npos;
// The author's ">" as it stands after escaping.
constexpr std::string_view QUOTE_MARKER = "&gt;";

bool space_at(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  return is_space(next_code_point(s, i));
}

// The inline rules look at their neighbours code point by code point. Every rule's delimiters are
// ASCII, and an ASCII byte is never part of a longer UTF-8 sequence, so decoding forwards or
// backwards from a delimiter agrees with decoding the text from its start.
bool word_or_star_at(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  char32_t c = next_code_point(s, i);
  return c == '*' || is_word_char(c);
}

bool word_or_star_before(std::string_view s, size_t i) {
  if (i == 0) return false;
  char32_t c = prev_code_point(s, i);
  return c == '*' || is_word_char(c);
}

// --- Blocks. Each check below takes a trimmed line.

bool is_rule_line(std::string_view t) {
  return t.size() >= 3 && t.find_first_not_of('-') == NOT_FOUND;
}

// The level (1 to 6) of a heading line, with its trimmed text through `text`; 0 for any other
// line.
int heading_level(std::string_view t, std::string_view* text = nullptr) {
  size_t hashes = 0;
  while (hashes < t.size() && hashes <= 6 && t[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6 || !space_at(t, hashes)) return 0;
  if (text) *text = trim(t.substr(hashes));
  return static_cast<int>(hashes);
}

bool is_quote_line(std::string_view t) { return t.starts_with(QUOTE_MARKER); }

// The item of a "-" or "*" list line: the line without its marker and the white space after it.
std::optional<std::string_view> unordered_item(std::string_view t) {
  if (t.empty() || (t[0] != '-' && t[0] != '*') || !space_at(t, 1)) return std::nullopt;
  return trim_start(t.substr(1));
}

// The item of a numbered list line ("12. text", in any script's decimal digits).
std::optional<std::string_view> ordered_item(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    size_t next = i;
    if (!is_decimal_digit(next_code_point(t, next))) break;
    i = next;
  }
  if (i == 0 || i >= t.size() || t[i] != '.' || !space_at(t, i + 1)) return std::nullopt;
  return trim_start(t.substr(i + 1));
}

bool starts_block(std::string_view t) {
  return is_rule_line(t) || heading_level(t) != 0 || is_quote_line(t) || unordered_item(t) ||
         ordered_item(t);
}

// --- Inline rules. Each is one left-to-right pass; the searches for closing delimiters go
// through a NextStop, so no part of the text is scanned more than a fixed number of times and
// hostile input (a long run of "[" or "*") stays linear.

// Answers "the first stop at or after i" for start positions that never decrease. A start that
// lies between the previous start and its answer shares that answer, since no stop lies between;
// so each stretch of the text is scanned once.
template <typename Scan>
class NextStop {
 public:
  explicit NextStop(Scan scan) : scan_(scan) {}
  size_t from(size_t i) {
    if (i < start_ || i > stop_) {
      start_ = i;
      stop_ = scan_(i);
    }
    return stop_;
  }

 private:
  Scan scan_;
  size_t start_ = 1;  // start_ > stop_: nothing cached yet
  size_t stop_ = 0;
};

// The first ")" or white-space character at or after i, the characters that end an address.
size_t find_address_stop(std::string_view s, size_t i) {
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ')') return i;
    size_t next = i;
    if (is_space(next_code_point(s, next))) return i;
    i = next;
  }
  return NOT_FOUND;
}

// An address or alternative text inside a double-quoted attribute. The author's quotes are not
// escaped with the rest of the text (they are plain text elsewhere), so here a quote is written
// as "&quot;" and cannot end the value early and add attributes of its own.
void append_attribute(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
}

struct Match {
  size_t start = 0;
  size_t end = 0;  // one past the match
  std::string_view text;
  std::string_view address;
};

// Copies `s` with every match replaced by what `write` appends for it. `find(pos)` returns the
// leftmost match that starts at or after pos, or nothing.
template <typename Find, typename Write>
void replace_matches(std::string_view s, std::string& out, Find find, Write write) {
  size_t copied = 0;
  while (std::optional<Match> m = find(copied)) {
    out.append(s, copied, m->start - copied);
    write(out, *m);
    copied = m->end;
  }
  out.append(s, copied);
}

// Images and links share their tail "](address)". After the "]" at q, the match ends one past
// the ")"; NOT_FOUND when no such tail follows.
template <typename AddressStop>
size_t address_tail_end(std::string_view s, size_t q, AddressStop& address_stop) {
  if (q + 1 >= s.size() || s[q + 1] != '(') return NOT_FOUND;
  size_t stop = address_stop.from(q + 2);
  if (stop == NOT_FOUND || stop == q + 2 || s[stop] != ')') return NOT_FOUND;
  return stop + 1;
}

// The first "<opener>text](address)" at or after pos whose opener `skip` does not pass over:
// images open with "![" and may have no text, links open with "[" and need some.
template <typename Close, typename AddressStop, typename Skip>
std::optional<Match> find_bracketed(std::string_view s, size_t pos, std::string_view opener,
                                    bool text_required, Close& close, AddressStop& address_stop,
                                    Skip& skip) {
  for (size_t p = s.find(opener, pos); p != NOT_FOUND; p = s.find(opener, p + 1)) {
    if (skip(p)) continue;
    size_t text = p + opener.size();
    size_t q = close.from(text);
    if (q == NOT_FOUND) break;
    if (text_required && q == text) continue;
    size_t end = address_tail_end(s, q, address_stop);
    if (end != NOT_FOUND)
      return Match{p, end, s.substr(text, q - text), s.substr(q + 2, end - q - 3)};
  }
  return std::nullopt;
}

void apply_images(std::string_view s, std::string& out) {
  NextStop close([s](size_t i) { return s.find(']', i); });
  NextStop address_stop([s](size_t i) { return find_address_stop(s, i); });
  auto never = [](size_t) { return false; };
  auto find = [&](size_t pos) {
    return find_bracketed(s, pos, "![", /*text_required=*/false, close, address_stop, never);
  };
  replace_matches(s, out, find, [](std::string& out, const Match& m) {
    out += "<img src=\"";
    append_attribute(out, m.address);
    out += "\" alt=\"";
    append_attribute(out, m.text);
    out += "\" loading=\"lazy\" />";
  });
}

void apply_links(std::string_view s, std::string& out) {
  NextStop close([s](size_t i) { return s.find(']', i); });
  NextStop address_stop([s](size_t i) { return find_address_stop(s, i); });
  // The image tags the previous rule wrote: a link may hold one but may not start inside one,
  // where its own tag would land in an attribute value. Every "<" of the text is an image's,
  // since the author's were escaped, and the tag ends at the first ">" after it.
  size_t tag_start = s.find("<img ");
  size_t tag_end = tag_start == NOT_FOUND ? NOT_FOUND : s.find('>', tag_start);
  auto inside_image_tag = [&](size_t p) {
    while (tag_end != NOT_FOUND && tag_end < p) {
      tag_start = s.find("<img ", tag_end);
      tag_end = tag_start == NOT_FOUND ? NOT_FOUND : s.find('>', tag_start);
    }
    return tag_start != NOT_FOUND && tag_start < p && p < tag_end;
  };
  auto find = [&](size_t pos) {
    return find_bracketed(s, pos, "[", /*text_required=*/true, close, address_stop,
                          inside_image_tag);
  };
  replace_matches(s, out, find, [](std::string& out, const Match& m) {
    out += "<a href=\"";
    append_attribute(out, m.address);
    out += "\">";
    out += m.text;
    out += "</a>";
  });
}

void apply_bold(std::string_view s, std::string& out) {
  NextStop star([s](size_t i) { return s.find('*', i); });
  auto find = [&](size_t pos) -> std::optional<Match> {
    for (size_t p = s.find("**", pos); p != NOT_FOUND; p = s.find("**", p + 1)) {
      if (p + 2 >= s.size()) break;
      if (s[p + 2] == '*') continue;
      size_t q = star.from(p + 2);
      if (q == NOT_FOUND) break;
      if (q + 1 < s.size() && s[q + 1] == '*') {
        return Match{p, q + 2, s.substr(p + 2, q - p - 2), {}};
      }
    }
    return std::nullopt;
  };
  replace_matches(s, out, find, [](std::string& out, const Match& m) {
    out += "<strong>";
    out += m.text;
    out += "</strong>";
  });
}

// The first "*" or "_" (and "\n" with `line_end`) at or after i. A plain loop: the library's
// find_first_of searches its set once for every byte of the text.
size_t find_emphasis(std::string_view s, size_t i, bool line_end) {
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '*' || c == '_' || (line_end && c == '\n')) return i;
  }
  return NOT_FOUND;
}

void apply_italic(std::string_view s, std::string& out) {
  NextStop close([s](size_t i) { return find_emphasis(s, i, /*line_end=*/true); });
  auto find = [&](size_t pos) -> std::optional<Match> {
    for (size_t p = find_emphasis(s, pos, false); p != NOT_FOUND;
         p = find_emphasis(s, p + 1, false)) {
      if (word_or_star_before(s, p)) continue;
      size_t q = close.from(p + 1);
      if (q == NOT_FOUND) break;
      if (q == p + 1 || s[q] == '\n' || word_or_star_at(s, q + 1)) continue;
      return Match{p, q + 1, s.substr(p + 1, q - p - 1), {}};
    }
    return std::nullopt;
  };
  replace_matches(s, out, find, [](std::string& out, const Match& m) {
    out += "<em>";
    out += m.text;
    out += "</em>";
  });
}

void apply_code(std::string_view s, std::string& out) {
  NextStop close([s](size_t i) { return s.find('`', i); });
  auto find = [&](size_t pos) -> std::optional<Match> {
    for (size_t p = s.find('`', pos); p != NOT_FOUND; p = s.find('`', p + 1)) {
      size_t q = close.from(p + 1);
      if (q == NOT_FOUND) break;
      if (q == p + 1) continue;
      return Match{p, q + 1, s.substr(p + 1, q - p - 1), {}};
    }
    return std::nullopt;
  };
  replace_matches(s, out, find, [](std::string& out, const Match& m) {
    out += "<code>";
    out += m.text;
    out += "</code>";
  });
}

// Two texts that the inline rules write in turn, each rule reading what the one before wrote.
// One pair serves a whole document, so a paragraph costs no allocation once they have grown.
struct Scratch {
  std::string a, b;
};

// Appends `text` with the inline rules applied to `out`. Each rule runs over the whole output of
// the one before, attribute values included.
void append_inline(std::string& out, std::string_view text, Scratch& scratch) {
  // A rule whose opening character is absent cannot match: skip its pass. The tags the rules
  // write hold none of these characters, so text without any of them is copied as it is.
  auto absent = [text](char c) { return text.find(c) == std::string_view::npos; };
  if (absent('[') && absent('*') && absent('_') && absent('`')) {
    out += text;
    return;
  }
  std::string_view cur = text;
  std::string* next = &scratch.a;
  auto run = [&](void (*rule)(std::string_view, std::string&)) {
    next->clear();
    rule(cur, *next);
    cur = *next;
    next = next == &scratch.a ? &scratch.b : &scratch.a;
  };
  auto has = [&cur](char c) { return cur.find(c) != std::string_view::npos; };
  if (has('[')) {
    // Images open with "![": without one that rule cannot match.
    if (cur.find("![") != std::string_view::npos) run(apply_images);
    run(apply_links);
  }
  if (has('*')) run(apply_bold);
  if (has('*') || has('_')) run(apply_italic);
  if (has('`')) run(apply_code);
  out += cur;
}

// Starts a block: blocks are separated by one line break.
void open_block(std::string& out, std::string_view open) {
  if (!out.empty()) out += '\n';
  out += open;
}

using ItemOf = std::optional<std::string_view> (*)(std::string_view);

// Emits the list whose first line is lines[i]; returns the index after its last line.
size_t emit_list(std::string& out, const std::vector<std::string_view>& lines, size_t i,
                 ItemOf item_of, std::string_view open, std::string_view close,
                 Scratch& scratch) {
  open_block(out, open);
  for (; i < lines.size(); ++i) {
    std::optional<std::string_view> item = item_of(lines[i]);
    if (!item) break;
    out += "<li>";
    append_inline(out, *item, scratch);
    out += "</li>";
  }
  out += close;
  return i;
}

}  // namespace

std::string render(std::string_view markdown) {
  const std::string escaped = escape_html(markdown, /*quotes=*/false);
  std::vector<std::string_view> lines = split_lf(escaped);
  for (std::string_view& line : lines) line = trim(line);

  // The tags add about a tenth to the text; room for a quarter more spares the copies of a
  // growing string.
  std::string out;
  out.reserve(escaped.size() + escaped.size() / 4 + 64);
  std::string joined;  // a paragraph or quote, its lines joined; reused from block to block
  Scratch scratch;
  size_t i = 0;
  const size_t n = lines.size();
  while (i < n) {
    std::string_view t = lines[i];
    if (t.empty()) {
      ++i;
      continue;
    }
    if (is_rule_line(t)) {
      open_block(out, "<hr />");
      ++i;
      continue;
    }
    std::string_view heading;
    if (int level = heading_level(t, &heading)) {
      char digit = static_cast<char>('0' + (level == 1 ? 2 : level));
      open_block(out, "<h");
      out += digit;
      out += '>';
      append_inline(out, heading, scratch);
      out += "</h";
      out += digit;
      out += '>';
      ++i;
      continue;
    }
    if (is_quote_line(t)) {
      joined.clear();
      for (size_t first = i; i < n && is_quote_line(lines[i]); ++i) {
        if (i > first) joined += ' ';
        joined += trim(lines[i].substr(QUOTE_MARKER.size()));
      }
      open_block(out, "<blockquote><p>");
      append_inline(out, joined, scratch);
      out += "</p></blockquote>";
      continue;
    }
    if (unordered_item(t)) {
      i = emit_list(out, lines, i, unordered_item, "<ul>", "</ul>", scratch);
      continue;
    }
    if (ordered_item(t)) {
      i = emit_list(out, lines, i, ordered_item, "<ol>", "</ol>", scratch);
      continue;
    }
    joined.assign(t);
    for (++i; i < n && !lines[i].empty() && !starts_block(lines[i]); ++i) {
      joined += ' ';
      joined += lines[i];
    }
    open_block(out, "<p>");
    append_inline(out, joined, scratch);
    out += "</p>";
  }
  return out;
}

}  // namespace kelvane::md
