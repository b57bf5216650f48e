// images: builds the photograph's image ladder from the command line.
#include <exception>
#include <iostream>

#include "platform/process.h"
#include "website/build/images.h"

int main(int argc, char** argv) {
  kelvane::ignore_sigpipe();
  // Both arguments are optional; a third is a usage error with exit status 2.
  if (argc > 3) {
    std::cerr << "usage: images [source] [output-dir]" << std::endl;
    return 2;
  }
  // These relative defaults resolve against the working directory, not the binary's location.
  std::filesystem::path source = argc > 1 ? argv[1] : "assets/source/photograph.jpg";
  std::filesystem::path out_dir = argc > 2 ? argv[2] : "assets/img/derived";
  try {
    kelvane::images::build_ladder(source, out_dir,
                                  [](std::string_view line) { std::cout << line << '\n'; });
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
