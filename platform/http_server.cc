/*
 * Reads an HTTP/1.x request head from the bytes a connection has delivered so far, and builds HTML
 * error answers. serve_connection appends each read to a buffer and reparses the whole buffer
 * until parse_request_head reports complete or error. On error it sends error_answer. On
 * completion it passes the handler a SocketExchange, whose reads first replay the bytes that
 * arrived after the head and then go to the socket. Every connection ends in finish_and_close,
 * even when parsing or the handler throws. parse_content_length and target_path are standalone
 * parsers for a Content-Length value and a request target.
 */
#include "platform/http_server.h"

#include <ctime>
#include <limits>

#include "platform/http_socket.h"

namespace kelvane::http {

namespace {

// Folds ASCII A–Z only. Other bytes, including UTF-8, must match exactly, so the result does not
// depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// RFC 9110 token characters (method and header names).
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only; CR and LF are left in place.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// A ParseResult in the error state, carrying the status and message that error_answer turns into a
// reply.
ParseResult fail(int status, std::string message) {
  ParseResult r;
  r.state = ParseState::error;
  r.status = status;
  r.message = std::move(message);
  return r;
}

// "HTTP/<digits>.<digits>": 0 when the text is no version, else major * 1000 + minor (capped).
int version_number(std::string_view v) {
  if (v.substr(0, 5) != "HTTP/") return 0;
  v.remove_prefix(5);
  size_t dot = v.find('.');
  // Rejects "HTTP/.1", "HTTP/1." and "HTTP/1". A second dot fails later as a non-digit.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == v.size()) return 0;
  int major = 0, minor = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i == dot) continue;
    if (!is_digit(v[i])) return 0;
    int& part = i < dot ? major : minor;
    // Once a part reaches 1000 it stops growing. For example, a major of "99999" stops at 9999, so
    // major * 1000 cannot overflow and still compares as at least 2000.
    if (part < 1000) part = part * 10 + (v[i] - '0');
  }
  return major * 1000 + minor;
}

ParseResult parse_request_line(std::string_view line, Request& req) {
  // Three fields separated by single spaces; the target holds no blank or control byte.
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are required. "GET / HTTP/1.1" passes, but "GET  / HTTP/1.1" finds a third
  // space and fails.
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
      line.find(' ', sp2 + 1) != std::string_view::npos) {
    return fail(400, "Bad request syntax");
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (method.empty() || target.empty()) return fail(400, "Bad request syntax");
  for (char c : method) {
    if (!is_tchar(c)) return fail(400, "Bad request syntax");
  }
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return fail(400, "Bad request syntax");
  }
  // "HTTP/1.1" gives 1001 and "HTTP/0.9" gives 9, and both pass. "HTTP/2.0" gives 2000 and gets
  // 505; text that is not a version gets 400.
  int v = version_number(version);
  if (v == 0) return fail(400, "Bad request version");
  if (v >= 2000) return fail(505, "Invalid HTTP version");
  req.method = method;
  req.target = target;
  req.version = version;
  return {};
}

}  // namespace

// Linear, case-insensitive search. When a name repeats, the first header wins; null when the name
// is absent.
const std::string* Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

// Called again on the whole buffer after every read. Without a complete head it returns with
// neither complete nor error set, and the caller reads more.
ParseResult parse_request_head(std::string_view received) {
  ParseResult result;
  Request& req = result.request;
  size_t pos = 0;
  bool first = true;
  while (true) {
    size_t lf = received.find('\n', pos);
    // The request line is held to MAX_REQUEST_LINE (answered with 414), and each header line to
    // MAX_HEADER_LINE (answered with 431).
    size_t limit = first ? MAX_REQUEST_LINE : MAX_HEADER_LINE;
    if (lf == std::string_view::npos) {
      // The line is not complete yet; refuse it as soon as it is already too long.
      if (received.size() - pos > limit) {
        return first ? fail(414, "Request-URI Too Long") : fail(431, "Line too long");
      }
      return result;
    }
    std::string_view line = received.substr(pos, lf - pos);
    // Accepts both CRLF and bare LF. The length limit is applied without the CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limit) {
      return first ? fail(414, "Request-URI Too Long") : fail(431, "Line too long");
    }
    pos = lf + 1;
    // Control bytes other than tab, and 0x7f, give 400. A CR inside a line, not only at its end,
    // fails here.
    for (char c : line) {
      auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) return fail(400, "Bad request syntax");
    }
    if (first) {
      ParseResult r = parse_request_line(line, req);
      if (r.state == ParseState::error) return r;
      first = false;
      continue;
    }
    // An empty line ends the head. pos then points just past its LF, so received.substr(head_size)
    // is the body bytes already read.
    if (line.empty()) break;
    // A continuation line (obsolete folding) and a blank before the colon are refused.
    size_t colon = line.find(':');
    // A folded line begins with a blank and "Host :" has a blank before the colon. Both fail the
    // tchar check on the name.
    if (colon == std::string_view::npos || colon == 0) return fail(400, "Bad header line");
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!is_tchar(c)) return fail(400, "Bad header line");
    }
    // Checked before each header is added, so at most MAX_HEADERS are kept.
    if (req.headers.size() >= MAX_HEADERS) return fail(431, "Too many headers");
    req.headers.emplace_back(std::string(name), std::string(trim_blanks(line.substr(colon + 1))));
  }
  result.state = ParseState::complete;
  result.head_size = pos;
  return result;
}

