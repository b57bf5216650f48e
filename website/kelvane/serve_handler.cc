// The request handler: host and method checks, GET and POST dispatch, the editor's files, the
// preview tree and the error answers. The API routes themselves are in serve_routes.cc.
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/secure_compare.h"
#include "platform/text.h"
#include "website/kelvane/content_error.h"
#include "website/kelvane/preview.h"
#include "website/kelvane/serve.h"

namespace kelvane::serve {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view JSON_TYPE = "application/json; charset=utf-8";
constexpr std::string_view PREVIEW_MISS = "Preview not built yet. Click Preview.";

// Every JSON error answer is a table with the single key "error".
Value error_record(std::string_view message) {
  Value r = Value::table();
  r.set("error", message);
  return r;
}

// The body ended before it was complete because the client went silent or the connection
// failed: the connection is closed without an answer.
struct DroppedConnection {};

// The declared body is longer than MAX_BODY.
struct BodyTooLarge {};

// substr clamps at the end, so a string shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Whether `p` is `base` itself (when `allow_equal`) or lies beneath it, by whole components.
bool is_within(const stdfs::path& p, const stdfs::path& base, bool allow_equal) {
  // Walks base's components in step with p's. Base "/a/ui" with p "/a/ui/x.js" leaves "x.js"
  // unmatched, so p is within. With p "/a/uix", the component "uix" differs from "ui", so p is not
  // within, unlike a plain string-prefix test.
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty() && std::next(bi) == base.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  // p counts as equal when nothing is left, or only the empty component of a trailing separator.
  bool equal = pi == p.end() || (pi->empty() && std::next(pi) == p.end());
  return allow_equal || !equal;
}

stdfs::path resolved(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path r = stdfs::weakly_canonical(p, ec);
  // When weakly_canonical fails, the fallback only normalizes the path lexically: ".." is removed
  // without following links.
  return ec ? stdfs::absolute(p).lexically_normal() : r;
}

bool is_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

bool is_dir(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_directory(p, ec);
}

}  // namespace

std::string_view content_type_for(const stdfs::path& file) {
  // Only the last suffix is compared, case-sensitively: "a.HTML" and "a.html.bak" both fall
  // through to octet-stream.
  std::string ext = path_to_utf8(file.extension());
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "application/javascript; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json; charset=utf-8";
  return "application/octet-stream";
}

std::string prefix_preview_urls(std::string_view html) {
  static constexpr std::string_view ATTRIBUTES[] = {"href=\"", "src=\"", "action=\""};
  std::string out;
  // The slack leaves room for a few inserted prefixes without reallocating.
  out.reserve(html.size() + html.size() / 64);
  size_t copied = 0;
  for (size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    // A match can begin only at a whitespace character, so 'data-src="/x"' is left alone because
    // "-" precedes src.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') continue;
    for (std::string_view attr : ATTRIBUTES) {
      size_t value = i + 1 + attr.size();
      if (html.substr(i + 1, attr.size()) != attr) continue;
      // ' href="/css/a.css"' becomes ' href="/preview/css/a.css"'. ' src="//cdn/x"' is left
      // unchanged as protocol-relative, while a lone "/" at the very end of the input is
      // rewritten.
      if (value < html.size() && html[value] == '/' &&
          (value + 1 >= html.size() || html[value + 1] != '/')) {
        // Copies everything pending up to but not including the "/", which the prefix replaces;
        // copied then moves past the slash.
        out.append(html, copied, value - copied);
        out += "/preview/";
        copied = value + 1;
        // Scanning resumes after the rewritten slash.
        i = value;
      }
      // Once an attribute name has matched, the other names are not tried at this blank, whether
      // or not its value was rewritten.
      break;
    }
  }
  out.append(html, copied);
  return out;
}

KelvaneHandler::KelvaneHandler(ServeContext& ctx, http::Exchange& exchange)
    : ctx_(ctx), exchange_(exchange) {}

