// The output tree of one build. The earlier tree is moved aside in one rename and deleted in the
// background once the new tree is written, so that a build need not wait for it, and pages are
// written with few system calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvane::site {

// The name prefix under which earlier output trees wait beside the output directory to be
// deleted: ".<name>.kelvane-old-" for an output directory named <name> (".preview" gives
// ".preview.kelvane-old-"). Hidden, and never a name the generator or the tool reads or serves.
std::string aside_prefix(const std::filesystem::path& out);

// How many threads delete a tree, and when they are added. Deleting usually costs the processor,
// and one thread is fastest; but on a disk mounted with online discard every freed block is a
// request the deleting thread waits for, and there the waits of many threads overlap. So a
// deletion starts on one thread and adds one more (up to `max`) each time it gets through fewer
// than `slow_rate` entries a second over `look`.
struct DeleteThreads {
  unsigned max = 16;
  double slow_rate = 1000;
  std::chrono::milliseconds look{50};
};

// Deletes the file or directory tree at `path`, never following a symbolic link (a link is
// deleted, not what it points to). A missing path is no error; otherwise the first failure.
// With `threads.max` above 1 the deletion may add threads as above (POSIX only).
std::error_code remove_tree(const std::filesystem::path& path, DeleteThreads threads = {1});

// Makes `out` (an absolute path) a new, empty directory for one build. First it waits for the
// background deletion an earlier build started, and deletes every aside_prefix + <number> sibling
// still there (one whose deletion failed, or that a process ended before deleting) before it
// touches `out`. Then an earlier tree at `out` is renamed to such a sibling; the destructor,
// once the new tree is written, starts deleting it in the background on threads of its own
// (beside the writing, the deletion would compete with it for the processor and the disk). Where
// the rename fails, the earlier tree is deleted in place before the constructor returns. Throws
// BuildError "cannot clear <out>: <reason>" when a sibling cannot be deleted (`out` is then
// untouched) or the earlier tree can be neither moved nor deleted, std::runtime_error when `out`
// cannot be created.
class OutputTree {
 public:
  explicit OutputTree(const std::filesystem::path& out);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Writes `data` to the file at `rel` below the output directory, creating missing parent
  // directories. Safe to call from several threads at once for different files. Throws
  // std::runtime_error "cannot write <path>: <reason>".
  void write(const std::filesystem::path& rel, std::string_view data) const;

 private:
  void open_dir();
  void close_dir();
  void delete_aside();  // starts the background deletion of the earlier tree, if there is one

  std::filesystem::path dir_;
  std::filesystem::path aside_;  // where the earlier tree was moved, if anywhere
  int fd_ = -1;  // the output directory, open, where the system writes relative to one
};

// Waits until the background deletion of the last replaced output tree has ended. Throws
// BuildError "cannot clear <out>: <reason>" when it failed; what is left of the tree stays beside
// <out>, and the next build there deletes it before anything else. A program that returns from
// main waits for the deletion too; one that ends otherwise leaves the rest to its next build.
void wait_for_cleanup();

}  // namespace kelvane::site
