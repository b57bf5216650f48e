// The content store: the only code that writes the website project. It renders TOML values and
// content files, edits single values of hand-written TOML files in place, confines paths to the
// project's content/ and data/ trees and writes files atomically.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "website/build/site_content.h"
#include "website/kelvane/content_error.h"

namespace kelvane::contentio {

inline constexpr std::string_view FRONT_DELIM = site::FRONT_DELIM;

using FrontMatterDocument = site::FrontMatterDocument;

// Raised by read_text for bytes that are not valid UTF-8. It is not a ContentError: the server
// reports it as an unexpected error.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The writable roots of a project: <root>/content (CONTENT), <root>/data (DATA), and both in the
// order safe_path tests them.
std::filesystem::path content_dir(const std::filesystem::path& project_root);
std::filesystem::path data_dir(const std::filesystem::path& project_root);
std::vector<std::filesystem::path> writable_roots(const std::filesystem::path& project_root);

// The text escaped for a TOML basic string, without the quotes: backslash, double quote, LF and
// tab are escaped, U+0085, U+2028 and U+2029 become \u escapes (the front-matter reader ends a
// line at them), CR is dropped, everything else is kept as it is.
std::string toml_escape(std::string_view text);

// The TOML literal for a value: true/false, decimal integers, floats in the shortest form that
// reads back (see format_float), and every other value (null included) as a quoted string of its
// text form.
std::string toml_value(const Value& value);

// The "[[name]]" blocks for the rows (tables), one empty line between blocks and no trailing LF;
// no rows give "". Each block writes the keys of `key_order` the row holds, then the row's other
// keys in its own order; null values are left out.
std::string render_table_array(std::string_view name, const Value::Array& rows,
                               const std::vector<std::string>& key_order);

// The text with the first top-level assignment line of `key` (the key in the first column)
// replaced by `key = <toml_value>`; every other byte is kept. Throws ContentError "Setting
// '<key>' was not found and cannot be added." when there is no such line.
std::string set_toml_key(std::string_view text, std::string_view key, const Value& value);

// The text with the first assignment of `key` inside the "[table]" section replaced by
// `key = <toml_value>` in the first column; every other byte is kept. Throws ContentError
// "Setting '[<table>].<key>' was not found." when the header is missing or the section ends
// before the key.
std::string set_toml_subkey(std::string_view text, std::string_view table, std::string_view key,
                            const Value& value);

// The complete content file: "+++", the scalar lines, the table blocks, "+++", an empty line,
// then the body without trailing LFs and one final LF. Keys go in `key_order` first, then in
// the table's own order; null values are left out. `fm` is a table (null counts as empty).
std::string render_front_matter(const Value& fm, std::string_view body,
                                const std::vector<std::string>& key_order);

// Splits a content file into its front-matter table and body by the generator's own rules;
// throws TomlError when the front matter does not parse.
FrontMatterDocument parse_front_matter(std::string_view text, std::string_view source_name = {});

// The absolute, fully resolved path of the project-relative `rel` when it lies strictly below
// content/ or data/ of `project_root`. Throws ContentError, the first failing check deciding:
// "Empty or invalid path.", "Absolute paths are not allowed." (also drive and share forms),
// "Path traversal ('..') is not allowed.", "File not found: <rel>" (only with must_exist),
// "Path is outside the editable content area: <rel>". Touches nothing on disk.
std::filesystem::path safe_path(const std::filesystem::path& project_root, std::string_view rel,
                                bool must_exist = false);

// A lower-case slug of Unicode letters, numbers and single hyphens; "post" when nothing is left.
std::string slugify(std::string_view text);

// Writes the text to the sibling "<name>.kelvane-tmp" (creating missing directories) and renames
// it over `path`. Throws std::runtime_error on failure; the target is then untouched.
void atomic_write(const std::filesystem::path& path, std::string_view text);

// The file as UTF-8 text with CR LF and lone CR turned into LF (a byte-order mark is kept).
// Throws std::runtime_error when the file cannot be read and DecodeError for invalid UTF-8.
std::string read_text(const std::filesystem::path& path);

}  // namespace kelvane::contentio
