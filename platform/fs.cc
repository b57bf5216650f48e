/*
 * Portable file helpers: errors thrown as std::runtime_error naming what failed, the UTF-8 path
 * and the system's message; parent creation and the temporary sibling name used by the platform
 * write_file_atomic code; plain writes, UTF-8 path conversion, copies that keep permissions and
 * time, sorted listings and path resolution.
 */
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/fs_detail.h"
#include "platform/text.h"

namespace kelvane {

namespace fs_detail {

void fail(const char* what, const stdfs::path& path, const std::error_code& ec) {
  throw std::runtime_error(std::string(what) + " " + path_to_utf8(path) + ": " + ec.message());
}

void fail_errno(const char* what, const stdfs::path& path, int err) {
  fail(what, path, std::error_code(err, std::generic_category()));
}

void create_parents(const stdfs::path& path) {
  stdfs::path parent = path.parent_path();
  if (parent.empty()) return;
  // Most writes go into a folder that exists or whose parent does: one mkdir settles it.
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists, so only a real
  // failure, such as a missing grandparent, falls through to create_directories.
  if (stdfs::create_directory(parent, ec) || !ec) return;
  stdfs::create_directories(parent, ec);
  if (ec) fail("cannot create directory", parent, ec);
}

stdfs::path temp_sibling(const stdfs::path& path) {
  stdfs::path tmp = path;
  // Appending to the whole path keeps the extension: a.md becomes a.md.kelvane-tmp in the same
  // folder, so the later rename stays within one directory.
  tmp += ".kelvane-tmp";
  return tmp;
}

}  // namespace fs_detail

namespace {

using fs_detail::create_parents;
using fs_detail::fail;
using fs_detail::fail_errno;

void write_plain(const stdfs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail_errno("cannot write", path, errno);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  // close flushes the stream's buffer, so a failure to write out the data shows here rather than
  // at write.
  if (!out) fail_errno("cannot write", path, errno);
}

}  // namespace

stdfs::path path_from_utf8(std::string_view text) {
  // Reinterpreting the bytes as char8_t makes the path read them as UTF-8 whatever the system's
  // narrow encoding.
  return stdfs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const stdfs::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The generic form uses forward slashes, also on Windows.
std::string generic_path_to_utf8(const stdfs::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

bool path_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(path, ec);
}

std::string read_text_file(const stdfs::path& path) { return normalize_newlines(read_file(path)); }

void write_file(const stdfs::path& path, std::string_view data) {
  create_parents(path);
  write_plain(path, data);
}

void copy_file_keep(const stdfs::path& from, const stdfs::path& to) {
  create_parents(to);
  std::error_code ec;
  stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) fail("cannot copy", from, ec);
  stdfs::permissions(to, stdfs::status(from).permissions(), ec);
  if (ec) fail("cannot set permissions of", to, ec);
  auto mtime = stdfs::last_write_time(from, ec);
  if (!ec) stdfs::last_write_time(to, mtime, ec);
  // ec holds either the failed read of the source's time or the failed set, so either one throws.
  if (ec) fail("cannot set modification time of", to, ec);
}

std::vector<stdfs::path> list_files(const stdfs::path& dir, std::string_view suffix) {
  std::vector<stdfs::path> files;
  std::error_code ec;
  // A missing path or a non-directory gives an empty list, not an error.
  if (!stdfs::is_directory(dir, ec)) return files;
  // Each file with its sort key, made once rather than at every comparison.
  std::vector<std::pair<std::string, stdfs::path>> keyed;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string name = path_to_utf8(entry.path().filename());
    if (name.size() < suffix.size() || !name.ends_with(suffix)) continue;
#ifdef _WIN32
    // On Windows the sort key is lowercased, so names order regardless of case; the returned paths
    // keep their own case.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
    keyed.emplace_back(std::move(name), entry.path());
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  files.reserve(keyed.size());
  for (auto& [name, path] : keyed) files.push_back(std::move(path));
  return files;
}

stdfs::path resolve_path(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(path, ec);
  if (ec) fail("cannot resolve", path, ec);
  // weakly_canonical resolves the part that exists and keeps the rest as written, so a path not
  // yet created still resolves.
  stdfs::path out = stdfs::weakly_canonical(abs, ec);
  if (ec) fail("cannot resolve", path, ec);
  return out;
}

}  // namespace kelvane
