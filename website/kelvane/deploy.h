// Publishing to Cloudflare Pages: the deploy configuration (kelvane/.kelvane/deploy.env, with
// environment variables of the same names overriding it) and the Pages direct upload.
//
// Every operation takes the project root first. The API token is a secret: it appears in no
// answer, no message and no file other than deploy.env, which is written with mode 0600.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/value.h"
#include "website/kelvane/content_error.h"

namespace kelvane::deploy {

// ---- Configuration ----

inline constexpr std::string_view SECRETS_DIR = "kelvane/.kelvane";
inline constexpr std::string_view ENV_FILE = "kelvane/.kelvane/deploy.env";
inline constexpr std::string_view DEFAULT_PROJECT = "vorlanek-immigration";
inline constexpr std::array<std::string_view, 4> CONFIG_KEYS = {
    "CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "CF_PAGES_PROJECT", "CF_PAGES_REVIEW"};

// Key name to value; only the four configuration keys appear.
using Credentials = std::map<std::string, std::string>;

// The entries of deploy.env (when it exists), each replaced by the environment variable of the
// same name when that is set and not empty. Read afresh at every call. A deploy.env that is not
// UTF-8 or cannot be read throws std::runtime_error.
Credentials load_credentials(const std::filesystem::path& root);

// Whether the account id and the API token are both non-empty.
bool has_credentials(const std::filesystem::path& root);

// {configured, project, review, account_id_masked, token_masked}.
Value deploy_status(const std::filesystem::path& root);

// Takes the connect panel's fields ("account_id", "api_token", "project", "review"); a blank
// field keeps the stored value. Checks them, rewrites deploy.env whole and returns the deploy
// status read afresh. Throws ContentError with the first failed check's sentence (nothing is
// written), ValueError when `fields` is no object or a text field holds another kind of value,
// std::runtime_error when the file cannot be written (the old file stays).
Value save_deploy_config(const std::filesystem::path& root, const Value& fields);

// The review flag: CF_PAGES_REVIEW ("1" when absent), trimmed and lower-cased, is off for "0",
// "false", "no", "off" and empty text, on for anything else.
bool review_on(const Credentials& credentials);

// Empty text stays empty; up to four characters give "…" alone; longer text gives "…" and its
// last four characters.
std::string mask(std::string_view text);

// Writes deploy.env (header lines, then each non-empty value as KEY=value) through an owner-only
// temporary sibling and a rename. Throws std::runtime_error on a file-system failure.
void write_env_file(const std::filesystem::path& root, std::string_view account_id,
                    std::string_view api_token, std::string_view project, std::string_view review);

// ---- The Pages API ----

inline constexpr std::string_view DEFAULT_API = "https://api.cloudflare.com/client/v4";

// Where the Pages API is and how long each kind of request may wait (for the connection and then
// for each next byte of the answer).
struct PagesApi {
  std::string base{DEFAULT_API};
  std::chrono::milliseconds json_timeout{120000};
  std::chrono::milliseconds upload_timeout{300000};
  std::chrono::milliseconds deploy_timeout{180000};
};

// The API of the environment: KELVANE_CLOUDFLARE_API (a full base such as
// https://127.0.0.1:8443/client/v4) when set and not empty, else the real v4 address.
PagesApi pages_api();

// How far the publish in progress has come, for the UI to ask while it runs. Shared between the
// publishing request and the status requests; every member function is thread-safe.
class PublishProgress {
 public:
  // A new publish starts at `stage` with every count at zero.
  void start(std::string_view stage);
  void set_stage(std::string_view stage);
  void set_files(size_t files);        // files found in the built site
  void set_checked(size_t contents);   // distinct contents Cloudflare was asked about
  void set_missing(size_t contents);   // of those, how many it lacks
  void add_uploaded(size_t contents);  // contents uploaded so far
  // Ends the publish: stage "done" when it returned its result (published or not), "failed" when
  // an unexpected error ended it.
  void finish(bool returned);
  // {running, stage, files, checked, uploaded, remaining}; stage "idle" before any publish.
  Value status() const;

 private:
  mutable std::mutex mutex_;
  bool running_ = false;
  std::string stage_ = "idle";
  size_t files_ = 0, checked_ = 0, missing_ = 0, uploaded_ = 0;
};

// One file's contents as uploaded.
struct AssetPayload {
  std::string key;           // the asset key: 32 hex digits of BLAKE3 over Base64 text + extension
  std::string value;         // the contents (after any noindex insertion) in standard Base64
  std::string content_type;  // the media type by extension
};

// The walk of a directory: URL path to key in walk order, and one payload per distinct key in
// the order first met.
struct Assets {
  std::vector<std::pair<std::string, std::string>> manifest;
  std::vector<AssetPayload> payloads;
};

// The noindex robots tag put after "<head>" of every HTML page while the site is under review.
inline constexpr std::string_view NOINDEX_META =
    R"(<meta name="robots" content="noindex,nofollow">)";
// A batch of uploads is sent once it holds this many Base64 characters.
inline constexpr size_t UPLOAD_BATCH_BYTES = 20'000'000;

// Every regular file beneath `dir` in path order, except a top-level "_headers" or "_redirects",
// with the noindex tag inserted into HTML pages when `review` is on. A missing directory gives
// nothing. File-system failures throw std::runtime_error.
Assets collect_assets(const std::filesystem::path& dir, bool review);

// The asset key of contents already in Base64 with the file's (lower-case) extension.
std::string asset_key(std::string_view base64_text, std::string_view extension);

// The media type by lower-case extension; application/octet-stream for any other.
std::string_view content_type(std::string_view extension);

// The message of an HTTP error answer: the "message" of each entry of its JSON "errors" list
// joined with "; ", cut to 240 characters, or "HTTP <status>" when that is empty or the body is
// no such JSON.
std::string http_error_message(long status, std::string_view body);

// Uploads what Cloudflare lacks of `assets` and creates a deployment of the project; returns the
// deployment's address as Cloudflare gives it, possibly empty. Throws ContentError with the
// user's sentence for the failures she should read (nothing to publish, no upload token, an HTTP
// error, no answer, a rejected deployment); an answer that is not JSON, of an unexpected form, or
// broken off while it was read throws std::runtime_error. `progress` may be null.
std::string deploy_manifest(const Credentials& credentials, std::string_view project,
                            const Assets& assets, const PagesApi& api,
                            PublishProgress* progress = nullptr);

// Publishes any directory to a Pages project like the site, without the noindex tag. Throws as
// deploy_manifest does.
std::string upload_directory(const Credentials& credentials, std::string_view project,
                             const std::filesystem::path& dir, const PagesApi& api = pages_api());

// Publishes the built site (dist/ in the project) with the stored credentials. Returns one of
// three records: not connected {deployed false, local_build, snapshot, needs_connect true,
// message}, failed {deployed false, local_build, snapshot, message} or published {deployed true,
// local_build, snapshot, url, project, review, message}. Failures the user should read become the
// failed record; unexpected ones throw. `progress` may be null.
Value publish(const std::filesystem::path& root, bool build_ok, const Value& snapshot,
              PublishProgress* progress = nullptr, const PagesApi& api = pages_api());

}  // namespace kelvane::deploy
