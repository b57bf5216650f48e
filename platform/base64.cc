/*
 * Encodes bytes with OpenSSL's EVP_EncodeBlock, which writes one unbroken padded line; the
 * URL-safe form then drops trailing '=' and swaps '+' and '/'.
 */
#include "platform/base64.h"

#include <openssl/evp.h>

namespace kelvane {

std::string base64_encode(std::string_view bytes) {
  // Every 3 input bytes, or fewer at the end, take 4 characters: 1000 bytes give 1336.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace kelvane
