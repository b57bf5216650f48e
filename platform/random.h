// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane {

// `count` random bytes. Throws std::runtime_error when the source fails.
std::string random_bytes(size_t count);
// A random (version 4) UUID as 32 lower-case hexadecimal digits, without hyphens.
std::string random_uuid_hex();

}  // namespace kelvane
