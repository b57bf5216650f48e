#include "website/build/site_content.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/toml.h"

namespace kelvane::site {

namespace {

bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The front matter as the editor writes it: on each line one bare key, "=", and a string of
// printable ASCII without escapes, or true or false. Reading that takes a fraction of what the
// TOML reader needs, which is most of the cost of reading a post. Anything else (a comment, an
// escape, a tab or a byte outside ASCII in a string, a number, a date, a table, a repeated key)
// gives nothing and the TOML reader takes the whole text, so the table is the same either way.
std::optional<Value> parse_plain_front_matter(std::string_view text) {
  Value::Table table;
  size_t pos = 0;
  while (true) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    size_t i = 0;
    auto skip_blank = [&] {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    skip_blank();
    if (i < line.size()) {
      size_t key_start = i;
      while (i < line.size() && bare_key_char(line[i])) ++i;
      if (i == key_start) return std::nullopt;
      std::string_view key = line.substr(key_start, i - key_start);
      skip_blank();
      if (i == line.size() || line[i] != '=') return std::nullopt;
      ++i;
      skip_blank();
      Value value;
      std::string_view rest = line.substr(i);
      if (rest.starts_with('"')) {
        size_t start = ++i;
        for (; i < line.size() && line[i] != '"'; ++i) {
          unsigned char c = static_cast<unsigned char>(line[i]);
          if (c == '\\' || c < 0x20 || c >= 0x7f) return std::nullopt;
        }
        if (i == line.size()) return std::nullopt;
        value = Value(std::string(line.substr(start, i - start)));
        ++i;
      } else if (rest.starts_with("true")) {
        value = Value(true);
        i += 4;
      } else if (rest.starts_with("false")) {
        value = Value(false);
        i += 5;
      } else {
        return std::nullopt;
      }
      skip_blank();
      if (i != line.size()) return std::nullopt;
      for (const auto& member : table) {
        if (member.first == key) return std::nullopt;
      }
      table.emplace_back(std::string(key), std::move(value));
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return Value(std::move(table));
}

}  // namespace

FrontMatterDocument parse_front_matter(std::string_view text, std::string_view source_name) {
  // Without front matter the body is the whole text; it is copied only then.
  FrontMatterDocument doc{Value::table(), std::string()};
  size_t pos = 0;
  if (text.empty() || trim(next_line_universal(text, pos)) != FRONT_DELIM) {
    doc.body = std::string(text);
    return doc;
  }

  // Only the front matter is split line by line; the body is taken whole below.
  std::string toml_text;
  bool closed = false;
  while (pos < text.size()) {
    std::string_view line = next_line_universal(text, pos);
    if (trim(line) == FRONT_DELIM) {
      closed = true;
      break;
    }
    toml_text += line;
    toml_text += '\n';
  }
  if (!closed) {
    doc.body = std::string(text);
    return doc;
  }
  if (!toml_text.empty()) toml_text.pop_back();
  try {
    std::optional<Value> plain = parse_plain_front_matter(toml_text);
    doc.fm = plain ? std::move(*plain) : parse_toml(toml_text, source_name);
  } catch (const TomlError& e) {
    // Count lines from the top of the file: the TOML starts below the opening delimiter.
    throw TomlError(e.source(), e.line() + 1, e.column(), e.description());
  }

  // The body is the remaining lines joined with LF: every boundary becomes LF, the final one
  // ends the last line rather than adding an empty one, and leading LFs go.
  std::string body = boundaries_to_lf(text.substr(pos));
  if (!body.empty() && body.back() == '\n') body.pop_back();
  size_t lead = body.find_first_not_of('\n');
  doc.body = lead == std::string::npos ? std::string() : body.substr(lead);
  return doc;
}

namespace {

std::string_view strip_slashes(std::string_view slug) {
  while (!slug.empty() && slug.front() == '/') slug.remove_prefix(1);
  while (!slug.empty() && slug.back() == '/') slug.remove_suffix(1);
  return slug;
}

}  // namespace

std::string slug_problem(std::string_view slug, bool post) {
  for (char c : slug) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == ':' || u < 0x20 || u == 0x7f) {
      return "a slug may not hold \"\\\", \":\" or control characters";
    }
  }
  if (post) {
    if (slug.empty()) return "a post's slug may not be empty";
    if (slug.find('/') != std::string_view::npos) return "a post's slug may not hold \"/\"";
  }
  std::string_view rest = strip_slashes(slug);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "." || part == "..") return "no part of a slug may be \".\" or \"..\"";
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return "";
}

