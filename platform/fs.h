// File helpers. Failures throw std::runtime_error with a short lower-case context, the path and
// the operating system's message.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

namespace stdfs = std::filesystem;

// UTF-8 text to a path and back. Every place where a path meets text (file names, slugs, argv
// for outside programs, messages) goes through these two, so that non-ASCII names survive on
// Windows, where a path built from a narrow string would use the ANSI code page.
stdfs::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const stdfs::path& path);
// The same with '/' between components on every system, for names shown relative to a folder.
std::string generic_path_to_utf8(const stdfs::path& path);

// Whether anything exists at the path (links followed); false on any error.
bool path_exists(const stdfs::path& path);
// The file's bytes, unchanged. On Windows the file is opened with delete sharing, so a replace
// of it by another thread or program can proceed during the read.
std::string read_file(const stdfs::path& path);
// The file as text: CR LF and lone CR become LF. No decoding check.
std::string read_text_file(const stdfs::path& path);
// Creates missing parent directories, then writes the bytes as they are (LF stays LF).
void write_file(const stdfs::path& path, std::string_view data);
// Creates missing parent directories, writes the bytes to the sibling "<name>.kelvane-tmp",
// flushes it to disk and renames it over the target in one step, then flushes the directory
// (POSIX); on Windows the rename is a write-through MoveFileExW, retried for about a second while
// another program holds the target open. On failure the target is untouched and the temporary
// file is removed; a crash leaves either the old or the new bytes under the name.
void write_file_atomic(const stdfs::path& path, std::string_view data);
// Creates missing parent directories and copies a regular file over `to`, keeping its permission bits and modification time.
void copy_file_keep(const stdfs::path& from, const stdfs::path& to);
// The regular files directly in `dir` whose names end with `suffix`, sorted by file name in
// character order (without regard to letter case on Windows). A missing directory gives none.
std::vector<stdfs::path> list_files(const stdfs::path& dir, std::string_view suffix);
// The path made absolute with every symbolic link in its existing part resolved; components
// that do not exist yet stay as written.
stdfs::path resolve_path(const stdfs::path& path);

}  // namespace kelvane
