// The output tree on POSIX systems: pages are written relative to the open output directory
// (one mkdir, open, write and close per page), and trees are deleted with unlinkat, taking each
// entry's type from the directory listing rather than from a stat per entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/fs.h"
#include "website/build/site_output.h"

namespace kelvane::site {

namespace stdfs = std::filesystem;

namespace {

std::error_code errno_code(int err = errno) { return {err, std::generic_category()}; }

std::error_code remove_dir_at(int parent, const char* name);

// Deletes every entry of the open directory `fd`, which it closes; the first failure, if any.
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
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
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

std::error_code remove_tree(const stdfs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : errno_code();
  if (!S_ISDIR(st.st_mode)) {
    return unlink(path.c_str()) == 0 || errno == ENOENT ? std::error_code() : errno_code();
  }
  stdfs::path parent = path.parent_path();
  int fd = open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_code();
  std::error_code ec = remove_dir_at(fd, path.filename().c_str());
  close(fd);
  return ec;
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
