// The Pages direct upload: the walk of the built site, the asset keys, the requests to the Pages
// API and the publish result.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "platform/base64.h"
#include "platform/fs.h"
#include "platform/https_client.h"
#include "platform/json.h"
#include "platform/random.h"
#include "platform/text.h"
#include "website/kelvane/blake3_pure.h"
#include "website/kelvane/deploy.h"

namespace kelvane::deploy {

namespace {

// This is the message of the not-connected record that publish returns when the account id or the
// API token is empty.
constexpr std::string_view NOT_CONNECTED_MESSAGE =
    "Saved and built locally. To publish to the live web, connect Cloudflare once: open Settings "
    "\u2192 \u201cPublishing (Cloudflare)\u201d and enter the account ID and API token. Your "
    "changes are saved with a version snapshot in the meantime.";
constexpr std::string_view PAGES_DOMAIN = "pages.dev";
// This is appended to "Couldn't reach Cloudflare (...)" for the JSON and upload requests. The
// deployment request passes "." instead.
constexpr std::string_view CHECK_CONNECTION = ". Check the internet connection and try again.";

// A missing key yields empty text.
std::string credential(const Credentials& credentials, const char* key) {
  auto it = credentials.find(key);
  return it == credentials.end() ? std::string() : it->second;
}

// A path segment with every byte outside letters, digits and "-._~" percent-encoded, so that an
// account id or project name cannot change which address a request goes to.
std::string path_segment(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble is written first, then the low one. For example, "/" (0x2F) becomes "%2F"
      // and a space becomes "%20". Each byte of a multi-byte UTF-8 character is encoded
      // separately.
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The extension of a file name: after its last ".", lower-cased, when that dot is neither the
// first nor the last character; else empty.
std::string extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  // For example, "style.CSS" gives "css", "a.tar.gz" gives "gz", and both ".htaccess" and "notes."
  // give empty text.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return to_lower(name.substr(dot + 1));
}

// The "message" fields of the answer's "errors" list joined with "; " (an entry without one adds
// empty text), or nothing when the answer is not of that form.
std::optional<std::string> joined_error_messages(const Value& answer) {
  if (!answer.is_table()) return std::nullopt;
  const Value* errors = answer.find("errors");
  // A missing or null "errors" list gives empty text, not nothing. Callers then fall back to "HTTP
  // <status>" or "unknown error".
  if (errors == nullptr || errors->is_null()) return std::string();
  if (!errors->is_array()) return std::nullopt;
  std::vector<std::string> parts;
  for (const Value& e : errors->as_array()) {
    if (!e.is_table()) return std::nullopt;
    const Value* message = e.find("message");
    if (message == nullptr) {
      // For example, errors [{"message":"a"},{}] join to "a; ".
      parts.emplace_back();
    } else if (message->is_string()) {
      parts.push_back(message->as_string());
    } else {
      return std::nullopt;
    }
  }
  return join(parts, "; ");
}

// One request to the Pages API. The answer has arrived whole when this returns; a failure before
// the request went out is "no answer" (the caller's sentence), a failure after it is unexpected.
HttpsResponse send(const char* method, const std::string& url, const std::string& bearer,
                   const std::string& body, const std::string& content_type,
                   std::chrono::milliseconds timeout, std::string_view unreachable_tail) {
  HttpsRequest request;
  request.method = method;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + bearer}, {"Content-Type", content_type}};
  request.body = body;
  request.https_only = true;  // the bearer token never travels in the clear
  request.connect_timeout = timeout;
  request.read_timeout = timeout;
  HttpsResponse r = https_request(request);
  // A failure without a connection becomes the user's ContentError. Any other non-ok response is
  // treated as broken off mid-answer. An HTTP error status still returns here for the caller to
  // judge.
  if (!r.ok() && !r.connected) {
    throw ContentError("Couldn't reach Cloudflare (" + r.error + ")" +
                       std::string(unreachable_tail));
  }
  if (!r.ok()) {
    throw std::runtime_error(std::string("cloudflare answer broken off (") +
                             https_failure_text(r.failure) + "): " + r.error);
  }
  return r;
}

