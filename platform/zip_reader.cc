/*
 * Opens a ZIP archive read-only through libzip and builds the whole member list in the
 * constructor, so members() afterwards only returns a vector. Each member's kind comes from its
 * external attributes. For Unix-made entries the upper 16 bits are a mode whose type field marks
 * directories and symlinks; otherwise only the DOS directory bit is checked. read() opens a member
 * by index on the held handle and streams it in 64 KiB pieces, turning every libzip failure into
 * std::runtime_error with libzip's message.
 */
#include "platform/zip_reader.h"

#include <zip.h>

#include <stdexcept>
#include <vector>

#include "platform/fs.h"

namespace kelvane {

namespace {

// Octal type field of a Unix mode: masking and comparing gives the kind, e.g. 0120777 & 0170000 is
// 0120000, a symlink.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kTypeSymlink = 0120000;
constexpr uint32_t kDosDirectory = 0x10;

zip_t* as_zip(void* p) { return static_cast<zip_t*>(p); }

}  // namespace

ZipReader::ZipReader(const std::filesystem::path& archive) {
  std::string name = path_to_utf8(archive);
  int error = 0;
  zip_t* za = zip_open(name.c_str(), ZIP_RDONLY, &error);
  if (!za) {
    zip_error_t ze;
    // zip_open reports failure only as an integer code, so it is wrapped in a zip_error_t to get
    // readable text.
    zip_error_init_with_code(&ze, error);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot open zip archive " + name + ": " + text);
  }
  archive_ = za;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      std::string text = zip_strerror(za);
      // The handle is closed and archive_ cleared here because the destructor does not run when a
      // constructor throws.
      zip_close(za);
      archive_ = nullptr;
      throw std::runtime_error("cannot read zip archive " + name + ": " + text);
    }
    ZipMember m;
    m.name = st.name;
    m.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys,
                                         &attributes) == 0) {
      if (opsys == ZIP_OPSYS_UNIX) {
        // The mode sits in the upper half, e.g. 0x81ED0000 >> 16 is 0x81ED, which is 0100755, a
        // regular file.
        m.unix_mode = attributes >> 16;
        m.symlink = (m.unix_mode & kTypeMask) == kTypeSymlink;
        m.directory = (m.unix_mode & kTypeMask) == kTypeDirectory;
      } else {
        m.directory = (attributes & kDosDirectory) != 0;
      }
    }
    // A trailing slash marks a directory whatever the attributes say, and a directory is never
    // also reported as a symlink.
    if (!m.name.empty() && m.name.back() == '/') m.directory = true;
    if (m.directory) m.symlink = false;
    members_.push_back(std::move(m));
  }
}

ZipReader::~ZipReader() {
  // zip_discard frees the read-only handle without writing anything back to the file.
  if (archive_) zip_discard(as_zip(archive_));
}

void ZipReader::read(size_t index,
                     const std::function<void(std::string_view)>& sink) const {
  zip_t* za = as_zip(archive_);
  const std::string& name = members_.at(index).name;
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (!file) {
    throw std::runtime_error("cannot read zip member " + name + ": " + zip_strerror(za));
  }
  std::vector<char> buffer(1 << 16);
  while (true) {
    zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      std::string text = zip_file_strerror(file);
      zip_fclose(file);
      throw std::runtime_error("cannot read zip member " + name + ": " + text);
    }
    if (n == 0) break;
    sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  // Closing reports a checksum mismatch found at the end of the data.
  int rc = zip_fclose(file);
  if (rc != 0) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, rc);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot read zip member " + name + ": " + text);
  }
}

}  // namespace kelvane
