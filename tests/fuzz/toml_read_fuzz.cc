// TOML text of any bytes parses into a table or fails with a positioned TomlError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/toml.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    kelvane::Value v = kelvane::parse_toml(input, "data.toml");
    kelvane::fuzz::check(v.is_table(), "a document that is no table");
    (void)v.text();
  } catch (const kelvane::TomlError& e) {
    kelvane::fuzz::check(e.line() >= 1 && e.column() >= 1, "an error without a position",
                         e.what());
  }
  return 0;
}
