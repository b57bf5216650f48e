/*
 * Draws random bytes from OpenSSL's RAND_bytes and builds a version 4 UUID from 16 of them, with
 * the version and variant bits forced, as 32 lower-case hex digits.
 */
#include "platform/random.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace kelvane {

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  // A count of zero skips the call and returns an empty string.
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random source failed");
  }
  return out;
}

std::string random_uuid_hex() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : b) {
    hex += DIGITS[c >> 4];
    hex += DIGITS[c & 15];
  }
  return hex;
}

}  // namespace kelvane
