// sitegen: renders the project this generator belongs to into its dist/ folder.
#include <iostream>

#include "platform/process.h"
#include "website/build/site.h"

int main() {
  kelvane::ignore_sigpipe();
  namespace site = kelvane::site;
  return site::run_command_line(site::default_project_root(), std::cout, std::cerr);
}