void KelvaneHandler::send(int status, std::string_view body, std::string_view content_type) {
  std::string head = "HTTP/1.0 " + std::to_string(status) + " " +
                     std::string(http::reason_phrase(status)) + "\r\n";
  head += "Server: " + std::string(SERVER_VERSION) + "\r\n";
  head += "Date: " + http::http_date() + "\r\n";
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\n\r\n";
  // The body is written only if the head was written successfully.
  if (exchange_.write(head)) exchange_.write(body);
}

void KelvaneHandler::json(int status, const Value& record) {
  send(status, to_json(record), JSON_TYPE);
}

bool KelvaneHandler::check_token() const {
  const std::string* sent = exchange_.request().header(TOKEN_HEADER);
  // A missing header is compared as an empty string against the token.
  return constant_time_equal(sent ? std::string_view(*sent) : std::string_view(), ctx_.token);
}

bool KelvaneHandler::check_host() const {
  const std::string* host = exchange_.request().header("Host");
  if (host == nullptr) return false;
  std::string port = ":" + std::to_string(ctx_.port);
  return *host == std::string(HOST) + port || *host == "localhost" + port;
}

void KelvaneHandler::handle() {
  const http::Request& req = exchange_.request();
  if (req.method != "GET" && req.method != "POST") {
    exchange_.write(http::error_answer(501, "Unsupported method ('" + req.method + "')",
                                       SERVER_VERSION, req.method != "HEAD"));
    return;
  }
  // A page of another site whose host name was rebound to 127.0.0.1 is same-origin with us; it
  // can be told apart only by the Host it sends.
  if (!check_host()) {
    json(403, error_record("Requests must come from the Kelvane editor page."));
    return;
  }
  // A target that target_path cannot turn into a path gets 400.
  std::optional<std::string> path = http::target_path(req.target);
  if (!path) {
    exchange_.write(http::error_answer(400, "Bad request target", SERVER_VERSION));
    return;
  }
  if (req.method == "GET") {
    do_get(*path);
  } else {
    do_post(*path);
  }
}

void KelvaneHandler::do_get(const std::string& path) {
  try {
    // The exact routes are tested before the "/api/" prefix, so /api/session, which needs no
    // token, never reaches api_get.
    if (path == "/" || path == "/index.html") return serve_static("index.html");
    // "/ui/" leaves an empty name, which serve_static maps to index.html.
    if (starts_with(path, "/ui/")) return serve_static(std::string_view(path).substr(4));
    if (path == "/app.js" || path == "/app.css") return serve_static(path.substr(1));
    if (starts_with(path, "/preview/")) return serve_preview(std::string_view(path).substr(9));
    if (path == "/api/session") {
      Value r = Value::table();
      r.set("token", ctx_.token);
      return json(200, r);
    }
    if (starts_with(path, "/api/")) return api_get(std::string_view(path).substr(5));
    json(404, error_record("Not found."));
  } catch (const ContentError& e) {
    json(400, error_record(e.what()));
  } catch (const std::exception& e) {
    json(500, error_record(std::string("Unexpected error: ") + e.what()));
  }
}

void KelvaneHandler::serve_static(std::string_view rel) {
  if (rel.empty()) rel = "index.html";
  stdfs::path base = resolved(ctx_.paths.ui_dir);
  stdfs::path file = resolved(base / path_from_utf8(rel));
  // Resolving after the join means ".." or a link that leads outside ui_dir ends up outside base
  // and gets 404; ui_dir itself is also refused.
  if (!is_within(file, base, false) || !is_file(file)) {
    return json(404, error_record("Not found."));
  }
  std::string bytes = read_file(file);
  if (file.filename() == "index.html") {
    // The session token is substituted only into files named index.html.
    bytes = replace_all(bytes, TOKEN_PLACEHOLDER, ctx_.token);
  }
  send(200, bytes, content_type_for(file));
}

