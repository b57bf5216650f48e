// A small HTTP/1.0 server on sockets: one request per connection, each connection on a thread of
// its own, the connection closed after the answer. The request head is parsed by a strict,
// bounded parser (a pure function, below); the body is left to the handler, which reads it in
// pieces as it arrives, so nothing is ever allocated from a length the client declares.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::http {

// Bounds of the request head. A longer request line is refused with 414, a longer header line or
// more headers with 431.
inline constexpr size_t MAX_REQUEST_LINE = 8192;
inline constexpr size_t MAX_HEADER_LINE = 8192;
inline constexpr size_t MAX_HEADERS = 100;

struct Request {
  std::string method;   // as sent, case kept ("GET", "POST", ...)
  std::string target;   // the request target, raw (not decoded)
  std::string version;  // "HTTP/1.0", "HTTP/1.1"
  // Header fields in the order sent: names as sent, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header of that name (compared without regard to ASCII case), or
  // nullptr when there is none.
  const std::string* header(std::string_view name) const;
};

enum class ParseState { incomplete, complete, error };

struct ParseResult {
  ParseState state = ParseState::incomplete;
  Request request;       // complete: the parsed head
  size_t head_size = 0;  // complete: bytes up to and including the blank line that ends the head
  int status = 0;        // error: the status to answer (400, 414, 431 or 505)
  std::string message;   // error: a short English reason for the error page
};

// Parses the request head at the start of `received` (all bytes read from the connection so
// far). Lines end with CR LF or a bare LF. `incomplete` means more bytes are needed; the bounds
// above are checked on what has arrived, so an endless line or header block is refused before it
// is complete. Bytes after the head (the start of the body) are not looked at.
ParseResult parse_request_head(std::string_view received);

// A Content-Length value read as a signed decimal whole number: optional blanks around it, an
// optional sign, ASCII digits. No value (the header missing or empty) counts as 0. Magnitudes
// beyond int64 saturate. nullopt when the text is not such a number.
std::optional<int64_t> parse_content_length(const std::string* value);

// The path of a request target read as a URI reference: a scheme, the authority of a target that
// begins with "//" (after any scheme), the query and the fragment are dropped, and so is a ";"
// in the last path segment with everything after it. Nothing is percent-decoded. nullopt for a
// target whose authority has an unpaired "[" or "]".
std::optional<std::string> target_path(std::string_view target);

// The reason phrase of a status code ("OK", "Not Found", ...).
std::string_view reason_phrase(int status);

// The whole answer the HTTP layer itself gives for a request it does not serve (bad syntax,
// over-long head, unsupported method): status line, Server, Date, "Connection: close", an HTML
// content type and length, then a short HTML page (left out when `with_body` is false, as for
// HEAD).
std::string error_answer(int status, std::string_view message, std::string_view server_version,
                         bool with_body = true);

// The current time in the form of the Date header ("Tue, 15 Dec 2026 09:53:26 GMT").
std::string http_date();

// One accepted connection whose request head has been read.
class Exchange {
 public:
  enum class Read { data, closed, timed_out, failed };

  virtual ~Exchange() = default;
  virtual const Request& request() const = 0;
  // Reads the next bytes of the body that have arrived (at most `capacity`), waiting at most the
  // server's read time-out for at least one. `got` is set for Read::data.
  virtual Read read_some(char* buffer, size_t capacity, size_t& got) = 0;
  // Writes all of `bytes`; false when the peer has gone.
  virtual bool write(std::string_view bytes) = 0;
};

using Handler = std::function<void(Exchange&)>;

struct ServerOptions {
  std::string server_version = "Kelvane/1.0";  // the Server header of the layer's own answers
  // How long a read of the head or body may wait without a single byte arriving; after that the
  // connection is closed without an answer.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  // Connections the system holds for us until they are accepted. A burst beyond it (a browser
  // opening several at once, a client holding many open) has its connection attempts dropped and
  // retried by the client a second or more later, so it is far above what one user's pages open.
  int backlog = 128;
};

// Listens on one IPv4 address and port and runs `handler` for each request whose head parses,
// each on a detached thread of its own. Heads that do not parse are answered with error_answer;
// the handler never sees them.
class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds `host` (dotted IPv4) and `port` with the address-reuse option and starts listening.
  // Throws std::runtime_error with the system's message when that fails.
  void listen(const std::string& host, int port);
  // Accepts connections until `should_stop` returns true (checked several times a second) or
  // close() is called. Throws std::runtime_error when accepting fails for good.
  void serve(const std::function<bool()>& should_stop);
  // Closes the listening socket; connections already accepted run on.
  void close();

 private:
  Handler handler_;
  ServerOptions options_;
  std::atomic<intptr_t> listener_{-1};
};

// Whether an IPv4 TCP socket can be bound to `host` and `port` right now (without the
// address-reuse option); the socket is closed again at once.
bool port_bindable(const std::string& host, int port);

}  // namespace kelvane::http
