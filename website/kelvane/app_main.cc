// The author tool's entry. Built twice: as `kelvane`, the source-tree run, with its source
// directory compiled in (KELVANE_SOURCE_DIR), and as `Tolvenor`, the packaged run, which finds the
// website project upward from its own location. It takes no arguments.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "website/kelvane/paths.h"
#include "website/kelvane/serve.h"

int main() {
  kelvane::ignore_sigpipe();
  int status = 1;
  try {
#ifdef KELVANE_SOURCE_DIR
    kelvane::paths::Paths paths =
        kelvane::paths::source_tree_paths(kelvane::path_from_utf8(KELVANE_SOURCE_DIR));
#else
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    kelvane::paths::Paths paths =
        kelvane::paths::packaged_paths(kelvane::current_executable_path(), cwd);
#endif
    status = kelvane::serve::main(paths, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    status = 1;
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Requests still running on their own threads are cut off here, not waited for.
  std::_Exit(status);
}
