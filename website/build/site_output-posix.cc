// The output tree on POSIX systems: pages are written relative to the open output directory
// (one mkdir, open, write and close per page), and trees are deleted with unlinkat, taking each
// entry's type from the directory listing rather than from a stat per entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "website/build/site_output.h"

namespace kelvane::site {

namespace stdfs = std::filesystem;

namespace {

std::error_code errno_code(int err = errno) { return {err, std::generic_category()}; }

std::error_code remove_dir_at(int parent, const char* name);

// Deletes every entry of the open directory `fd`, which it closes; the first failure, if any.
bool entry_is_dir(DIR* dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st;
  return fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::error_code clear_dir(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    std::error_code ec = errno_code();
    close(fd);
    return ec;
  }
  std::error_code first;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool is_dir = entry_is_dir(dir, entry);
    std::error_code ec;
    if (is_dir) {
      // Most directories of an output tree hold one index.html and nothing else: two unlinks
      // settle those without opening and listing them.
      std::string index = std::string(name) + "/index.html";
      if (unlinkat(dirfd(dir), index.c_str(), 0) == 0 &&
          unlinkat(dirfd(dir), name, AT_REMOVEDIR) == 0) {
        continue;
      }
      ec = remove_dir_at(dirfd(dir), name);
    } else if (unlinkat(dirfd(dir), name, 0) != 0 && errno != ENOENT) {
      ec = errno_code();
    }
    if (ec && !first) first = ec;
  }
  closedir(dir);
  return first;
}

// Deletes the directory `name` below the open directory `parent` with everything in it. A
// directory that still holds entries after one pass (a listing that missed some while entries
// were removed) gets another pass.
std::error_code remove_dir_at(int parent, const char* name) {
  for (int pass = 0; pass < 3; ++pass) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::error_code() : errno_code();
    std::error_code ec = clear_dir(fd);
    if (ec) return ec;
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    if (errno != ENOTEMPTY && errno != EEXIST) return errno_code();
  }
  return errno_code(ENOTEMPTY);
}

// One entry to delete: `name` below the open directory `parent`.
struct Doomed {
  int parent;
  std::string name;
  bool is_dir;
};

// Adds every entry of the open directory `fd` to `jobs`; `fd` stays open. The directories among
// them, when `open_dirs` is set, are opened instead (into `fds`) and their entries added.
void list_doomed(int fd, bool open_dirs, std::vector<int>& fds, std::vector<Doomed>& jobs) {
  int copy = dup(fd);
  if (copy < 0) return;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool is_dir = entry_is_dir(dir, entry);
    if (is_dir && open_dirs) {
      int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        fds.push_back(sub);
        list_doomed(sub, false, fds, jobs);
        continue;
      }
    }
    jobs.push_back({fd, name, is_dir});
  }
  closedir(dir);
}

// Removes the directory `path` (what is left in it too) through its parent's descriptor, so no
// link on the way is followed.
std::error_code remove_dir_by_name(const stdfs::path& path) {
  stdfs::path parent = path.parent_path();
  int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_code();
  std::error_code ec = remove_dir_at(fd, path.filename().c_str());
  close(fd);
  return ec;
}

// Deletes the directory tree at `path` (an existing directory, not a link), adding threads as
// DeleteThreads says. The entries two levels down (each page's folder below blog/, say) are shared
// out, each deleted whole by one thread; then the folders above them, now empty, go one by one.
// (Where deleting costs the processor, more threads would only contend for the folder they all
// delete from.)
std::error_code remove_dir_wide(const stdfs::path& path, DeleteThreads threads) {
  int root = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return errno == ENOENT ? std::error_code() : errno_code();
  std::vector<int> fds{root};
  std::vector<Doomed> jobs;
  list_doomed(root, true, fds, jobs);

  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  auto remove_one = [&](size_t i) {
    const Doomed& job = jobs[i];
    // A failure shows again below, where the folder holding the entry cannot be deleted.
    if (job.is_dir) {
      // A page's folder: its index.html and then the folder settle it (see clear_dir).
      std::string index = job.name + "/index.html";
      if (unlinkat(job.parent, index.c_str(), 0) != 0 ||
          unlinkat(job.parent, job.name.c_str(), AT_REMOVEDIR) != 0) {
        remove_dir_at(job.parent, job.name.c_str());
      }
    } else {
      unlinkat(job.parent, job.name.c_str(), 0);
    }
    ++done;
  };
  auto helper = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) remove_one(i);
  };
  std::vector<std::thread> helpers;
  using Clock = std::chrono::steady_clock;
  Clock::time_point looked = Clock::now();
  size_t done_then = 0;
  for (size_t i = next++; i < jobs.size(); i = next++) {
    remove_one(i);
    if (helpers.size() + 1 >= threads.max) continue;
    Clock::time_point now = Clock::now();
    if (now - looked < threads.look) continue;
    double seconds = std::chrono::duration<double>(now - looked).count();
    size_t done_now = done.load();
    if (static_cast<double>(done_now - done_then) < threads.slow_rate * seconds) {
      try {
        helpers.emplace_back(helper);
      } catch (const std::system_error&) {
        threads.max = 0;  // no more threads to be had: go on with those there are
      }
    }
    looked = now;
    done_then = done_now;
  }
  for (std::thread& t : helpers) t.join();
  for (int fd : fds) close(fd);
  return remove_dir_by_name(path);
}

// Creates the directory `rel` below `dirfd` and its missing parents.
void make_dirs(int dirfd, const stdfs::path& rel, const stdfs::path& full) {
  if (rel.empty() || mkdirat(dirfd, rel.c_str(), 0777) == 0 || errno == EEXIST) return;
  if (errno == ENOENT && rel.has_parent_path()) {
    make_dirs(dirfd, rel.parent_path(), full);
    if (mkdirat(dirfd, rel.c_str(), 0777) == 0 || errno == EEXIST) return;
  }
  int err = errno;
  throw std::runtime_error("cannot create directory " + path_to_utf8(full / rel) + ": " +
                           std::strerror(err));
}

}  // namespace

std::error_code remove_tree(const stdfs::path& path, DeleteThreads threads) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : errno_code();
  if (!S_ISDIR(st.st_mode)) {
    return unlink(path.c_str()) == 0 || errno == ENOENT ? std::error_code() : errno_code();
  }
  if (threads.max > 1) return remove_dir_wide(path, threads);
  return remove_dir_by_name(path);
}

void OutputTree::open_dir() {
  fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    throw std::runtime_error("cannot open " + path_to_utf8(dir_) + ": " + std::strerror(errno));
  }
}

void OutputTree::close_dir() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void OutputTree::write(const stdfs::path& rel, std::string_view data) const {
  make_dirs(fd_, rel.parent_path(), dir_);
  auto fail = [&](int err) {
    throw std::runtime_error("cannot write " + path_to_utf8(dir_ / rel) + ": " +
                             std::strerror(err));
  };
  int fd = openat(fd_, rel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail(errno);
  const char* at = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      close(fd);
      fail(err);
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0) fail(errno);
}

}  // namespace kelvane::site
