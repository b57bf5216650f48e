#include <ostream>

#include "website/build/site.h"
#include "website/build/site_output.h"

namespace kelvane::site {

int run_command_line(const std::filesystem::path& root, std::ostream& out, std::ostream& err) {
  try {
    int pages = build(root, root / "dist", [&](std::string_view line) { out << line << '\n'; });
    // The command is done when the earlier output is gone too, and says so if it could not be.
    wait_for_cleanup();
    out << "wrote " << pages << " pages -> dist/" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    out.flush();
    err << e.what() << std::endl;
    return 1;
  }
}

}  // namespace kelvane::site
