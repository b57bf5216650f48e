// SHA-256 on OpenSSL's libcrypto, fed in pieces of any size.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane {

// An incremental SHA-256. Throws std::runtime_error only when libcrypto itself fails.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything fed so far, as 64 lower-case hexadecimal digits. Ends the hash:
  // call it once.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of `data` as lower-case hexadecimal text.
std::string sha256_hex(std::string_view data);

// The file's SHA-256 as lower-case hexadecimal text, read in pieces of 1 MiB. Throws
// std::runtime_error naming the file when it cannot be read.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace kelvane