// Only 2xx statuses count as success.
bool is_success(long status) { return status >= 200 && status < 300; }

// A JSON request with a bearer token: a POST of `data` as JSON, or a GET when there is none.
// Returns the parsed answer; an HTTP error status is a ContentError "Cloudflare error: ...".
Value cf_json(const std::string& url, const std::string& bearer, const Value* data,
              std::chrono::milliseconds timeout) {
  // The status is checked before parsing, so an error body is only read by http_error_message. A
  // success body that is not JSON throws from parse_json.
  return parse_json([&] {
    HttpsResponse r =
        send(data ? "POST" : "GET", url, bearer, data ? to_json(*data) : std::string(),
             "application/json", timeout, CHECK_CONNECTION);
    if (!is_success(r.status)) {
      throw ContentError("Cloudflare error: " + http_error_message(r.status, r.body));
    }
    return std::move(r.body);
  }());
}

// POSTs a batch of payloads as a JSON list, built directly: keys, Base64 text and media types
// hold nothing that JSON would escape.
void post_batch(const PagesApi& api, const std::string& jwt,
                const std::vector<const AssetPayload*>& batch, size_t batch_chars) {
  std::string body;
  // The reservation covers the Base64 characters, about 128 characters of JSON framing per entry,
  // and the brackets.
  body.reserve(batch_chars + batch.size() * 128 + 2);
  body += '[';
  for (size_t i = 0; i < batch.size(); ++i) {
    const AssetPayload& p = *batch[i];
    if (i > 0) body += ", ";
    body.append("{\"key\": \"").append(p.key).append("\", \"value\": \"").append(p.value);
    body.append("\", \"base64\": true, \"metadata\": {\"contentType\": \"")
        .append(p.content_type)
        .append("\"}}");
  }
  body += ']';
  HttpsResponse r = send("POST", api.base + "/pages/assets/upload", jwt, body, "application/json",
                         api.upload_timeout, CHECK_CONNECTION);
  if (!is_success(r.status)) {
    throw ContentError("Cloudflare error: " + http_error_message(r.status, r.body));
  }
  // The parsed answer is discarded. The call only requires that a successful answer be JSON.
  parse_json(r.body);
}

// Creates the deployment from the manifest; returns its result object (or an empty one).
Value create_deployment(const PagesApi& api, const std::string& project_base,
                        const std::string& api_token, const Assets& assets) {
  // The random suffix makes it unlikely that the boundary appears inside the manifest JSON, which
  // would split the part early.
  std::string boundary = "----kelvane" + random_uuid_hex();
  Value manifest = Value::table();
  // Every URL path goes into the manifest, including those whose contents Cloudflare already had.
  // Paths that share contents map to the same key.
  for (const auto& [url_path, key] : assets.manifest) manifest.set(url_path, key);
  std::string body;
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"manifest\"\r\n\r\n");
  body.append(to_json(manifest)).append("\r\n");
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"branch\"\r\n\r\n");
  body.append("main\r\n");
  body.append("--").append(boundary).append("--\r\n");

  // The deployment is created with the account API token, not the upload token used for the
  // assets.
  HttpsResponse r = send("POST", project_base + "/deployments", api_token, body,
                         "multipart/form-data; boundary=" + boundary, api.deploy_timeout, ".");
  if (!is_success(r.status)) {
    throw ContentError("Cloudflare rejected the deployment: " +
                       http_error_message(r.status, r.body));
  }
  Value answer = parse_json(r.body);
  if (!answer.is_table()) throw std::runtime_error("cloudflare's deployment answer is no object");
  const Value* success = answer.find("success");
  // A 2xx answer can still report failure. When "success" is missing or false, its error list is
  // read. An unreadable list throws std::runtime_error, and an empty one becomes "unknown error".
  if (success == nullptr || !success->truthy()) {
    std::optional<std::string> joined = joined_error_messages(answer);
    if (!joined) throw std::runtime_error("cloudflare's deployment errors are of an unknown form");
    throw ContentError("Cloudflare rejected the deployment: " +
                       (joined->empty() ? std::string("unknown error") : *joined));
  }
  const Value* result = answer.find("result");
  // A missing or non-object result gives an empty table. deploy_manifest then returns an empty
  // address.
  return result != nullptr && result->is_table() ? *result : Value::table();
}

