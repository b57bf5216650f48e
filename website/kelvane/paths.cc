/*
 * Finds the website project root and the tool's own directory, and returns them in a Paths record
 * whose build and ui directories are derived from those two. A source-tree run takes the parent of
 * the tool's source directory. A packaged run walks upward with is_project_root, first from the
 * executable's directory and then from the working directory, and marks the result frozen.
 */
#include "website/kelvane/paths.h"

#include "platform/fs.h"

namespace kelvane::paths {

namespace stdfs = std::filesystem;

namespace {

stdfs::path resolved(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path r = stdfs::canonical(p, ec);
  // canonical fails, for example on a path that does not exist, and the result then comes from
  // resolve_path instead.
  return ec ? resolve_path(p) : r;
}

Paths derive(const stdfs::path& website, const stdfs::path& kelvane) {
  return Paths{website, website / "build", kelvane, kelvane / "ui"};
}

}  // namespace

bool is_project_root(const stdfs::path& dir) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable directory into false instead of an
  // exception.
  return stdfs::is_regular_file(dir / "data" / "site.toml", ec);
}

std::optional<stdfs::path> search_upward(const stdfs::path& start) {
  stdfs::path dir = resolved(start);
  while (true) {
    if (is_project_root(dir)) return dir;
    stdfs::path parent = dir.parent_path();
    // At a filesystem root the parent equals the directory itself, so the climb ends there with no
    // root.
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = parent;
  }
}

Paths source_tree_paths(const stdfs::path& kelvane_source_dir) {
  stdfs::path kelvane = resolved(kelvane_source_dir);
  return derive(kelvane.parent_path(), kelvane);
}

Paths packaged_paths(const stdfs::path& executable, const stdfs::path& cwd) {
  stdfs::path exe = resolved(executable);
  std::optional<stdfs::path> root = search_upward(exe.parent_path());
  if (!root) root = search_upward(cwd);
  if (!root) {
    throw StartupError("Could not find the website project (no data/site.toml above\n  " +
                       path_to_utf8(exe) +
                       "\nPlace the Tolvenor app inside the website/ project \xE2\x80\x94 see "
                       "kelvane/README.md 'Standalone app'.");
  }
  // The tool directory is the executable's own directory, not anything under the root.
  Paths paths = derive(*root, exe.parent_path());
  paths.frozen = true;
  return paths;
}

}  // namespace kelvane::paths
