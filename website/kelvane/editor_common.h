// Pieces shared by the editing surfaces: reading data and content files, the re-checks that run on
// every rendered text before it is written, and safe access to request members. Internal to the
// editor module.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "website/kelvane/editor.h"

namespace kelvane::editor {

// A content file split into front matter and body, with the resolved path it was read from.
struct Document {
  std::filesystem::path path;
  Value fm;
  std::string body;
};

// The parsed TOML table of the project file `rel`. Throws ContentError "File not found: <rel>";
// a syntax error throws TomlError.
Value load_toml(const std::filesystem::path& root, std::string_view rel);

// The content file `rel`, which must exist. Throws ContentError "File not found: <rel>"; a front
// matter that does not parse throws TomlError.
Document read_document(const std::filesystem::path& root, std::string_view rel);

// Throws ContentError "Could not save <what>: the data became invalid (<detail>)." when `text`
// is not valid TOML.
void assert_valid_toml(std::string_view text, std::string_view what);

// Throws ContentError "Could not save <what>: front matter is malformed." when the front matter
// of `text` does not parse or is empty (also when there is none).
void assert_valid_front_matter(std::string_view text, std::string_view what);

// Writes `text` atomically to the project file `rel` and appends `rel` to `changed`.
void write_project_file(const std::filesystem::path& root, std::string_view rel,
                        std::string_view text, ChangedList& changed);

// Deletes the file at `path`; throws std::system_error when that fails.
void delete_file(const std::filesystem::path& path);

// Throws ValueError "<what> must be an object" unless `v` is a table.
void require_object(const Value& v, std::string_view what);

// Throws ValueError "<what> must be text" unless `v` is null or a string.
void require_text_or_null(const Value& v, std::string_view what);

// The member `key` of the table `object`, or null when it has none.
const Value& member(const Value& object, std::string_view key);

// The array of tables under `key` (empty when missing). Throws ValueError when the member is not
// an array or holds an element that is not a table.
Value::Array table_rows(const Value& table, std::string_view key);

// Whether a front-matter flag counts as set: false, zero, empty texts and empty containers (and
// null) do not.
bool flag_set(const Value& v);

// The file text of a data file that is a header, then "[[name]]" blocks: the header lines each
// followed by LF, the blocks, and one final LF.
std::string render_rows_file(const std::vector<std::string_view>& header_lines,
                             std::string_view name, const Value::Array& rows,
                             const std::vector<std::string>& key_order);

}  // namespace kelvane::editor
