// HTTPS requests for the outside services the tool talks to (the Pages API, the update channel).
// Certificates are always verified; the CA file comes from SSL_CERT_FILE or CURL_CA_BUNDLE when
// either is set, otherwise the system's store. Network failures are reported in the response,
// never thrown.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

struct HttpsRequest {
  std::string method = "GET";  // "GET", "POST" or any other verb
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as "name: value", in order
  std::string body;                                          // sent when non-empty or not a GET
  bool follow_redirects = false;
  int max_redirects = 10;
  // Accept only https:// addresses, for the first request and for every redirect.
  bool https_only = false;
  // Longest wait for the connection (name lookup, TCP and TLS handshake).
  std::chrono::milliseconds connect_timeout{30000};
  // Longest wait without a byte sent or received, at any point of the exchange (checked about
  // once a second, so it is kept to within a second).
  std::chrono::milliseconds read_timeout{120000};
  // When set, the body of a final answer with a 2xx status is handed over in pieces as it arrives
  // instead of being kept in the response (other answers' bodies stay in the response, for their
  // error text); returning false stops the transfer (failure kind other).
  std::function<bool(std::string_view)> on_data;
};

enum class HttpsFailure {
  none,
  connect,  // the name did not resolve or the connection was refused or dropped while opening
  timeout,  // connecting or waiting for the next byte took longer than allowed
  tls,      // the TLS handshake failed or the certificate did not verify
  other,    // anything else: a redirect refused, a broken answer, a stop by on_data
};

struct HttpsResponse {
  HttpsFailure failure = HttpsFailure::none;
  std::string error;  // a short text of what went wrong, when failure is not none
  // Whether the connection was set up and the request went out; a failure after that happened
  // while the answer was awaited or read.
  bool connected = false;
  long status = 0;  // the final answer's HTTP status, 0 when none arrived
  std::vector<std::pair<std::string, std::string>>
      headers;            // the final answer's, names lower-cased
  std::string body;       // the final answer's body (empty when on_data took it)
  std::string final_url;  // the address that gave the final answer, after redirects

  bool ok() const { return failure == HttpsFailure::none; }
  // The first header of that lower-case name, or empty text.
  std::string header(std::string_view name) const;
};

// Performs one request (following redirects when asked) and waits for the whole answer. Any
// HTTP status is a success at this level: the caller judges it.
HttpsResponse https_request(const HttpsRequest& request);

// The failure kind as a short word for messages: "could not connect", "timed out", "TLS error",
// "error".
const char* https_failure_text(HttpsFailure failure);

}  // namespace kelvane
