// Reading ZIP archives (libzip): the member list with what the archive records of each member's
// kind and Unix permission bits, and each member's bytes streamed in pieces. Member names come as
// stored; making them safe to join to a directory is the caller's job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

struct ZipMember {
  std::string name;        // as stored, decoded to UTF-8 (CP437 names are converted)
  uint64_t size = 0;       // uncompressed size as recorded
  bool directory = false;  // the name ends in "/" or the recorded attributes say directory
  bool symlink = false;    // a Unix zipper recorded it as a symbolic link
  uint32_t unix_mode = 0;  // the Unix mode bits recorded for it (type and permissions), or 0
};

class ZipReader {
 public:
  // Opens the archive and reads its member list. Throws std::runtime_error naming the file when
  // it is missing or not a readable ZIP archive.
  explicit ZipReader(const std::filesystem::path& archive);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipMember>& members() const { return members_; }

  // Hands the member's uncompressed bytes to `sink` in pieces. Throws std::runtime_error naming
  // the member when it cannot be read (unsupported method, damaged data, checksum mismatch).
  void read(size_t index, const std::function<void(std::string_view)>& sink) const;

 private:
  void* archive_ = nullptr;  // zip_t*, kept out of this header
  std::vector<ZipMember> members_;
};

}  // namespace kelvane
