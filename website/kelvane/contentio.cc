#include "website/kelvane/contentio.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/fs.h"
#include "platform/text.h"

namespace kelvane::contentio {

namespace stdfs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// A non-empty list whose every element is a table.
bool is_table_array(const Value& v) {
  if (!v.is_array() || v.as_array().empty()) return false;
  for (const Value& row : v.as_array()) {
    if (!row.is_table()) return false;
  }
  return true;
}

// Skips white space within one line (the lines here are split at LF).
size_t skip_space(std::string_view line, size_t i) {
  while (i < line.size()) {
    size_t j = i;
    if (!is_space(next_code_point(line, j))) break;
    i = j;
  }
  return i;
}

// Whether the line assigns `key`: optional white space, the key, optional white space, "=".
// `indented` tells whether white space stood before the key.
bool is_assignment(std::string_view line, std::string_view key, bool& indented) {
  size_t i = skip_space(line, 0);
  indented = i > 0;
  if (line.substr(i, key.size()) != key) return false;
  i = skip_space(line, i + key.size());
  return i < line.size() && line[i] == '=';
}

// A key as TOML reads it back: bare when it is one (ASCII letters, digits, "_" and "-"), else a
// basic string. Keys come from parsed files too, where a quoted key may hold any text: written
// bare, "a b" would not parse, "a.b" would read back as a nested table and a line boundary would
// split the line. So in the quoted form every control character and every line boundary the
// front-matter splitter knows (U+0085, U+2028, U+2029) is a \u escape.
std::string toml_key(std::string_view key) {
  auto bare = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
  };
  if (!key.empty() && std::all_of(key.begin(), key.end(), bare)) return std::string(key);
  std::string out = "\"";
  for (size_t i = 0; i < key.size();) {
    size_t at = i;
    char32_t c = next_code_point(key, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(key, at, i - at);
    }
  }
  out += '"';
  return out;
}

std::string assignment(std::string_view key, const Value& value) {
  return toml_key(key) + " = " + toml_value(value);
}

// "[table]" in the first column, then only white space and an optional comment.
bool is_table_header(std::string_view line, std::string_view table) {
  if (line.size() < table.size() + 2 || line[0] != '[') return false;
  if (line.substr(1, table.size()) != table || line[table.size() + 1] != ']') return false;
  size_t i = skip_space(line, table.size() + 2);
  return i == line.size() || line[i] == '#';
}

bool is_separator(char c) { return c == '/' || (WINDOWS && c == '\\'); }
bool is_any_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A root, a drive (C:, also drive-relative C:x) or a share (\\server\share, //server/share).
// The drive and share forms are refused on every platform, so a path text means the same
// wherever the tool runs.
bool is_absolute_text(std::string_view rel) {
  if (rel.size() >= 2 && is_ascii_letter(rel[0]) && rel[1] == ':') return true;
  if (rel.size() >= 2 && is_any_separator(rel[0]) && is_any_separator(rel[1])) return true;
  return is_separator(rel[0]);
}

// The components of a relative path text; empty and "." components drop out.
std::vector<std::string_view> components(std::string_view rel) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && !is_separator(rel[i])) continue;
    std::string_view part = rel.substr(start, i - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = i + 1;
  }
  return parts;
}

// The path's components with letter case folded where the file system ignores it; the empty
// component that a final separator leaves is dropped.
std::vector<std::string> comparable_parts(const stdfs::path& path) {
  std::vector<std::string> parts;
  for (const stdfs::path& part : path) {
    if (part.empty()) continue;
    parts.push_back(WINDOWS ? to_lower(path_to_utf8(part)) : path_to_utf8(part));
  }
  return parts;
}

// Whether `root` is a proper ancestor of `path`, component by component.
bool strictly_below(const stdfs::path& path, const stdfs::path& root) {
  std::vector<std::string> p = comparable_parts(path);
  std::vector<std::string> r = comparable_parts(root);
  return p.size() > r.size() && std::equal(r.begin(), r.end(), p.begin());
}

}  // namespace

stdfs::path content_dir(const stdfs::path& project_root) { return project_root / "content"; }
stdfs::path data_dir(const stdfs::path& project_root) { return project_root / "data"; }
std::vector<stdfs::path> writable_roots(const stdfs::path& project_root) {
  return {content_dir(project_root), data_dir(project_root)};
}

std::string toml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // U+0085, U+2028 and U+2029 end a line for the front-matter reader, so written raw they
    // would cut the value in two; as escapes the file reads back unchanged.
    if (c == '\xC2' && text.substr(i, 2) == "\xC2\x85") {
      out += "\\u0085";
      ++i;
      continue;
    }
    if (c == '\xE2' &&
        (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9")) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string toml_value(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return value.as_bool() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(value.as_int());
    case Value::Kind::Float:
      return format_float(value.as_float());
    default:
      return "\"" + toml_escape(value.text()) + "\"";
  }
}

std::string render_table_array(std::string_view name, const Value::Array& rows,
                               const std::vector<std::string>& key_order) {
  std::string out;
  for (const Value& row : rows) {
    if (!out.empty()) out += "\n\n";
    out += "[[";
    out += toml_key(name);
    out += "]]";
    for (const std::string& key : key_order) {
      const Value* v = row.find(key);
      if (v != nullptr && !v->is_null()) out += "\n" + assignment(key, *v);
    }
    if (!row.is_table()) continue;
    for (const auto& [key, v] : row.as_table()) {
      if (v.is_null()) continue;
      bool known = false;
      for (const std::string& k : key_order) known = known || k == key;
      if (!known) out += "\n" + assignment(key, v);
    }
  }
  return out;
}