// Marks the progress finished when the publish leaves: "done" when it returned a result,
// "failed" when an unexpected error left it.
struct FinishGuard {
  PublishProgress* progress;
  bool returned = false;
  // The destructor runs on a normal return and during unwinding alike. `returned` is still false
  // only when an exception left publish.
  ~FinishGuard() {
    if (progress) progress->finish(returned);
  }
};

}  // namespace

PagesApi pages_api() {
  PagesApi api;
  const char* base = std::getenv("KELVANE_CLOUDFLARE_API");
  if (base != nullptr && *base != '\0') api.base = base;
  while (api.base.size() > 1 && api.base.back() == '/') api.base.pop_back();
  return api;
}

void PublishProgress::start(std::string_view stage) {
  std::lock_guard lock(mutex_);
  running_ = true;
  stage_ = stage;
  // A new publish forgets the counts of the previous one.
  files_ = checked_ = missing_ = uploaded_ = 0;
}

void PublishProgress::set_stage(std::string_view stage) {
  std::lock_guard lock(mutex_);
  stage_ = stage;
}

void PublishProgress::set_files(size_t files) {
  std::lock_guard lock(mutex_);
  files_ = files;
}

void PublishProgress::set_checked(size_t contents) {
  std::lock_guard lock(mutex_);
  checked_ = contents;
}

void PublishProgress::set_missing(size_t contents) {
  std::lock_guard lock(mutex_);
  missing_ = contents;
}

void PublishProgress::add_uploaded(size_t contents) {
  std::lock_guard lock(mutex_);
  uploaded_ += contents;
}

void PublishProgress::finish(bool returned) {
  std::lock_guard lock(mutex_);
  running_ = false;
  stage_ = returned ? "done" : "failed";
}

Value PublishProgress::status() const {
  std::lock_guard lock(mutex_);
  Value v = Value::table();
  v.set("running", running_);
  v.set("stage", stage_);
  v.set("files", static_cast<int64_t>(files_));
  v.set("checked", static_cast<int64_t>(checked_));
  v.set("uploaded", static_cast<int64_t>(uploaded_));
  // The remaining count is clamped at zero. For example, missing 5 and uploaded 3 give 2.
  v.set("remaining", static_cast<int64_t>(missing_ > uploaded_ ? missing_ - uploaded_ : 0));
  return v;
}

std::string_view content_type(std::string_view extension) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {"html", "text/html"},        {"css", "text/css"},        {"js", "text/javascript"},
      {"json", "application/json"}, {"xml", "application/xml"}, {"txt", "text/plain"},
      {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},    {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"png", "image/png"},       {"webp", "image/webp"},
      {"gif", "image/gif"},         {"woff", "font/woff"},      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
  };
  // The match is exact, so an upper-case extension falls to the default. collect_assets passes
  // extensions lower-cased by extension_of.
  for (const auto& [ext, type] : TYPES) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::string asset_key(std::string_view base64_text, std::string_view extension) {
  // The first 16 bytes of the digest are the first 32 hexadecimal digits of the full one.
  std::string digest = Hasher().update(base64_text).update(extension).finalize(16);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  // Each byte becomes two lower-case digits. For example, 0xA7 becomes "a7", so 16 bytes give 32
  // digits.
  for (unsigned char b : digest) {
    hex += DIGITS[b >> 4];
    hex += DIGITS[b & 15];
  }
  return hex;
}

std::string http_error_message(long status, std::string_view body) {
  std::string fallback = "HTTP " + std::to_string(status);
  std::optional<std::string> joined;
  try {
    joined = joined_error_messages(parse_json(body));
  } catch (const std::exception&) {
    return fallback;
  }
  // A body that is not JSON, is of another form, or holds only empty messages gives "HTTP
  // <status>".
  if (!joined || joined->empty()) return fallback;
  size_t at = 0;
  // The cut is made at 240 code points, not bytes. A 300-character message keeps its first 240
  // characters with no character split.
  for (size_t n = 0; n < 240 && at < joined->size(); ++n) next_code_point(*joined, at);
  return joined->substr(0, at);
}

