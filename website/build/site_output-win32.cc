// The output tree on Windows: plain std::filesystem calls and streams.
#include <fstream>
#include <stdexcept>

#include "platform/fs.h"
#include "website/build/site_output.h"

namespace kelvane::site {

namespace stdfs = std::filesystem;

// The threads setting is ignored, so the deletion stays on the calling thread; a missing path
// gives an empty error code.
std::error_code remove_tree(const stdfs::path& path, DeleteThreads /*threads*/) {
  std::error_code ec;
  stdfs::remove_all(path, ec);
  return ec;
}

// No descriptor is kept here, because write() goes through full paths below dir_.
void OutputTree::open_dir() {}
void OutputTree::close_dir() {}

void OutputTree::write(const stdfs::path& rel, std::string_view data) const {
  stdfs::path path = dir_ / rel;
  std::error_code ec;
  // Parent folders that already exist are no error.
  stdfs::create_directories(path.parent_path(), ec);
  if (ec) {
    throw std::runtime_error("cannot create directory " + path_to_utf8(path.parent_path()) + ": " +
                             ec.message());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  // Checked after close, so a failed open, write or final flush all end up here.
  if (!out) throw std::runtime_error("cannot write " + path_to_utf8(path) + ": write failed");
}

}  // namespace kelvane::site
