// Where the website project and the tool's own files are, found once at start and fixed for the
// life of the process.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvane::paths {

// A directory is a project root when "data/site.toml" inside it is a regular file (links
// followed).
bool is_project_root(const std::filesystem::path& dir);

// The first of `start` (resolved) and its ancestors that is a project root, or nothing.
std::optional<std::filesystem::path> search_upward(const std::filesystem::path& start);

// The directories every other part derives its paths from.
struct Paths {
  std::filesystem::path website;  // the project root, absolute with links resolved
  std::filesystem::path build;    // website/build
  std::filesystem::path kelvane;  // the directory that holds the tool's own code and files
  std::filesystem::path ui_dir;   // kelvane/ui
  bool frozen = false;            // a packaged run (self-update asks the same question)
};

// A start-up failure: the message goes to standard error as it is and the exit status is 1.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Source-tree run: the root is the parent of the tool's source directory (links resolved); no
// marker check is made.
Paths source_tree_paths(const std::filesystem::path& kelvane_source_dir);

// Packaged run: the root is searched upward from the directory of `executable` (resolved), then
// from `cwd`; the tool directory is the executable's own directory. Throws StartupError with the
// three-line message when neither search finds a root.
Paths packaged_paths(const std::filesystem::path& executable, const std::filesystem::path& cwd);

}  // namespace kelvane::paths
