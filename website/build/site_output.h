// The output tree of one build. The earlier tree is moved aside in one rename and deleted on
// threads of its own while the new tree is written, and pages are written with few system calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// Makes `out` (an absolute path) a new, empty directory for one build. An earlier tree there is
// renamed to a sibling aside_prefix + <number> and deleted on threads of its own, together with
// every such sibling an interrupted build left; where the rename fails, the earlier tree is
// deleted in place before the constructor returns. The destructor waits for the deletion.
// Throws BuildError "cannot clear <out>: <reason>" when the earlier tree can be neither moved nor
// deleted, std::runtime_error when `out` cannot be created.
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

  // Waits for the earlier trees to be deleted; throws BuildError "cannot clear <out>: <reason>"
  // when one could not be.
  void finish();

 private:
  void open_dir();
  void close_dir();
  void wait();

  std::filesystem::path dir_;
  int fd_ = -1;  // the output directory, open, where the system writes relative to one
  std::thread deleter_;
  std::error_code delete_error_;
};

}  // namespace kelvane::site
