// The running release's version, the update manifest's address, and version comparison.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The version of this release: year, month and day, dotted. The manifest published with a
// release names the same text.
inline constexpr std::string_view KELVANE_VERSION = "2026.6.21";

// The built-in address of the update manifest, fixed when the tool is built (the CMake setting
// KELVANE_UPDATE_MANIFEST_URL). Always an https:// address whose path ends in "/version.json".
extern const std::string_view UPDATE_MANIFEST_URL;

// The manifest address for one check: the environment variable KELVANE_UPDATE_URL when it is set
// and not empty, otherwise UPDATE_MANIFEST_URL.
std::string update_manifest_url();

// A version value: one whole number per run of decimal digits, each written as its decimal digits
// without leading zeros ("0" for zero), so numbers of any length compare exactly.
using VersionValue = std::vector<std::string>;

// Every maximal run of Unicode decimal digits (general category Nd, each counted by its digit
// value) becomes one number, left to right; every other character only separates runs. Text
// without digits, empty text included, gives {"0"}.
VersionValue parse_version(std::string_view text);

// True when `latest` is strictly newer than `current`: the values are compared number by number
// from the left, and on an equal beginning the longer value is the greater.
bool is_newer(std::string_view latest, std::string_view current = KELVANE_VERSION);

}  // namespace kelvane