void KelvaneHandler::serve_preview(std::string_view rel) {
  stdfs::path base = resolved(ctx_.paths.website / preview::PREVIEW_DIR);
  std::string_view inner = rel;
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  stdfs::path target = base;
  if (!inner.empty()) {
    std::string_view stripped = inner;
    while (!stripped.empty() && stripped.back() == '/') stripped.remove_suffix(1);
    // A remainder made only of slashes leaves target at the preview root.
    if (!stripped.empty()) target = resolved(base / path_from_utf8(inner));
  }
  // "/preview/blog/" serves .preview/blog/index.html.
  if (is_dir(target)) target /= "index.html";
  if (!is_within(target, base, true) || !is_file(target)) {
    return send(404, PREVIEW_MISS, "text/plain; charset=utf-8");
  }
  std::string bytes = read_file(target);
  std::string_view type = content_type_for(target);
  // Only HTML has its root-absolute links bent into /preview/; the content type was taken
  // beforehand and is unaffected.
  if (path_to_utf8(target.extension()) == ".html") bytes = prefix_preview_urls(bytes);
  send(200, bytes, type);
}

void KelvaneHandler::do_post(const std::string& path) {
  // The path and token are checked before any of the body is read, so a refused request costs no
  // body read.
  if (!starts_with(path, "/api/")) return json(404, error_record("Not found."));
  if (!check_token()) return json(403, error_record("Missing or invalid session token."));
  try {
    // The body is read before the lock is taken, so a slow upload does not hold up other POST
    // routes.
    Value body = read_body();
    // Saves, builds, snapshots and restores never overlap; GET routes only read files that are
    // replaced whole, so they take no lock.
    std::lock_guard<std::mutex> lock(ctx_.post_mutex);
    // The route passed on is the path without "/api/".
    Value record = api_post(std::string_view(path).substr(5), body);
    json(200, record);
  } catch (const DroppedConnection&) {
    // Nothing is written to a client that went silent mid-body.
  } catch (const BodyTooLarge&) {
    json(413, error_record("The request is too large to save."));
  } catch (const ContentError& e) {
    json(400, error_record(e.what()));
  } catch (const std::exception& e) {
    // The generator's fatal stop lands here too: the request fails, the server goes on.
    json(500, error_record(std::string("Could not save: ") + e.what()));
  }
}

Value KelvaneHandler::read_body() {
  std::optional<int64_t> length =
      http::parse_content_length(exchange_.request().header("Content-Length"));
  // When parse_content_length gives nothing, this error is answered with 500 by do_post.
  if (!length) throw std::runtime_error("Content-Length is not a whole number");
  // A zero or negative length gives an empty table without reading anything.
  if (*length <= 0) return Value::table();
  // The size check comes before any byte of the body is read.
  if (*length > MAX_BODY) throw BodyTooLarge{};
  std::string bytes;
  char buffer[65536];
  while (static_cast<int64_t>(bytes.size()) < *length) {
    // Each read asks for at most one buffer or whatever remains: a length of 100000 reads up to
    // 65536 bytes, then up to 34464.
    size_t want = static_cast<size_t>(
        std::min<int64_t>(sizeof buffer, *length - static_cast<int64_t>(bytes.size())));
    size_t got = 0;
    http::Exchange::Read r = exchange_.read_some(buffer, want, got);
    // On closed, the loop ends with the bytes received so far, and those are what gets parsed.
    if (r == http::Exchange::Read::closed) break;  // what arrived is all there is
    if (r != http::Exchange::Read::data) throw DroppedConnection{};
    bytes.append(buffer, got);
  }
  try {
    return parse_json(bytes);
  } catch (const JsonError&) {
    // Malformed JSON becomes a ContentError so that do_post answers 400, not 500.
    throw ContentError("Request body was not valid JSON.");
  }
}

}  // namespace kelvane::serve