std::string set_toml_key(std::string_view text, std::string_view key, const Value& value) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    bool indented = false;
    if (is_assignment(text.substr(start, end - start), key, indented) && !indented) {
      std::string out(text.substr(0, start));
      out += assignment(key, value);
      out += text.substr(end);
      return out;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  throw ContentError("Setting '" + std::string(key) + "' was not found and cannot be added.");
}

std::string set_toml_subkey(std::string_view text, std::string_view table, std::string_view key,
                            const Value& value) {
  std::vector<std::string_view> lines = split_lf(text);
  size_t i = 0;
  while (i < lines.size() && !is_table_header(lines[i], table)) ++i;
  for (++i; i < lines.size(); ++i) {
    if (!lines[i].empty() && lines[i][0] == '[') break;
    bool indented = false;
    if (!is_assignment(lines[i], key, indented)) continue;
    std::string replaced = assignment(key, value);
    std::string out;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k > 0) out += '\n';
      out += k == i ? std::string_view(replaced) : lines[k];
    }
    return out;
  }
  throw ContentError("Setting '[" + std::string(table) + "]." + std::string(key) +
                     "' was not found.");
}

std::string render_front_matter(const Value& fm, std::string_view body,
                                const std::vector<std::string>& key_order) {
  std::vector<std::pair<std::string_view, const Value*>> visit;
  static const Value::Table NO_KEYS;
  const Value::Table& table = fm.is_null() ? NO_KEYS : fm.as_table();
  auto visit_once = [&visit](std::string_view key, const Value* v) {
    for (const auto& entry : visit) {
      if (entry.first == key) return;
    }
    visit.emplace_back(key, v);
  };
  for (const std::string& key : key_order) {
    if (const Value* v = fm.find(key)) visit_once(key, v);
  }
  for (const auto& [key, v] : table) visit_once(key, &v);

  std::string scalars;
  std::string blocks;
  for (const auto& [key, v] : visit) {
    if (v->is_null()) continue;
    if (is_table_array(*v)) {
      std::vector<std::string> first_keys;
      for (const auto& entry : v->as_array().front().as_table()) first_keys.push_back(entry.first);
      if (!blocks.empty()) blocks += "\n\n";
      blocks += render_table_array(key, v->as_array(), first_keys);
    } else if (v->is_table()) {
      if (!blocks.empty()) blocks += "\n\n";
      blocks += "[" + toml_key(key) + "]";
      for (const auto& [sub, sv] : v->as_table()) {
        if (!sv.is_null()) blocks += "\n" + assignment(sub, sv);
      }
    } else {
      scalars += assignment(key, *v) + "\n";
    }
  }

  std::string out(FRONT_DELIM);
  out += "\n";
  out += scalars;
  if (!blocks.empty()) out += blocks + "\n";
  out += FRONT_DELIM;
  out += "\n\n";
  out += strip_trailing_lf(body);
  out += "\n";
  return out;
}

FrontMatterDocument parse_front_matter(std::string_view text, std::string_view source_name) {
  return site::parse_front_matter(text, source_name);
}

stdfs::path safe_path(const stdfs::path& project_root, std::string_view rel, bool must_exist) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) {
    throw ContentError("Empty or invalid path.");
  }
  if (is_absolute_text(rel)) throw ContentError("Absolute paths are not allowed.");
  std::vector<std::string_view> parts = components(rel);
  for (std::string_view part : parts) {
    if (part == "..") throw ContentError("Path traversal ('..') is not allowed.");
  }

  stdfs::path joined = project_root;
  for (std::string_view part : parts) joined /= path_from_utf8(part);
  stdfs::path candidate = resolve_path(joined);
  for (const stdfs::path& root : writable_roots(project_root)) {
    if (!strictly_below(candidate, resolve_path(root))) continue;
    std::error_code ec;
    if (must_exist && !stdfs::exists(candidate, ec)) {
      throw ContentError("File not found: " + std::string(rel));
    }
    return candidate;
  }
  throw ContentError("Path is outside the editable content area: " + std::string(rel));
}

std::string slugify(std::string_view text) {
  std::string lowered = to_lower(trim(text));
  // White space and "_" become "-"; other characters that are neither word characters nor "-"
  // go. Collapsing the "-" runs afterwards also merges runs of white space and "_".
  std::string kept;
  for (size_t i = 0; i < lowered.size();) {
    size_t at = i;
    char32_t c = next_code_point(lowered, i);
    if (c == '_' || is_space(c)) {
      kept += '-';
    } else if (c == '-' || is_word_char(c)) {
      kept.append(lowered, at, i - at);
    }
  }
  std::string slug;
  for (char c : kept) {
    if (c == '-' && (slug.empty() || slug.back() == '-')) continue;
    slug += c;
  }
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "post" : slug;
}

void atomic_write(const stdfs::path& path, std::string_view text) { write_file_atomic(path, text); }

std::string read_text(const stdfs::path& path) {
  std::string data = read_file(path);
  if (!is_valid_utf8(data)) {
    throw DecodeError("cannot decode " + path_to_utf8(path) + ": invalid UTF-8");
  }
  return normalize_newlines(data);
}

}  // namespace kelvane::contentio
