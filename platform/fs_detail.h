// What fs.cc and its operating-system variants share. Not for use outside platform/fs*.
#pragma once

#include <string>
#include <system_error>

#include "platform/fs.h"

namespace kelvane::fs_detail {

// Throws std::runtime_error "<what> <path>: <the operating system's message>".
[[noreturn]] void fail(const char* what, const stdfs::path& path, const std::error_code& ec);
// The same with an errno value.
[[noreturn]] void fail_errno(const char* what, const stdfs::path& path, int err);

// Creates the parent directories of `path` that are missing.
void create_parents(const stdfs::path& path);

// The sibling "<name>.kelvane-tmp" that a replace writes first.
stdfs::path temp_sibling(const stdfs::path& path);

}  // namespace kelvane::fs_detail
