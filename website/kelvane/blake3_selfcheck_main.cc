// Hashes the inputs of the published BLAKE3 test vectors (byte i is i modulo 251) and compares
// each digest with the published one. Exit status 0 when all match, 1 otherwise.
#include <cstdio>
#include <string>

#include "website/kelvane/blake3_pure.h"

namespace {

struct Vector {
  size_t length;
  const char* digest;
};

constexpr Vector VECTORS[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {2, "7b7015bb92cf0b318037702a6cdd81dee41224f734684c2c122cd6359cb1ee63"},
    {3, "e1be4d7a8ab5560aa4199eea339849ba8e293d55ca0a81006726d184519e647f"},
    {4, "f30f5ab28fe047904037f77b6da4fea1e27241c5d132638d8bedce9d40494f32"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
};

}  // namespace

int main() {
  bool all = true;
  for (const Vector& v : VECTORS) {
    std::string input(v.length, '\0');
    for (size_t i = 0; i < v.length; ++i) input[i] = static_cast<char>(i % 251);
    std::string digest = kelvane::blake3_hex(input);
    bool ok = digest == v.digest;
    all = all && ok;
    std::printf("len %5zu: %s  %s\n", v.length, ok ? "ok" : "FAIL", digest.c_str());
  }
  std::printf("%s\n", all ? "ALL VECTORS PASS" : "VECTOR MISMATCH");
  return all ? 0 : 1;
}
