// sitegen: renders the project this generator belongs to into its dist/ folder.
#include <iostream>

#include "website/build/site.h"

int main() {
  namespace site = kelvane::site;
  return site::run_command_line(site::default_project_root(), std::cout, std::cerr);
}
