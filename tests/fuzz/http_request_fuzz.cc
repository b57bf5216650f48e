// The request head parser and the path of a request target, on any bytes. A complete head is no
// longer than what arrived, keeps to the bounds, and parses the same from its own bytes alone; an
// error carries one of the parser's statuses. The target's path holds no query or fragment and no
// authority, and a Content-Length header reads as a number or as nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http_server.h"
#include "tests/fuzz/fuzz_support.h"

using kelvane::fuzz::check;
namespace http = kelvane::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  http::ParseResult r = http::parse_request_head(input);
  if (r.state == http::ParseState::error) {
    check(r.status == 400 || r.status == 414 || r.status == 431 || r.status == 505,
          "an error with a status the parser does not give", std::to_string(r.status));
    return 0;
  }
  if (r.state != http::ParseState::complete) return 0;
  check(r.head_size > 0 && r.head_size <= input.size(), "a head longer than the bytes");
  check(r.request.headers.size() <= http::MAX_HEADERS, "more headers than the bound");
  check(!r.request.method.empty() && !r.request.target.empty(), "an empty method or target");
  http::ParseResult again = http::parse_request_head(input.substr(0, r.head_size));
  check(again.state == http::ParseState::complete && again.head_size == r.head_size &&
            again.request.target == r.request.target &&
            again.request.headers == r.request.headers,
        "a head that parses differently from its own bytes");

  if (std::optional<std::string> path = http::target_path(r.request.target)) {
    check(path->find_first_of("?#") == std::string::npos, "a path with a query or fragment",
          *path);
    // A target beginning with "//" names an authority first; the path is what follows it (and
    // may itself begin with "//"). Any other target beginning with "/" is its own path.
    std::string_view target = r.request.target;
    if (target.starts_with('/')) {
      std::string_view rest = target;
      if (target.starts_with("//")) {
        size_t end = target.find_first_of("/?#", 2);
        rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
      }
      check(rest.starts_with(*path), "a path that still holds an authority", *path);
    }
  }
  (void)http::parse_content_length(r.request.header("Content-Length"));
  return 0;
}