std::string url_for(std::string_view slug) {
  if (slug.empty() || slug == "/") return "/";
  return "/" + std::string(strip_slashes(slug)) + "/";
}

std::filesystem::path out_path(const std::filesystem::path& out_dir, std::string_view slug) {
  if (slug.empty() || slug == "/") return out_dir / "index.html";
  return out_dir / path_from_utf8(strip_slashes(slug)) / "index.html";
}

std::string date_text(const Value& v) {
  if (v.is_string()) return v.as_string();
  return v.text();
}

namespace {

// Reads exactly `n` ASCII digits at s[i], advancing i; -1 when they are not there.
int digits(std::string_view s, size_t& i, size_t n) {
  if (i + n > s.size()) return -1;
  int value = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  i += n;
  return value;
}

bool take(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// Optional ".fff" or ".ffffff"; returns nanoseconds, or -1 for a malformed fraction.
int fraction(std::string_view s, size_t& i) {
  if (!take(s, i, '.')) return 0;
  size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  size_t n = i - start;
  if (n != 3 && n != 6) return -1;
  int value = 0;
  for (size_t k = start; k < i; ++k) value = value * 10 + (s[k] - '0');
  return n == 3 ? value * 1000000 : value * 1000;
}

}  // namespace

DateTime parse_post_date(std::string_view text) {
  auto bad = [&]() -> std::runtime_error {
    return std::runtime_error("invalid post date '" + std::string(text) + "'");
  };
  DateTime dt;
  size_t i = 0;
  int y = digits(text, i, 4);
  if (y < 1 || !take(text, i, '-')) throw bad();
  int mo = digits(text, i, 2);
  if (mo < 1 || mo > 12 || !take(text, i, '-')) throw bad();
  int d = digits(text, i, 2);
  if (d < 1 || d > days_in_month(y, mo)) throw bad();
  dt.date = Date{y, mo, d};
  if (i == text.size()) return dt;

  // One separator character (any code point), then the time of day.
  next_code_point(text, i);
  int h = digits(text, i, 2);
  if (h < 0 || h > 23) throw bad();
  dt.time.hour = h;
  if (take(text, i, ':')) {
    int mi = digits(text, i, 2);
    if (mi < 0 || mi > 59) throw bad();
    dt.time.minute = mi;
    if (take(text, i, ':')) {
      int se = digits(text, i, 2);
      if (se < 0 || se > 59) throw bad();
      dt.time.second = se;
      int ns = fraction(text, i);
      if (ns < 0) throw bad();
      dt.time.nanosecond = ns;
    }
  }
  if (i == text.size()) return dt;

  char sign = text[i];
  if (sign != '+' && sign != '-') throw bad();
  ++i;
  int oh = digits(text, i, 2);
  if (oh < 0 || oh > 23 || !take(text, i, ':')) throw bad();
  int om = digits(text, i, 2);
  if (om < 0 || om > 59) throw bad();
  if (take(text, i, ':')) {
    int os = digits(text, i, 2);
    if (os < 0 || os > 59 || fraction(text, i) < 0) throw bad();
  }
  if (i != text.size()) throw bad();
  dt.has_offset = true;
  dt.offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
  return dt;
}

std::string date_display(const Date& d) {
  static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  return std::string(months[d.month - 1]) + " " + std::to_string(d.day) + ", " +
         std::to_string(d.year);
}

namespace {

// Days since 1970-01-01 (proleptic Gregorian).
int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The moment as seconds since the epoch (the offset applied) and nanoseconds within the second,
// compared in that order: no integer type wider than 64 bits needed.
std::pair<int64_t, int64_t> instant(const DateTime& dt) {
  int64_t secs = days_from_civil(dt.date.year, dt.date.month, dt.date.day) * 86400 +
                 dt.time.hour * 3600 + dt.time.minute * 60 + dt.time.second -
                 static_cast<int64_t>(dt.offset_minutes) * 60;
  return {secs, static_cast<int64_t>(dt.time.nanosecond)};
}

}  // namespace

bool datetime_less(const DateTime& a, const DateTime& b) {
  if (a.has_offset != b.has_offset) {
    throw std::runtime_error("cannot compare post dates with and without a UTC offset");
  }
  return instant(a) < instant(b);
}

}  // namespace kelvane::site
