// POSIX sockets for the HTTP server (Linux and macOS). Every socket is close-on-exec, so that a
// connection never leaks into git or another program a request starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/http_socket.h"

namespace kelvane::http {

namespace {

using Clock = std::chrono::steady_clock;

// Builds "<what>: <text for the current errno>", so it has to run before any other call can change
// errno.
std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Returns a TCP IPv4 socket marked close-on-exec, or a negative value on failure. Where
// SOCK_CLOEXEC exists the mark is set when the socket is created; elsewhere a separate fcntl sets
// it just after.
int new_socket() {
#ifdef SOCK_CLOEXEC
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

// Fills addr from dotted IPv4 text and a port. Returns false for port 0, for ports above 65535,
// and for host text that inet_pton does not read as IPv4, such as "localhost" or "::1".
bool make_address(const std::string& host, int port, sockaddr_in& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return port > 0 && port < 65536 && ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

}  // namespace

namespace detail {

// Waits until the socket is readable, then makes one recv of at most capacity bytes. The deadline
// is fixed on entry, so a retry after EINTR waits only for the time left. got is set only when the
// result is data.
Exchange::Read recv_some(intptr_t sock, char* buffer, size_t capacity,
                         std::chrono::milliseconds timeout, size_t& got) {
  int fd = static_cast<int>(sock);
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Exchange::Read::timed_out;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Exchange::Read::failed;
    }
    if (n == 0) return Exchange::Read::timed_out;
    ssize_t r = ::recv(fd, buffer, capacity, 0);
    if (r < 0) {
      // Readiness can still find nothing to read. These cases go back to poll instead of failing.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Exchange::Read::failed;
    }
    // recv returning 0 means the peer has finished sending.
    if (r == 0) return Exchange::Read::closed;
    got = static_cast<size_t>(r);
    return Exchange::Read::data;
  }
}

// Loops because send may accept fewer bytes than offered. Returns false on the first error other
// than EINTR, and the caller cannot tell how much of the data was sent.
bool send_all(intptr_t sock, std::string_view bytes) {
  int fd = static_cast<int>(sock);
  int flags = 0;
#ifdef MSG_NOSIGNAL
  // MSG_NOSIGNAL makes a send to a peer that has gone fail with an error instead of raising
  // SIGPIPE, which would end the process.
  flags = MSG_NOSIGNAL;
#endif
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Half-closes the sending side first so the peer sees the end of the answer. It then reads away
// whatever the peer still sends before the descriptor is closed.
void finish_and_close(intptr_t sock) {
  int fd = static_cast<int>(sock);
  ::shutdown(fd, SHUT_WR);
  drain_incoming(sock);
  ::close(fd);
}

}  // namespace detail

Server::Server(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {}

Server::~Server() { close(); }

// The new socket is bound and listening before the old listener is closed, so a failed call leaves
// the previous listener working. SO_REUSEADDR lets a restart bind a port whose earlier connections
// are still in TIME_WAIT.
void Server::listen(const std::string& host, int port) {
  sockaddr_in addr;
  if (!make_address(host, port, addr)) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                             ": not an IPv4 address and port");
  }
  int fd = new_socket();
  if (fd < 0) throw std::runtime_error(os_error("cannot create a socket"));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, options_.backlog) != 0) {
    std::string message =
        os_error(("cannot listen on " + host + ":" + std::to_string(port)).c_str());
    ::close(fd);
    throw std::runtime_error(message);
  }
  close();
  listener_ = fd;
}

// Polls with a 200 ms timeout, so should_stop and a close from another thread are noticed within
// about that time. Each accepted connection is served on its own detached thread.
void Server::serve(const std::function<bool()>& should_stop) {
  while (!should_stop()) {
    int fd = static_cast<int>(listener_.load());
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 200);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(os_error("cannot wait for connections"));
    }
    if (n == 0) continue;
#ifdef SOCK_CLOEXEC
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
#else
    int conn = ::accept(fd, nullptr, nullptr);
    if (conn >= 0) ::fcntl(conn, F_SETFD, FD_CLOEXEC);
#endif
    if (conn < 0) {
      // A connection that died before we took it, or a passing shortage of descriptors: go on.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EMFILE ||
          errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EPROTO) {
        // Out of descriptors: the pending connection stays queued and poll reports it again at
        // once. Without the 50 ms sleep the loop would spin.
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      // close swapped the listener for -1 while accept was running, so the error is treated as a
      // stop, not as a failure.
      if (listener_.load() < 0) return;
      throw std::runtime_error(os_error("cannot accept a connection"));
    }
    try {
      // The thread owns copies, so it may outlive this server object.
      std::thread([conn, handler = handler_, options = options_] {
        detail::serve_connection(conn, handler, options);
      }).detach();
    } catch (const std::system_error&) {
      ::close(conn);  // no thread to be had right now: drop this connection only
    }
  }
}

// exchange hands the descriptor to exactly one caller, so repeated or concurrent close calls close
// it once.
void Server::close() {
  intptr_t fd = listener_.exchange(-1);
  if (fd >= 0) ::close(static_cast<int>(fd));
}

// Tests with a plain bind, without SO_REUSEADDR, and releases the socket at once. The port can
// therefore be taken by someone else before a later listen.
bool port_bindable(const std::string& host, int port) {
  sockaddr_in addr;
  if (!make_address(host, port, addr)) return false;
  int fd = new_socket();
  if (fd < 0) return false;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace kelvane::http
