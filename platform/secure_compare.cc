/*
 * Unequal lengths return false at once; empty equal inputs match without calling CRYPTO_memcmp.
 */
#include "platform/secure_compare.h"

#include <openssl/crypto.h>

namespace kelvane {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelvane
