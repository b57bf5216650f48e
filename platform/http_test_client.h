// For tests only (POSIX): a raw HTTP client on a loopback socket, so that tests can send exactly
// the bytes they mean (malformed heads, split writes, lying lengths) and read exactly what comes
// back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::testing {

struct HttpAnswer {
  bool answered = false;  // false when the server closed without a byte
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::string raw;

  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return "";
  }
};

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the server no longer takes bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void close_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything the server sends until it closes, or until `timeout` passes without a byte
  // (`timed_out` tells which).
  std::string read_all(std::chrono::milliseconds timeout, bool* timed_out = nullptr) {
    std::string out;
    char buf[65536];
    if (timed_out) *timed_out = false;
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (n == 0) {
        if (timed_out) *timed_out = true;
        return out;
      }
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return out;
      out.append(buf, static_cast<size_t>(r));
    }
  }

  HttpAnswer read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return parse_answer(read_all(timeout));
  }

  static HttpAnswer parse_answer(std::string raw) {
    HttpAnswer a;
    a.raw = raw;
    size_t end = raw.find("\r\n\r\n");
    if (raw.empty() || end == std::string::npos) return a;
    a.answered = true;
    size_t line_end = raw.find("\r\n");
    std::string status_line = raw.substr(0, line_end);
    size_t sp = status_line.find(' ');
    if (sp != std::string::npos) a.status = std::atoi(status_line.c_str() + sp + 1);
    size_t pos = line_end + 2;
    while (pos < end) {
      size_t e = raw.find("\r\n", pos);
      std::string line = raw.substr(pos, e - pos);
      size_t colon = line.find(':');
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      a.headers.emplace_back(line.substr(0, colon), value);
      pos = e + 2;
    }
    a.body = raw.substr(end + 4);
    return a;
  }

 private:
  int fd_ = -1;
};

// One request: sends `bytes`, then reads the answer until the server closes.
inline HttpAnswer raw_request(int port, std::string_view bytes) {
  RawConnection c(port);
  c.send(bytes);
  return c.read_answer();
}

}  // namespace kelvane::testing
