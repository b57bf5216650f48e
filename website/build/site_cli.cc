#include <ostream>

#include "website/build/site.h"

namespace kelvane::site {

int run_command_line(const std::filesystem::path& root, std::ostream& out, std::ostream& err) {
  try {
    int pages = build(root, root / "dist", [&](std::string_view line) { out << line << '\n'; });
    out << "wrote " << pages << " pages -> dist/" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    out.flush();
    err << e.what() << std::endl;
    return 1;
  }
}

}  // namespace kelvane::site
