// sitegen: renders the project this generator belongs to into its dist/ folder.
#include <cstdio>
#include <exception>
#include <iostream>

#include "website/build/site.h"

int main() {
  namespace site = kelvane::site;
  try {
    std::filesystem::path root = site::default_project_root();
    int pages = site::build(root, root / "dist", [](std::string_view line) {
      std::cout << line << '\n';
    });
    std::cout << "wrote " << pages << " pages -> dist/" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