// A null or blank value gives 0. Otherwise an optional sign is followed by decimal digits only:
// "-5" returns -5, while "+" and "12a" return nullopt.
std::optional<int64_t> parse_content_length(const std::string* value) {
  if (value == nullptr) return 0;
  std::string_view s = trim_blanks(*value);
  if (s.empty()) return 0;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  int64_t n = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    int d = c - '0';
    // If n > (MAX - d) / 10, then n * 10 + d would exceed MAX, so the value saturates.
    // "9223372036854775808" yields MAX.
    n = n > (MAX - d) / 10 ? MAX : n * 10 + d;
  }
  return negative ? -n : n;
}

std::optional<std::string> target_path(std::string_view target) {
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t colon = target.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    auto c0 = target[0];
    bool scheme = (c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z');
    for (size_t i = 1; scheme && i < colon; ++i) {
      char c = target[i];
      scheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+' ||
               c == '-' || c == '.';
    }
    if (scheme) target.remove_prefix(colon + 1);
  }
  if (target.substr(0, 2) == "//") {
    size_t end = target.find_first_of("/?#", 2);
    std::string_view authority = target.substr(2, end == std::string_view::npos ? end : end - 2);
    bool open = authority.find('[') != std::string_view::npos;
    bool close = authority.find(']') != std::string_view::npos;
    // Brackets are checked only for presence: "[" without "]" (or the reverse) gives nullopt.
    if (open != close) return std::nullopt;
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
  }
  size_t end = target.find_first_of("?#");
  std::string_view path = target.substr(0, end);
  size_t last_slash = path.rfind('/');
  // The search starts at the last slash, so "/a;b/c" keeps its ";" and is returned whole.
  size_t semicolon = path.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (semicolon != std::string_view::npos) path = path.substr(0, semicolon);
  return std::string(path);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// IMF-fixdate in UTC. %a and %b give English day and month names under the C locale.
std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Escapes &, < and > in the message. Content-Length always counts the body, even when with_body is
// false. The answer is HTTP/1.0 with Connection: close, since each connection carries one request.
std::string error_answer(int status, std::string_view message, std::string_view server_version,
                         bool with_body) {
  std::string code = std::to_string(status);
  std::string reason(reason_phrase(status));
  std::string escaped;
  for (char c : message) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  std::string body =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Error response</title>\n"
      "</head>\n<body>\n<h1>Error response</h1>\n<p>Error code: " +
      code + "</p>\n<p>Message: " + escaped + ".</p>\n<p>Error code explanation: " + code +
      " - " + reason + ".</p>\n</body>\n</html>\n";
  std::string out = "HTTP/1.0 " + code + " " + reason + "\r\n";
  out += "Server: " + std::string(server_version) + "\r\n";
  out += "Date: " + http_date() + "\r\n";
  out += "Connection: close\r\n";
  out += "Content-Type: text/html;charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (with_body) out += body;
  return out;
}

namespace detail {

namespace {

// The Exchange for one parsed request. It owns the request and the bytes that arrived past its
// head.
class SocketExchange : public Exchange {
 public:
  SocketExchange(intptr_t sock, Request request, std::string leftover,
                 std::chrono::milliseconds timeout)
      : sock_(sock), request_(std::move(request)), leftover_(std::move(leftover)),
        timeout_(timeout) {}

  const Request& request() const override { return request_; }

  // Leftover bytes come first, and one call never mixes leftover and socket data. A read can
  // therefore return less than capacity while more is waiting.
  Read read_some(char* buffer, size_t capacity, size_t& got) override {
    if (leftover_pos_ < leftover_.size()) {
      got = std::min(capacity, leftover_.size() - leftover_pos_);
      leftover_.copy(buffer, got, leftover_pos_);
      leftover_pos_ += got;
      return Read::data;
    }
    return recv_some(sock_, buffer, capacity, timeout_, got);
  }

  bool write(std::string_view bytes) override { return send_all(sock_, bytes); }

 private:
  intptr_t sock_;
  Request request_;
  std::string leftover_;
  size_t leftover_pos_ = 0;
  std::chrono::milliseconds timeout_;
};

}  // namespace

void serve_connection(intptr_t sock, const Handler& handler, const ServerOptions& options) {
  try {
    std::string received;
    char buffer[4096];
    while (true) {
      // Reparsing from the start each time is bounded, because the line-length and header-count
      // limits stop the buffer from growing without end.
      ParseResult parsed = parse_request_head(received);
      if (parsed.state == ParseState::error) {
        send_all(sock, error_answer(parsed.status, parsed.message, options.server_version));
        break;
      }
      if (parsed.state == ParseState::complete) {
        // received.substr(head_size) holds any body bytes that arrived in the same reads as the
        // head.
        SocketExchange exchange(sock, std::move(parsed.request), received.substr(parsed.head_size),
                                options.read_timeout);
        handler(exchange);
        break;
      }
      size_t got = 0;
      if (recv_some(sock, buffer, sizeof buffer, options.read_timeout, got) !=
          Exchange::Read::data) {
        break;  // closed, silent for too long, or failed: nothing to answer
      }
      received.append(buffer, got);
    }
  } catch (...) {
    // A handler that throws ends only its own connection.
  }
  // Runs after an error answer, after the handler, and after any exception.
  finish_and_close(sock);
}

void drain_incoming(intptr_t sock) {
  // A client still sending a body we did not read would otherwise see its connection reset, and
  // might lose the answer with it.
  char buffer[16384];
  // Stops after 1 MiB (1048576 bytes) or 2 seconds, whichever comes first, or as soon as the peer
  // closes, goes quiet for the time left, or fails.
  size_t drained = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (drained < (1u << 20)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    size_t got = 0;
    if (recv_some(sock, buffer, sizeof buffer, left, got) != Exchange::Read::data) break;
    drained += got;
  }
}

}  // namespace detail

}  // namespace kelvane::http
