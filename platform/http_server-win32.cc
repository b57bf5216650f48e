// Winsock sockets for the HTTP server on Windows. Sockets are not inherited by child programs.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/http_socket.h"

namespace kelvane::http {

namespace {

using Clock = std::chrono::steady_clock;

// Starts Winsock 2.2 once per process, on the first socket any thread creates. call_once keeps
// concurrent first calls from racing.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Winsock reports failures through WSAGetLastError rather than errno, so the message carries the
// numeric code.
std::string os_error(const std::string& what) {
  return what + ": Winsock error " + std::to_string(WSAGetLastError());
}

// WSA_FLAG_NO_HANDLE_INHERIT makes the socket non-inheritable from the moment it is created.
// Returns INVALID_SOCKET on failure.
SOCKET new_socket() {
  start_winsock();
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

// Same rule as on POSIX: false for a port outside 1..65535 or host text that is not IPv4.
bool make_address(const std::string& host, int port, sockaddr_in& addr) {
  ZeroMemory(&addr, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  return port > 0 && port < 65536 && ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

}  // namespace

namespace detail {

// Same contract as the POSIX version: one deadline for the whole call, and a single recv after
// readiness, with got set only on data.
Exchange::Read recv_some(intptr_t sock, char* buffer, size_t capacity,
                         std::chrono::milliseconds timeout, size_t& got) {
  SOCKET s = static_cast<SOCKET>(sock);
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Exchange::Read::timed_out;
    WSAPOLLFD p{s, POLLRDNORM, 0};
    int n = ::WSAPoll(&p, 1, static_cast<INT>(left.count()));
    if (n == SOCKET_ERROR) return Exchange::Read::failed;
    if (n == 0) return Exchange::Read::timed_out;
    // recv takes an int length. A capacity above 2^30 (1073741824) is cut to 2^30; a shorter read
    // is allowed by the contract anyway.
    int want = capacity > (1u << 30) ? (1 << 30) : static_cast<int>(capacity);
    int r = ::recv(s, buffer, want, 0);
    if (r == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAEINTR) continue;
      return Exchange::Read::failed;
    }
    if (r == 0) return Exchange::Read::closed;
    got = static_cast<size_t>(r);
    return Exchange::Read::data;
  }
}

bool send_all(intptr_t sock, std::string_view bytes) {
  SOCKET s = static_cast<SOCKET>(sock);
  while (!bytes.empty()) {
    // Each send is capped at 2^30 bytes to fit the int length, and the loop sends the remainder.
    // The size of a partial send is handled the same way.
    int chunk = bytes.size() > (1u << 30) ? (1 << 30) : static_cast<int>(bytes.size());
    int n = ::send(s, bytes.data(), chunk, 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// SD_SEND half-closes so the peer sees the end of the answer. Unread input is drained before
// closesocket.
void finish_and_close(intptr_t sock) {
  SOCKET s = static_cast<SOCKET>(sock);
  ::shutdown(s, SD_SEND);
  drain_incoming(sock);
  ::closesocket(s);
}

}  // namespace detail

Server::Server(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {}

Server::~Server() { close(); }

// The old listener is closed only after the new socket is bound and listening, so a failure leaves
// it running.
void Server::listen(const std::string& host, int port) {
  sockaddr_in addr;
  if (!make_address(host, port, addr)) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                             ": not an IPv4 address and port");
  }
  SOCKET s = new_socket();
  if (s == INVALID_SOCKET) throw std::runtime_error(os_error("cannot create a socket"));
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR ||
      ::listen(s, options_.backlog) == SOCKET_ERROR) {
    std::string message = os_error("cannot listen on " + host + ":" + std::to_string(port));
    ::closesocket(s);
    throw std::runtime_error(message);
  }
  close();
  // listener_ uses -1 for "no listener". close stores -1, and serve and close both test for a
  // negative value.
  listener_ = static_cast<intptr_t>(s);
}

// The 200 ms poll timeout bounds how long a stop request or a close goes unnoticed. A poll error
// after close counts as a stop.
void Server::serve(const std::function<bool()>& should_stop) {
  while (!should_stop()) {
    intptr_t fd = listener_.load();
    if (fd < 0) return;
    SOCKET s = static_cast<SOCKET>(fd);
    WSAPOLLFD p{s, POLLRDNORM, 0};
    int n = ::WSAPoll(&p, 1, 200);
    if (n == SOCKET_ERROR) {
      if (listener_.load() < 0) return;
      throw std::runtime_error(os_error("cannot wait for connections"));
    }
    if (n == 0) continue;
    SOCKET conn = ::accept(s, nullptr, nullptr);
    if (conn == INVALID_SOCKET) {
      int e = WSAGetLastError();
      // These errors concern one connection or a passing shortage of resources, so the loop moves
      // on to the next connection.
      if (e == WSAECONNRESET || e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEMFILE ||
          e == WSAENOBUFS) {
        continue;
      }
      if (listener_.load() < 0) return;
      throw std::runtime_error(os_error("cannot accept a connection"));
    }
    intptr_t c = static_cast<intptr_t>(conn);
    try {
      // The thread owns copies of the handler and options. If no thread can be started, only this
      // connection is closed.
      std::thread([c, handler = handler_, options = options_] {
        detail::serve_connection(c, handler, options);
      }).detach();
    } catch (const std::system_error&) {
      ::closesocket(conn);
    }
  }
}

// exchange gives the socket to one caller only, so it is closed once however many times close
// runs.
void Server::close() {
  intptr_t fd = listener_.exchange(-1);
  if (fd >= 0) ::closesocket(static_cast<SOCKET>(fd));
}

// A plain bind test whose socket is closed at once. The result says nothing about a listen made
// later.
bool port_bindable(const std::string& host, int port) {
  sockaddr_in addr;
  if (!make_address(host, port, addr)) return false;
  SOCKET s = new_socket();
  if (s == INVALID_SOCKET) return false;
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::closesocket(s);
  return ok;
}

}  // namespace kelvane::http
