// JSON of any bytes parses or fails with JsonError; what parses writes back, compact and
// indented, as JSON that reads back equal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

using kelvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kelvane::Value v;
  try {
    v = kelvane::parse_json(input);
  } catch (const kelvane::JsonError&) {
    return 0;
  }
  for (bool pretty : {false, true}) {
    std::string text = pretty ? kelvane::to_json_pretty(v) : kelvane::to_json(v);
    check(kelvane::is_valid_utf8(text), "written JSON that is not UTF-8", text);
    kelvane::Value back;
    try {
      back = kelvane::parse_json(text);
    } catch (const kelvane::JsonError& e) {
      kelvane::fuzz::fail("written JSON that does not read back", std::string(e.what()) + ": " + text);
    }
    check(back == v, "written JSON that reads back different", text);
  }
  return 0;
}
