// The running app, the plan, the update check and the apply-update route.
#include "website/kelvane/update.h"

#include <cstdlib>
#include <thread>

#include "platform/fs.h"
#include "platform/https_client.h"
#include "platform/json.h"
#include "website/kelvane/content_error.h"
#include "website/kelvane/editor_common.h"
#include "website/kelvane/update_internal.h"
#include "website/kelvane/version.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kelvane::update {

namespace {

// Used for both the connect and the read timeout of the manifest request.
constexpr std::chrono::seconds CHECK_TIMEOUT{8};

// Decided by the build target. Builds other than Windows and macOS get empty text, which leaves
// them without a manifest entry of their own and without self-update.
std::string built_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "mac";
#else
  return "";
#endif
}

// Builds for any system other than Windows, macOS and Linux report "unix".
std::string built_os_identifier() {
#if defined(_WIN32)
  return "win32";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unix";
#endif
}

long own_pid() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// The member under `key`, or nullptr.
const Value* member(const Value& table, std::string_view key) {
  // Returns nullptr for a value that is not a table, so callers can probe any Value without
  // checking it first.
  return table.is_table() ? table.find(key) : nullptr;
}

// The version of the manifest as text: a missing member is empty text, a text stays as it is,
// a number (or anything else) gives its text form.
std::string version_text(const Value& manifest) {
  const Value* v = member(manifest, "version");
  if (!v) return "";
  return v->text();
}

}  // namespace


bool is_https_url(std::string_view url) {
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return head == "https://";
}

std::string current_platform() {
  // KELVANE_PLATFORM overrides the build only when it is "mac" or "windows"; any other value is
  // ignored.
  const char* forced = std::getenv("KELVANE_PLATFORM");
  if (forced) {
    std::string_view f(forced);
    if (f == "mac" || f == "windows") return std::string(f);
  }
  return built_platform();
}

RunningApp running_app(bool frozen, const stdfs::path& exe) {
  RunningApp app;
  app.frozen = frozen;
  app.platform = current_platform();
  app.os_identifier = built_os_identifier();
  app.exe = resolve_path(exe);
  app.pid = own_pid();
  return app;
}

bool is_frozen(const RunningApp& app) { return app.frozen; }
stdfs::path app_exe(const RunningApp& app) { return app.exe; }
stdfs::path app_dir(const RunningApp& app) { return app.exe.parent_path(); }

Value plan(const RunningApp& app) {
  Value p = Value::table();
  p.set("frozen", app.frozen);
  p.set("platform", app.platform);
  // The app directory and executable path are reported only for a frozen app; otherwise they are
  // null.
  p.set("app_dir", app.frozen ? Value(path_to_utf8(app_dir(app))) : Value());
  p.set("exe", app.frozen ? Value(path_to_utf8(app_exe(app))) : Value());
  p.set("can_self_update", app.frozen && (app.platform == "windows" || app.platform == "mac"));
  return p;
}

// Throws for a manifest that is not an object. Otherwise the record is filled from the version,
// the chosen entry and the notes, with ok set to true.
Value check_from_manifest(const Value& manifest, const RunningApp& app) {
  if (!manifest.is_table()) throw std::runtime_error("the update manifest is not a JSON object");
  Value record = Value::table();
  record.set("current", std::string(KELVANE_VERSION));
  record.set("update_available", false);
  record.set("ok", false);

  std::string latest = version_text(manifest);
  const std::string& key = app.platform;

  // The platform's own entry when it is usable, else the Windows one, else none.
  Value entry("");
  // An empty platform never looks up its own entry, so it can only get the Windows entry. An entry
  // counts only when editor::flag_set holds for it.
  const Value* own = key.empty() ? nullptr : member(manifest, key);
  const Value* windows = member(manifest, "windows");
  if (own && editor::flag_set(*own)) {
    entry = *own;
  } else if (windows && editor::flag_set(*windows)) {
    entry = *windows;
  }

  Value url("");
  Value digest("");
  // A table entry carries its own url and sha256. Otherwise the entry itself is the URL, or empty
  // text when none was chosen.
  if (entry.is_table()) {
    if (const Value* u = entry.find("url")) url = *u;
    if (const Value* d = entry.find("sha256")) digest = *d;
  } else {
    url = entry;
    // A plain URL's digest stands in the manifest's "sha256" object under the running
    // system's key, even when the entry came from the Windows fallback.
    const Value* digests = member(manifest, "sha256");
    if (digests && editor::flag_set(*digests)) {
      if (!digests->is_table()) {
        throw std::runtime_error("the update manifest's \"sha256\" member is not an object");
      }
      // With an empty platform key no digest is looked up, so the digest stays empty text.
      if (const Value* d = key.empty() ? nullptr : digests->find(key)) digest = *d;
    }
  }

  const Value* notes = member(manifest, "notes");
  record.set("ok", true);
  record.set("latest", latest);
  record.set("update_available", is_newer(latest));
  record.set("notes", notes ? *notes : Value(""));
  record.set("download_url", url);
  record.set("sha256", digest);
  // Self-update needs both the plan's permission and a digest that is set.
  record.set("can_self_update",
             plan(app).at("can_self_update").truthy() && editor::flag_set(digest));
  return record;
}