Assets collect_assets(const std::filesystem::path& dir, bool review) {
  namespace fs = std::filesystem;
  Assets assets;
  std::error_code ec;
  // A path that is missing or is not a directory yields empty Assets. The error code only silences
  // that check.
  if (!fs::is_directory(dir, ec)) return assets;

  // Relative paths as their UTF-8 components, sorted component by component.
  std::vector<std::vector<std::string>> files;
  // Directory iteration and read_file errors are not caught here. Failures to walk the directory
  // propagate as filesystem_error, which is a std::runtime_error.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_regular_file()) continue;
    std::vector<std::string> parts;
    for (const fs::path& part : it->path().lexically_relative(dir)) {
      parts.push_back(path_to_utf8(part));
    }
    files.push_back(std::move(parts));
  }
  // Sorting is component by component, so "a/b" comes before "a-b", although plain string order
  // would put "a-b" first because "-" is less than "/".
  std::sort(files.begin(), files.end());

  std::unordered_set<std::string> seen;
  for (const auto& parts : files) {
    std::string rel = join(parts, "/");
    // The whole relative path is compared, so only top-level files are skipped. "sub/_headers" is
    // still published.
    if (rel == "_headers" || rel == "_redirects") continue;
    fs::path file = dir;
    for (const auto& part : parts) file /= path_from_utf8(part);
    std::string bytes = read_file(file);
    std::string extension = extension_of(parts.back());
    if (review && extension == "html") {
      size_t head = bytes.find("<head>");
      // The tag goes right after the first exact, lower-case "<head>". Pages with "<HEAD>" or
      // "<head lang=...>" get no tag, and the key depends on whether the tag was inserted.
      if (head != std::string::npos) bytes.insert(head + 6, NOINDEX_META);
    }
    std::string value = base64_encode(bytes);
    std::string key = asset_key(value, extension);
    assets.manifest.emplace_back("/" + rel, key);
    // Duplicate contents stay in the manifest under every path, but they get one payload only.
    if (seen.insert(key).second) {
      assets.payloads.push_back({key, std::move(value), std::string(content_type(extension))});
    }
  }
  return assets;
}

