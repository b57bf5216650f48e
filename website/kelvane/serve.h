// The author server: start and stop (the session token, the port, the banner, the browser,
// Ctrl+C) and the request handler that serves the editor's files, the preview tree and the JSON
// API on 127.0.0.1.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_server.h"
#include "platform/value.h"
#include "website/kelvane/deploy.h"
#include "website/kelvane/editor.h"
#include "website/kelvane/paths.h"
#include "website/kelvane/update.h"

namespace kelvane::serve {

inline constexpr std::string_view HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 8765;
inline constexpr int PORT_TRIES = 50;  // 8765 to 8814
inline constexpr std::string_view SERVER_VERSION = "Kelvane/1.0";
inline constexpr std::string_view TOKEN_HEADER = "X-Kelvane-Token";
inline constexpr std::string_view TOKEN_PLACEHOLDER = "__KELVANE_TOKEN__";
inline constexpr std::string_view PREVIEW_URL = "/preview/";
// Far above any real edit; a longer declared body is refused before a byte of it is read.
inline constexpr int64_t MAX_BODY = 32 * 1024 * 1024;
inline constexpr std::string_view STOP_LINE = "Kelvane stopped. Your saved work is kept.";

// 24 bytes of the system's secure random source in URL-safe Base64 without padding: 32
// characters of letters, digits, "-" and "_". A new one for every start.
std::string make_session_token();

// The first port from `first` on (50 tried in all) that an IPv4 socket can bind on HOST, or
// nothing when none can.
std::optional<int> find_free_port(int first);

// The eight banner lines, each ending in a line feed, for the editor URL `url`.
std::string banner(std::string_view url);

// The content type by the file name's last dot-suffix, compared case-sensitively.
std::string_view content_type_for(const std::filesystem::path& file);

// A preview page with its root-absolute links bent into the preview: wherever an ASCII blank is
// followed by href, src or action in lower case, then `="` and a value that begins with one "/"
// (not two), that "/" becomes "/preview/". Nothing else changes.
std::string prefix_preview_urls(std::string_view html);

// What every request of one server run shares: fixed before serving, only read afterwards,
// except the lock that every POST route holds for the whole of its work.
struct ServeContext {
  paths::Paths paths;
  update::RunningApp app;  // what self-update needs to know of this process
  std::string token;
  int port = 0;
  std::mutex post_mutex;
  // How far the publish in progress has come; GET /api/publish-status reads it without the lock.
  deploy::PublishProgress publish_progress;
};

// Answers one request. The server makes one for each connection, on that connection's thread.
class KelvaneHandler {
 public:
  KelvaneHandler(ServeContext& ctx, http::Exchange& exchange);
  void handle();

  // Writes one answer: status line, Server, Date, Content-Type, Content-Length, Cache-Control
  // "no-store", then the body.
  void send(int status, std::string_view body, std::string_view content_type);
  // Writes `record` as compact JSON (", " and ": ", non-ASCII as \u escapes).
  void json(int status, const Value& record);

 private:
  Value read_body();
  bool check_token() const;
  bool check_host() const;
  void do_get(const std::string& path);
  void serve_static(std::string_view rel);
  void serve_preview(std::string_view rel);
  void api_get(std::string_view route);
  void do_post(const std::string& path);
  Value api_post(std::string_view route, const Value& body);
  // The save tail: rebuilds the preview, snapshots `changed` as "Edit: <label>".
  Value saved(const editor::ChangedList& changed, std::string_view label);
  Value restore(const Value& body);
  Value preview_action(const Value& body);
  // The connect panel's save: the deploy configuration from the whole body.
  Value deploy_connect(const Value& body);
  // The production build, the "Publish" snapshot, the upload; the publish result with "ok".
  Value publish(const Value& body);
  // The apply-update route: the update's answer; a started update ends the process 1.2 s later.
  Value apply_update(const Value& body);

  ServeContext& ctx_;
  http::Exchange& exchange_;
};

// Runs the server for the project of `paths` until Ctrl+C: chooses the port, binds, writes the
// banner to `out`, opens the browser 0.6 s later, serves, then writes a line feed and the stop
// line. Start-up failures go to `err`. Returns the exit status.
int main(const paths::Paths& paths, std::ostream& out, std::ostream& err);

}  // namespace kelvane::serve
