/*
 * Shared helpers for the editor surfaces. load_toml and read_document resolve a project-relative
 * path that must exist, read its text, and parse it either as TOML or as front matter plus body.
 * The assert_ helpers re-parse text that has already been rendered, so a save that would leave a
 * file unreadable throws ContentError before the write. write_project_file pairs an atomic write
 * with recording the path in the caller's ChangedList. The remaining functions are small type
 * checks and readers for request values. The only shared state is the static null value that
 * member returns.
 */
#include "website/kelvane/editor_common.h"

#include <system_error>

#include "platform/fs.h"
#include "platform/toml.h"
#include "website/kelvane/contentio.h"

namespace kelvane::editor {

Value load_toml(const std::filesystem::path& root, std::string_view rel) {
  std::filesystem::path path = contentio::safe_path(root, rel, /*must_exist=*/true);
  return parse_toml(contentio::read_text(path), rel);
}

Document read_document(const std::filesystem::path& root, std::string_view rel) {
  std::filesystem::path path = contentio::safe_path(root, rel, /*must_exist=*/true);
  contentio::FrontMatterDocument doc =
      contentio::parse_front_matter(contentio::read_text(path), rel);
  // The resolved path is kept in the Document, so a later save writes back to the very file that
  // was read without resolving rel again.
  return Document{path, std::move(doc.fm), std::move(doc.body)};
}

void assert_valid_toml(std::string_view text, std::string_view what) {
  try {
    // The parsed table is thrown away; only whether parsing throws matters here.
    parse_toml(text);
  } catch (const TomlError& e) {
    throw ContentError("Could not save " + std::string(what) + ": the data became invalid (" +
                       e.description() + ").");
  }
}

void assert_valid_front_matter(std::string_view text, std::string_view what) {
  // A front matter that parses to an empty table is refused just like one that throws. Exceptions
  // other than TomlError are not caught and propagate unchanged.
  bool ok = false;
  try {
    ok = contentio::parse_front_matter(text).fm.size() > 0;
  } catch (const TomlError&) {
  }
  if (!ok)
    throw ContentError("Could not save " + std::string(what) + ": front matter is malformed.");
}

void write_project_file(const std::filesystem::path& root, std::string_view rel,
                        std::string_view text, ChangedList& changed) {
  contentio::atomic_write(contentio::safe_path(root, rel), text);
  // rel is recorded only after atomic_write returns, so a failed write leaves changed as it was.
  changed.emplace_back(rel);
}

void delete_file(const std::filesystem::path& path) {
  std::error_code ec;
  // remove returns false both when the file was already absent and when removal fails; only a
  // failure sets ec, so deleting a missing file is accepted silently.
  if (!std::filesystem::remove(path, ec) && ec) {
    throw std::system_error(ec, "cannot delete " + path_to_utf8(path));
  }
}

void require_object(const Value& v, std::string_view what) {
  if (!v.is_table()) throw ValueError(std::string(what) + " must be an object");
}

void require_text_or_null(const Value& v, std::string_view what) {
  if (!v.is_null() && !v.is_string()) throw ValueError(std::string(what) + " must be text");
}

const Value& member(const Value& object, std::string_view key) {
  // Callers get a reference for a missing key, so the null it refers to must outlive every call,
  // which a function-local static does.
  static const Value NONE;
  const Value* v = object.find(key);
  return v ? *v : NONE;
}

Value::Array table_rows(const Value& table, std::string_view key) {
  const Value* v = table.find(key);
  if (!v) return {};
  // Every element is checked before anything is returned, so a caller never sees a half-valid
  // array. The result is returned by value, so callers may edit it without touching table.
  if (!v->is_array()) throw ValueError("'" + std::string(key) + "' must be an array of tables");
  for (const Value& row : v->as_array()) {
    if (!row.is_table()) throw ValueError("'" + std::string(key) + "' must be an array of tables");
  }
  return v->as_array();
}

bool flag_set(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return false;
    case Value::Kind::Bool:
      return v.as_bool();
    case Value::Kind::Int:
      return v.as_int() != 0;
    case Value::Kind::Float:
      return v.as_float() != 0.0;
    case Value::Kind::String:
      return !v.as_string().empty();
    case Value::Kind::Array:
    case Value::Kind::Table:
      // Containers count as set only when non-empty; the default branch treats any other kind as
      // set.
      return v.size() > 0;
    default:
      return true;
  }
}

std::string render_rows_file(const std::vector<std::string_view>& header_lines,
                             std::string_view name, const Value::Array& rows,
                             const std::vector<std::string>& key_order) {
  // Example: header {"# a", ""} gives "# a\n\n", then the blocks from render_table_array, then one
  // "\n".
  std::string text;
  for (std::string_view line : header_lines) {
    text += line;
    text += '\n';
  }
  text += contentio::render_table_array(name, rows, key_order);
  text += '\n';
  return text;
}

}  // namespace kelvane::editor