// A transport failure, a non-2xx status or a body that is not JSON all give the ok-false record. A
// manifest that parses but is not an object still throws from check_from_manifest.
Value update_check(const RunningApp& app) {
  Value unreachable = Value::table();
  unreachable.set("current", std::string(KELVANE_VERSION));
  unreachable.set("update_available", false);
  unreachable.set("ok", false);

  HttpsRequest request;
  request.url = update_manifest_url();
  request.headers = {{"Cache-Control", "no-cache"},
                     {"User-Agent", std::string(UA) + "/" + std::string(KELVANE_VERSION)}};
  request.follow_redirects = true;
  // Redirects are followed, but only to https addresses.
  request.https_only = true;
  request.connect_timeout = CHECK_TIMEOUT;
  request.read_timeout = CHECK_TIMEOUT;
  HttpsResponse response = https_request(request);
  if (!response.ok() || response.status < 200 || response.status >= 300) return unreachable;
  Value manifest;
  try {
    manifest = parse_json(response.body);
  } catch (const JsonError&) {
    return unreachable;
  }
  return check_from_manifest(manifest, app);
}

// Works in a fixed order: it refuses a manifest address that is not https, requires a successful
// check, and answers "up to date" when nothing is newer. Only then does it call apply with the
// download URL and digest as text.
Value apply_update(const RunningApp& app) {
  if (!is_https_url(update_manifest_url())) {
    throw ContentError(
        "The update channel's address is not a secure https:// address, so no update was "
        "downloaded. You can still download it manually.");
  }
  Value check = update_check(app);
  if (!check.at("ok").truthy()) {
    throw ContentError(
        "Couldn't reach the update channel right now. Check your connection and try again.");
  }
  if (!check.at("update_available").truthy()) {
    Value answer = Value::table();
    answer.set("ok", true);
    answer.set("up_to_date", true);
    answer.set("message",
               "You're already on the latest version (" + check.at("current").text() + ").");
    return answer;
  }
  // A key that is missing or not flag_set gives empty text.
  auto text_of = [&](std::string_view key) {
    const Value* v = check.find(key);
    return v && editor::flag_set(*v) ? v->text() : std::string();
  };
  Value record = apply(app, text_of("download_url"), text_of("sha256"));
  if (!record.at("ok").truthy()) {
    // Turns a failed apply into a user-facing error: the record's reason followed by a note that a
    // manual download still works.
    throw ContentError(record.at("reason").text() + ". You can still download it manually.");
  }
  if (record.find("will_restart") && record.at("will_restart").truthy()) {
    record.set("message",
               "Downloading the update\u2026 Kelvane will close and reopen in a moment.");
  }
  return record;
}

void end_process_after(std::chrono::milliseconds delay) {
  // The thread is detached, so the caller returns at once. After the delay, _Exit(0) ends the
  // process without running atexit handlers or static destructors.
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    std::_Exit(0);
  }).detach();
}

}  // namespace kelvane::update
