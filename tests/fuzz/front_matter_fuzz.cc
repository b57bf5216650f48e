// Content files of any bytes: the splitter and the TOML reader either give a document or fail
// with a positioned TomlError (any other exception escapes and counts as a crash).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/toml.h"
#include "tests/fuzz/fuzz_support.h"
#include "website/build/site_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    kelvane::site::FrontMatterDocument doc = kelvane::site::parse_front_matter(input, "page.md");
    kelvane::fuzz::check(doc.fm.is_table(), "front matter that is no table");
    kelvane::fuzz::check(doc.body.size() <= input.size(), "a body longer than the file");
  } catch (const kelvane::TomlError& e) {
    kelvane::fuzz::check(e.line() >= 1 && e.column() >= 1, "an error without a position",
                         e.what());
  }
  return 0;
}
