// POSIX file reads and durable replaces (Linux and macOS).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/fs_detail.h"

namespace kelvane {

namespace {

using fs_detail::fail_errno;

// Writes all of `data`, retrying short writes and interruptions. False with errno set on failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Flushes the file's data to the disk itself. On macOS plain fsync only reaches the drive's
// cache; F_FULLFSYNC is what makes it durable there.
bool flush_to_disk(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::string read_file(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno("cannot read", path, errno);
  // No size is asked for first; the file ends where a read returns nothing. (A short read alone
  // does not say so: a file on a network share, or one still being written, may return less than
  // asked for before its end.) A directory fails the first read with EISDIR, or reads as
  // nothing, see below.
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      fail_errno("cannot read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (data.empty()) {
    // Nothing read: an empty file, or a directory on a system that lets a directory be read.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fail_errno("cannot read", path, EISDIR);
    }
  }
  ::close(fd);
  return data;
}

void write_file_atomic(const stdfs::path& path, std::string_view data) {
  fs_detail::create_parents(path);
  const stdfs::path tmp = fs_detail::temp_sibling(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail_errno("cannot write", tmp, errno);
  // The data reaches the disk before the rename, so that after a crash the name holds either
  // the old bytes or all of the new ones, never an empty or partial file.
  if (!write_all(fd, data) || !flush_to_disk(fd)) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail_errno("cannot write", tmp, err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail_errno("cannot write", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail_errno("cannot replace", path, err);
  }
  // The rename itself is an entry in the directory: flush that too, or a crash can bring back
  // the old file. File systems that cannot flush a directory say EINVAL; the replace stands.
  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (dfd < 0) fail_errno("cannot flush directory", dir, errno);
  if (!flush_to_disk(dfd) && errno != EINVAL && errno != ENOTSUP) {
    int err = errno;
    ::close(dfd);
    fail_errno("cannot flush directory", dir, err);
  }
  ::close(dfd);
}

}  // namespace kelvane
