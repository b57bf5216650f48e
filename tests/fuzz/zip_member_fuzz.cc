// ZIP member names from an archive of any origin, made relative for both systems: never absolute,
// never a drive or share, never a ".." or "." component, never an empty component; on Windows
// none of the characters it refuses in names and no component ending in a dot or a space-dot
// run. The first byte picks the system.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"
#include "website/kelvane/update.h"

using kelvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool windows = data[0] & 1;
  std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string rel = kelvane::update::relative_member_name(name, windows);
  if (rel.empty()) return 0;
  check(rel.front() != '/' && rel.back() != '/', "a name with an outer separator", rel);
  check(rel.find('\0') == std::string::npos, "a name holding NUL", rel);
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string_view part = std::string_view(rel).substr(start, end - start);
    check(!part.empty() && part != "." && part != "..", "an empty or dot component", rel);
    if (windows) {
      check(part.find_first_of("\\:<>|\"?*") == std::string_view::npos,
            "a character Windows refuses", rel);
      check(part.back() != '.', "a component ending in a dot", rel);
    }
    start = end + 1;
  }
  return 0;
}
