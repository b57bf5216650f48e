// Base64 text of bytes (RFC 4648).
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Standard alphabet with "=" padding, on one line.
std::string base64_encode(std::string_view bytes);
// URL-safe alphabet ("-" and "_"), without padding.
std::string base64url_encode(std::string_view bytes);

}  // namespace kelvane
