/*
 * Performs one HTTP or HTTPS request through libcurl's easy interface. https_request checks the
 * address, configures a handle and points three callbacks at one stack Transfer; it then performs
 * the request and turns the outcome into an HttpsResponse. The header callback empties the headers
 * at each status line, so only the last answer's headers remain. The body callback hands 2xx
 * bodies to on_data when one is set, collects other bodies and skips those of followed redirects.
 * The progress callback stops a transfer after a silence longer than the read time-out.
 */
#include "platform/https_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace kelvane {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  // call_once makes concurrent first requests run the global set-up exactly once, before any
  // handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A–Z change; every other byte, UTF-8 included, is kept as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The back also drops CR and LF, because the header lines libcurl hands over still carry their
  // line end.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool starts_with_https(std::string_view url) {
  return url.size() >= 8 && lower_ascii(url.substr(0, 8)) == "https://";
}

// The state shared with libcurl's callbacks for one request.
struct Transfer {
  const HttpsRequest* request = nullptr;
  HttpsResponse* response = nullptr;
  Clock::time_point last_activity = Clock::now();
  // Starting at -1 makes the first progress call, with counts of 0, count as movement and reset
  // the clock.
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  bool read_timed_out = false;
  // Tells a write error caused by on_data refusing data from the other reasons a transfer can
  // fail.
  bool stopped_by_receiver = false;
  // The answer whose headers are being read or whose body is arriving.
  long current_status = 0;
  bool current_has_location = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning fewer bytes than n would make libcurl abort, so every path returns n.
  size_t n = size * count;
  t->last_activity = Clock::now();
  std::string_view line(data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new answer begins (an interim 1xx, a redirect or the final one): only the last counts.
    t->response->headers.clear();
    t->current_has_location = false;
    t->current_status = 0;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // The three characters after the first space: "HTTP/1.1 302 Found" gives "302", so 302.
      t->current_status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
    return n;
  }
  size_t colon = line.find(':');
  // Lines without a colon, such as the blank line that ends a header block, are passed over.
  if (colon == std::string_view::npos) return n;
  // Names are stored in lower case, which is why header() callers must ask in lower case.
  std::string name = lower_ascii(trim_space(line.substr(0, colon)));
  if (name == "location") t->current_has_location = true;
  t->response->headers.emplace_back(std::move(name),
                                    std::string(trim_space(line.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_activity = Clock::now();
  // These are the answers libcurl goes on to follow when following is enabled: a 3xx with a
  // Location.
  bool redirect = t->request->follow_redirects && t->current_status >= 300 &&
                  t->current_status < 400 && t->current_has_location;
  if (redirect) return n;  // the body of an answer that is followed is nobody's business
  bool success = t->current_status >= 200 && t->current_status < 300;
  if (t->request->on_data && success) {
    if (!t->request->on_data(std::string_view(data, n))) {
      t->stopped_by_receiver = true;
      // libcurl ends the transfer with a write error, which the checks after perform report as a
      // stop by the receiver.
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  t->response->body.append(data, n);
  return n;
}

// Called by libcurl at least once a second: any byte moved in either direction resets the
// clock, and a silence longer than the read time-out stops the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  Clock::time_point now = Clock::now();
  // Movement in either direction counts, so a slow upload with nothing downloaded yet does not
  // time out.
  if (dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_activity = now;
    return 0;
  }
  // A zero or negative read time-out turns this check off; a non-zero return makes libcurl abort
  // the transfer.
  if (t->request->read_timeout.count() > 0 && now - t->last_activity > t->request->read_timeout) {
    t->read_timed_out = true;
    return 1;
  }
  return 0;
}

HttpsFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpsFailure::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpsFailure::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpsFailure::tls;
    default:
      // Any code not listed above is reported as other.
      return HttpsFailure::other;
  }
}

// The CA file of the environment: SSL_CERT_FILE first, then CURL_CA_BUNDLE. libcurl itself
// reads neither.
std::string ca_file_from_environment() {
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    const char* value = std::getenv(name);
    // An unset or empty variable is skipped, so the first non-empty one wins.
    if (value && *value) return value;
  }
  return {};
}

struct EasyHandle {
  // May be null; https_request checks this before use.
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

}  // namespace

// The comparison is exact and case-sensitive, so lower-case names are needed; the first match wins
// and an absent header gives an empty string.
std::string HttpsResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

const char* https_failure_text(HttpsFailure failure) {
  switch (failure) {
    case HttpsFailure::none:
      return "ok";
    case HttpsFailure::connect:
      return "could not connect";
    case HttpsFailure::timeout:
      return "timed out";
    case HttpsFailure::tls:
      return "TLS error";
    case HttpsFailure::other:
      break;
  }
  return "error";
}

HttpsResponse https_request(const HttpsRequest& request) {
  HttpsResponse response;
  // Refused before any libcurl set-up; the scheme is compared without regard to case.
  if (request.https_only && !starts_with_https(request.url)) {
    response.failure = HttpsFailure::other;
    response.error = "only https:// addresses are allowed";
    return response;
  }
  global_init();
  EasyHandle easy;
  if (!easy.curl) {
    response.failure = HttpsFailure::other;
    response.error = "could not start an HTTP transfer";
    return response;
  }
  CURL* c = easy.curl;
  Transfer transfer;
  transfer.request = &request;
  transfer.response = &response;
  // Zero-filled so that an empty first byte means libcurl left no message; it must outlive
  // curl_easy_perform.
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals, which a program with threads needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca_file = ca_file_from_environment();
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  // Progress reporting must be on, or on_progress is never called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  // A GET with a body takes the other branch: it is sent as POST data under the custom method
  // "GET", and so is any other method, an empty body included.
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl does not copy this buffer; request.body outlives the call because the request is
    // held by reference throughout.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (lower_ascii(name) == "content-type") has_content_type = true;
    std::string line = name + ": " + value;
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  // The body goes out as the caller's bytes: no form type is claimed for it unless named.
  if (!has_content_type) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  // Large bodies go out at once rather than after a wait for "100 Continue".
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);

  // The clock restarts here so that setting up the handle does not count as silence.
  transfer.last_activity = Clock::now();
  CURLcode code = curl_easy_perform(c);

  curl_off_t pretransfer = 0;
  curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // The value is in microseconds; anything above zero is taken to mean the connection was made.
  response.connected = pretransfer > 0;
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    response.final_url = effective;
  }
  if (code == CURLE_OK) {
    // The status is read only on success; every failure reports 0.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

  response.status = 0;
  // A time-out and a stop by the receiver are checked first, since libcurl reports them as generic
  // abort or write codes.
  if (transfer.read_timed_out) {
    response.failure = HttpsFailure::timeout;
    long long ms = request.read_timeout.count();
    // 30000 ms gives "no data for 30 seconds"; 1500 gives "no data for 1500 ms".
    response.error = ms % 1000 == 0 ? "no data for " + std::to_string(ms / 1000) + " seconds"
                                    : "no data for " + std::to_string(ms) + " ms";
  } else if (transfer.stopped_by_receiver) {
    response.failure = HttpsFailure::other;
    response.error = "the transfer was stopped by its receiver";
  } else if (code == CURLE_UNSUPPORTED_PROTOCOL && request.https_only) {
    response.failure = HttpsFailure::other;
    response.error = "a redirect to an address that is not https:// was refused";
  } else {
    response.failure = classify(code);
    // libcurl's own detailed message is preferred, with the generic text for the code as a
    // fallback.
    response.error = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  }
  return response;
}

}  // namespace kelvane