std::string deploy_manifest(const Credentials& credentials, std::string_view project,
                            const Assets& assets, const PagesApi& api, PublishProgress* progress) {
  // This check runs before any request, so an empty site sends nothing to Cloudflare.
  if (assets.manifest.empty()) throw ContentError("Nothing to publish \u2014 the source is empty.");
  std::string account = credential(credentials, "CLOUDFLARE_ACCOUNT_ID");
  std::string api_token = credential(credentials, "CLOUDFLARE_API_TOKEN");
  // The account id and project name are percent-encoded so they stay single path segments.
  std::string project_base =
      api.base + "/accounts/" + path_segment(account) + "/pages/projects/" + path_segment(project);
  auto stage = [&](std::string_view s) {
    if (progress) progress->set_stage(s);
  };

  stage("upload-token");
  Value token_answer =
      cf_json(project_base + "/upload-token", api_token, nullptr, api.json_timeout);
  const Value* result = token_answer.find("result");
  const Value* jwt = result ? result->find("jwt") : nullptr;
  // A result or jwt that is absent, null or empty means no uploads can be made.
  if (jwt == nullptr || jwt->is_null() || (jwt->is_string() && jwt->as_string().empty())) {
    throw ContentError(
        "Cloudflare did not return an upload token (check the API token's Pages permission).");
  }
  // This refers into token_answer, which lives until the function returns.
  const std::string& upload_token = jwt->as_string();

  stage("checking");
  Value hashes = Value::array();
  // Only distinct keys are asked about. This count is also what progress reports as checked.
  for (const AssetPayload& p : assets.payloads) hashes.push_back(p.key);
  Value check_body = Value::table();
  check_body.set("hashes", std::move(hashes));
  if (progress) progress->set_checked(assets.payloads.size());
  Value missing_answer = cf_json(api.base + "/pages/assets/check-missing", upload_token,
                                 &check_body, api.json_timeout);

  std::unordered_map<std::string_view, const AssetPayload*> by_key;
  // The keys are views into assets.payloads, so `assets` must outlive by_key and to_upload.
  for (const AssetPayload& p : assets.payloads) by_key.emplace(p.key, &p);
  std::vector<const AssetPayload*> to_upload;
  const Value* missing = missing_answer.find("result");
  // A missing or null result means nothing needs uploading.
  if (missing != nullptr && !missing->is_null()) {
    if (!missing->is_array()) throw std::runtime_error("cloudflare's missing list is no list");
    std::unordered_set<std::string_view> taken;
    for (const Value& k : missing->as_array()) {
      auto it = k.is_string() ? by_key.find(k.as_string()) : by_key.end();
      // A key Cloudflare names twice is uploaded only once. A key not among the payloads aborts
      // the publish.
      if (it == by_key.end()) throw std::runtime_error("cloudflare asked for contents not sent");
      if (taken.insert(it->first).second) to_upload.push_back(it->second);
    }
  }
  if (progress) progress->set_missing(to_upload.size());

  stage("uploading");
  std::vector<const AssetPayload*> batch;
  size_t batch_chars = 0;
  for (const AssetPayload* p : to_upload) {
    batch.push_back(p);
    batch_chars += p->value.size();
    // A batch is sent once it reaches the limit, so it can exceed the limit by one payload. For
    // example, three 8 MB values go together as 24 MB.
    if (batch_chars >= UPLOAD_BATCH_BYTES) {
      post_batch(api, upload_token, batch, batch_chars);
      if (progress) progress->add_uploaded(batch.size());
      batch.clear();
      batch_chars = 0;
    }
  }
  // The remaining smaller batch is sent last. When nothing is missing, no upload request is made.
  if (!batch.empty()) {
    post_batch(api, upload_token, batch, batch_chars);
    if (progress) progress->add_uploaded(batch.size());
  }

  stage("deploying");
  Value deployment = create_deployment(api, project_base, api_token, assets);
  const Value* url = deployment.find("url");
  return url != nullptr && url->is_string() ? url->as_string() : std::string();
}

std::string upload_directory(const Credentials& credentials, std::string_view project,
                             const std::filesystem::path& dir, const PagesApi& api) {
  // Here review is off and there is no progress tracking.
  return deploy_manifest(credentials, project, collect_assets(dir, false), api);
}

Value publish(const std::filesystem::path& root, bool build_ok, const Value& snapshot,
              PublishProgress* progress, const PagesApi& api) {
  // The guard is made before anything can throw. A failure in load_credentials therefore marks the
  // progress as "failed".
  FinishGuard guard{progress};
  Credentials credentials = load_credentials(root);
  Value result = Value::table();
  result.set("deployed", false);
  result.set("local_build", build_ok);
  result.set("snapshot", snapshot);
  // Without credentials, publish returns before walking dist/ or making any request.
  if (credential(credentials, "CLOUDFLARE_ACCOUNT_ID").empty() ||
      credential(credentials, "CLOUDFLARE_API_TOKEN").empty()) {
    result.set("needs_connect", true);
    result.set("message", std::string(NOT_CONNECTED_MESSAGE));
    guard.returned = true;
    return result;
  }
  std::string project = credential(credentials, "CF_PAGES_PROJECT");
  if (project.empty()) project = std::string(DEFAULT_PROJECT);
  bool review = review_on(credentials);

  std::string url;
  try {
    if (progress) progress->set_stage("collecting");
    Assets assets = collect_assets(root / "dist", review);
    if (progress) progress->set_files(assets.manifest.size());
    url = deploy_manifest(credentials, project, assets, api, progress);
  } catch (const ContentError& e) {
    result.set("message", std::string(e.what()));
    guard.returned = true;
    return result;
  }
  std::string live = url.empty() ? "https://" + project + "." + std::string(PAGES_DOMAIN) : url;
  result.set("deployed", true);
  result.set("url", live);
  result.set("project", project);
  result.set("review", review);
  std::string message = "Published! Your changes are live at " + live;
  if (review) message += " (kept out of search results while you review).";
  result.set("message", message);
  guard.returned = true;
  return result;
}

}  // namespace kelvane::deploy
