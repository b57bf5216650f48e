#include "website/build/site_output.h"

#include <set>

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

}  // namespace

std::string aside_prefix(const stdfs::path& out) {
  std::string name = path_to_utf8(out.filename());
  if (!name.starts_with('.')) name.insert(0, 1, '.');
  return name + ".kelvane-old-";
}

OutputTree::OutputTree(const stdfs::path& out) : dir_(out) {
  std::vector<stdfs::path> doomed;
  stdfs::path parent = out.parent_path();
  if (out.has_filename()) {
    std::string prefix = aside_prefix(out);
    std::set<std::string> left = names_with_prefix(parent, prefix);
    for (const std::string& name : left) doomed.push_back(parent / path_from_utf8(name));

    std::error_code ec;
    if (stdfs::symlink_status(out, ec).type() != stdfs::file_type::not_found) {
      std::string aside;
      for (int n = 1; aside.empty() || left.count(aside); ++n) aside = prefix + std::to_string(n);
      stdfs::path to = parent / path_from_utf8(aside);
      stdfs::rename(out, to, ec);
      if (!ec) doomed.push_back(to);
    }
    // The rename failed: an unusual file system or a directory held open on Windows.
    if (ec) {
      ec = remove_tree(out);
      if (ec) cannot_clear(out, ec);
    }
  } else if (std::error_code ec = remove_tree(out)) {
    cannot_clear(out, ec);
  }

  stdfs::create_directories(out);
  if (!doomed.empty()) {
    deleter_ = std::thread([this, doomed = std::move(doomed)] {
      for (const stdfs::path& tree : doomed) {
        std::error_code ec = remove_tree(tree, DeleteThreads{});
        if (ec && !delete_error_) delete_error_ = ec;
      }
    });
  }
  try {
    open_dir();
  } catch (...) {
    wait();
    throw;
  }
}

OutputTree::~OutputTree() {
  wait();
  close_dir();
}

void OutputTree::wait() {
  if (deleter_.joinable()) deleter_.join();
}

void OutputTree::finish() {
  wait();
  if (delete_error_) cannot_clear(dir_, delete_error_);
}

}  // namespace kelvane::site
