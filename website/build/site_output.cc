#include "website/build/site_output.h"

#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/fs.h"
#include "website/build/site_errors.h"

namespace kelvane::site {

namespace stdfs = std::filesystem;

namespace {

[[noreturn]] void cannot_clear(const stdfs::path& out, const std::error_code& ec) {
  throw BuildError("cannot clear " + path_to_utf8(out) + ": " + ec.message());
}

// The names below `parent` that begin with `prefix`; none when `parent` cannot be read.
std::set<std::string> names_with_prefix(const stdfs::path& parent, std::string_view prefix) {
  std::set<std::string> names;
  std::error_code ec;
  stdfs::directory_iterator it(parent, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = path_to_utf8(it->path().filename());
    if (name.starts_with(prefix)) names.insert(std::move(name));
  }
  return names;
}

// The one background deletion of a replaced output tree. Builds never overlap and each waits for
// the deletion before its own starts, so there is at most one, and deleting trees never competes
// with itself for the disk.
class Cleanup {
 public:
  ~Cleanup() { wait(); }

  // Waits for the running deletion, if any; its failure with the output directory it was for.
  std::pair<stdfs::path, std::error_code> wait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.join();
    return {std::exchange(out_, {}), std::exchange(error_, {})};
  }

  // Deletes `tree`, the earlier output of `out`, on threads of its own. Throws
  // std::system_error when no thread can be started.
  void start(const stdfs::path& out, const stdfs::path& tree) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.join();
    out_ = out;
    error_ = {};
    thread_ = std::thread([this, tree] { error_ = remove_tree(tree, DeleteThreads{}); });
  }

 private:
  std::mutex mutex_;
  std::thread thread_;
  stdfs::path out_;
  std::error_code error_;  // written by thread_, read once it has been joined
};

Cleanup& cleanup() {
  static Cleanup instance;
  return instance;
}

}  // namespace

std::string aside_prefix(const stdfs::path& out) {
  std::string name = path_to_utf8(out.filename());
  if (!name.starts_with('.')) name.insert(0, 1, '.');
  return name + ".kelvane-old-";
}

OutputTree::OutputTree(const stdfs::path& out) : dir_(out) {
  // A failure of the earlier deletion shows again below, where what it left is deleted anew.
  cleanup().wait();

  if (out.has_filename()) {
    stdfs::path parent = out.parent_path();
    std::string prefix = aside_prefix(out);
    for (const std::string& name : names_with_prefix(parent, prefix)) {
      if (std::error_code ec = remove_tree(parent / path_from_utf8(name), DeleteThreads{})) {
        cannot_clear(out, ec);
      }
    }
    std::error_code ec;
    if (stdfs::symlink_status(out, ec).type() != stdfs::file_type::not_found) {
      aside_ = parent / path_from_utf8(prefix + "1");
      stdfs::rename(out, aside_, ec);
      // The rename failed: an unusual file system or a directory held open on Windows.
      if (ec) {
        aside_.clear();
        ec = remove_tree(out);
        if (ec) cannot_clear(out, ec);
      }
    }
  } else if (std::error_code ec = remove_tree(out)) {
    cannot_clear(out, ec);
  }

  try {
    stdfs::create_directories(out);
    open_dir();
  } catch (...) {
    delete_aside();
    throw;
  }
}

OutputTree::~OutputTree() {
  close_dir();
  delete_aside();
}

void OutputTree::delete_aside() {
  if (aside_.empty()) return;
  try {
    cleanup().start(dir_, aside_);
  } catch (const std::system_error&) {
    // No thread to be had: delete it here. A failure leaves the tree to the next build, which
    // deletes it first and reports it.
    remove_tree(aside_);
  }
}

void wait_for_cleanup() {
  auto [out, ec] = cleanup().wait();
  if (ec) cannot_clear(out, ec);
}

}  // namespace kelvane::site
