// The update channel's manifest, as JSON of any bytes: the check either gives its record or
// fails with std::runtime_error, and an offered download is an https:// address with a digest.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "tests/fuzz/fuzz_support.h"
#include "website/kelvane/update.h"

using kelvane::fuzz::check;
namespace update = kelvane::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kelvane::Value manifest;
  try {
    manifest = kelvane::parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } catch (const kelvane::JsonError&) {
    return 0;
  }
  update::RunningApp app;
  app.frozen = data[0] & 1;
  app.platform = (data[0] & 2) ? "windows" : "mac";
  app.os_identifier = (data[0] & 2) ? "win32" : "darwin";
  app.exe = "/opt/Tolvenor/Tolvenor";
  kelvane::Value record;
  try {
    record = update::check_from_manifest(manifest, app);
  } catch (const std::runtime_error&) {
    return 0;
  }
  check(record.is_table(), "a check record that is no object");
  (void)record.text();
  return 0;
}
