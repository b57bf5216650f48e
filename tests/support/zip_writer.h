// Writes ZIP archives for tests with libzip, with member names, kinds and Unix modes exactly as
// given (names such as "../x" or "C:/x" included), so readers can be tried on hostile archives.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace kelvane::testing {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a directory
  std::string data;  // file contents, or the target of a symbolic link
  // Unix type and permission bits recorded with a Unix "made by"; 0 records none (MS-DOS).
  uint32_t unix_mode = 0100644;
};

inline void write_zip(const stdfs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* za = zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("cannot create test zip");
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) {
      std::string text = zip_strerror(za);
      zip_discard(za);
      throw std::runtime_error("cannot add " + e.name + " to test zip: " + text);
    }
    if (e.unix_mode != 0) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       e.unix_mode << 16);
    } else {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0,
                                       ZIP_OPSYS_DOS, 0);
    }
  }
  if (zip_close(za) != 0) {
    std::string text = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("cannot write test zip: " + text);
  }
}

}  // namespace kelvane::testing
