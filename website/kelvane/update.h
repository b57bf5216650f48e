// Self-update of the packaged app: what the running app is (the plan), the update check against
// the update channel's manifest, and the update itself: download and verify the release archive,
// unpack its app folder next to ours, and hand the swap to a detached helper script that waits
// for this process to end, swaps the folders (rolling back when the new one is unusable) and
// starts the new version.
//
// The manifest and the archive are fetched over https:// only, on the first request and on every
// redirect, with the certificate verified: the manifest names the digest that vouches for the
// archive, so a manifest any network could rewrite would let it choose the code we run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace kelvane::update {

namespace stdfs = std::filesystem;

// The name of the app folder and the base name of its executable.
inline constexpr std::string_view APP_FOLDER_NAME = "Tolvenor";
// The base of the User-Agent text.
inline constexpr std::string_view UA = "KelvaneUpdater";

// What the update needs to know of the running app, fixed at start. The server makes it once
// (running_app); tests make their own.
struct RunningApp {
  bool frozen = false;        // a packaged run
  std::string platform;       // the platform key: "windows", "mac" or ""
  std::string os_identifier;  // the system's short name for refusals: "linux", "darwin", "win32"
  stdfs::path exe;            // the running executable, absolute, links resolved
  long pid = 0;               // this process's id
};

// The platform key of the running system: "windows" on Windows, "mac" on macOS, empty text on
// any other system. For tests only, the environment variable KELVANE_PLATFORM set to "mac" or
// "windows" stands in for it (any other value is ignored).
std::string current_platform();

// The running app as it is: `frozen` as the start-up decided it, the executable from `exe`
// (made absolute with links resolved), the platform key, the system's name and this process id.
RunningApp running_app(bool frozen, const stdfs::path& exe);

bool is_frozen(const RunningApp& app);
// The running executable's path, and the folder that holds it (the app folder in a packaged run).
stdfs::path app_exe(const RunningApp& app);
stdfs::path app_dir(const RunningApp& app);

// The plan record: "frozen", "platform", "app_dir" and "exe" (null unless frozen), and
// "can_self_update" (frozen on "windows" or "mac"). No side effects.
Value plan(const RunningApp& app);

// ---- The update check ----

// The check record for a manifest that was fetched and parsed: "current", "update_available",
// "ok" (true), "latest", "notes", "download_url", "sha256", "can_self_update". Throws
// std::runtime_error when the manifest is not a JSON object, or when an entry is a plain URL and
// the manifest's "sha256" member is neither empty nor an object.
Value check_from_manifest(const Value& manifest, const RunningApp& app);

// The whole check: fetches the manifest (update_manifest_url(), https only, 8 s to connect and per
// read, redirects followed) and reads it. A channel that cannot be reached, a slow one, a status
// other than 2xx, a body that is not UTF-8 JSON, or an address that is not https:// give
// {"current", "update_available": false, "ok": false}. Throws as check_from_manifest does.
Value update_check(const RunningApp& app);

// ---- The update ----

// The update record (refused, dry run or started), followed by the plan's members. Refusals are
// returned ("ok" false with the "reason"); a failure once the checks have passed (download,
// digest, unpacking, writing or starting the helper) is thrown as std::runtime_error. A started
// update has launched the helper, which waits for `app.pid` to end.
Value apply(const RunningApp& app, const std::string& url, const std::string& sha256,
            bool dry_run = false);

// Downloads `url` (https only, redirects followed, `timeout` to connect and for each read) into
// `dest`, creating its folder, hashing the body in pieces of 1 MiB as they are written. Throws
// std::runtime_error when the download fails (the partial file is removed) or when the digest is
// not `expected` (compared without regard to case; the file is removed): "download integrity
// check failed (sha256 <computed> != <expected>)".
stdfs::path download_and_verify(const std::string& url, const std::string& expected,
                                const stdfs::path& dest,
                                std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A member name of a ZIP archive made relative: "\" is a separator too and a drive prefix is
// dropped on Windows; empty, "." and ".." components are dropped everywhere; on Windows the
// characters :<>|"?* become "_" and trailing dots of each component go. Components are joined
// with "/". A NUL becomes "_" everywhere. An empty result names the unpack directory itself.
std::string relative_member_name(std::string_view name, bool windows);

// Unpacks every member of `archive` below `dest` (names made relative as above, so nothing lands
// outside it; members are made as regular files and folders only, never as links; the executable
// bits the archive records for a file are kept), then returns the first folder named "Tolvenor"
// that directly holds "Tolvenor" or "Tolvenor.exe", searched depth-first from `dest`. Throws
// std::runtime_error for an unreadable archive and "no Tolvenor/ app folder found inside the
// update zip" when there is no such folder.
stdfs::path extract_app_folder(const stdfs::path& archive, const stdfs::path& dest);

// The staging directory: the app folder's parent + ".kelvane-update", on the app's own volume.
stdfs::path staging_root(const RunningApp& app);

// The helper scripts, written into the system's temporary directory under a new unique name
// ("kelvane-update-*.bat" with CR LF line ends; "kelvane-update-*.sh" with LF and mode 0755).
// Return the script's path; throw std::runtime_error when it cannot be written.
stdfs::path write_windows_helper(const stdfs::path& new_dir, const stdfs::path& app,
                                 const stdfs::path& exe, long pid);
stdfs::path write_mac_helper(const stdfs::path& new_dir, const stdfs::path& app,
                             const stdfs::path& exe, long pid);

// Starts the command detached (a new session; no descriptors but the standard ones; output to
// the null device) and does not wait. Throws std::runtime_error when it cannot be started.
void spawn_detached(const std::vector<std::string>& argv, bool windows);

// Removes the directory with everything in it, ignoring every failure.
void rmtree(const stdfs::path& dir);

// ---- The apply-update route ----

// The route's answer record. Throws ContentError for a check that could not reach the channel
// and for a refusal; answers "up_to_date" when there is nothing newer; a started update's record
// gets its "message". The caller ends the process 1.2 seconds after answering a record whose
// "will_restart" is true.
Value apply_update(const RunningApp& app);

// Ends the process with status 0 after `delay`, from a timer thread of its own, without any
// clean-up.
void end_process_after(std::chrono::milliseconds delay);

}  // namespace kelvane::update
