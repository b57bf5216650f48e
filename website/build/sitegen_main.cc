// sitegen: renders the project this generator belongs to into its dist/ folder.
#include <iostream>

#include "platform/fs.h"
#include "platform/process.h"
#include "website/build/site.h"

int main() {
  kelvane::ignore_sigpipe();
  // The project is the parent of the folder that holds the generator's sources, fixed when this
  // executable is built.
  std::filesystem::path root = kelvane::path_from_utf8(KELVANE_GENERATOR_DIR).parent_path();
  return kelvane::site::run_command_line(root, std::cout, std::cerr);
}
