// The update itself: download and verify the release archive, unpack its app folder, write and
// start the helper that swaps the folders once this process has ended.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/https_client.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/zip_reader.h"
#include "website/kelvane/update.h"
#include "website/kelvane/update_internal.h"

namespace kelvane::update {

namespace {

// Runs the update once the route has decided on one. `apply` goes through the refusal checks
// first, then either describes a dry run or does the work. The work clears the staging folder
// beside the app folder, then `download_and_verify` streams the archive through a `PieceWriter`
// that writes and hashes it in `PIECE`-sized chunks. Next, `extract_app_folder` unpacks every
// member under names from `relative_member_name` and searches depth-first for the app folder.
// Last, a helper script is written and started detached. The staging folder is shared by all of
// these steps and is cleared only when the next `apply` begins, so a failed update leaves whatever
// it fetched or unpacked until then.
constexpr size_t PIECE = 1 << 20;

// Staging sits beside the app folder, not in the system's temporary directory, so it is on the
// same volume as the app. For example, /Apps/Tolvenor stages into /Apps/.kelvane-update.
stdfs::path staging_of(const stdfs::path& app) {
  return app.parent_path() / ".kelvane-update";
}

// Only ASCII A to Z are changed, which is enough to compare hexadecimal digests without regard to
// case; every other byte is kept as it is.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The plan's members are set after whatever the record already holds, in the plan's own order; the
// tests compare the JSON text, so this order matters.
void append_plan(Value& record, const Value& plan_record) {
  for (const auto& [key, value] : plan_record.as_table()) record.set(key, value);
}

// A refusal has the members "ok" and "reason", followed by the plan's members.
Value refused(const std::string& reason, const Value& plan_record) {
  Value r = Value::table();
  r.set("ok", false);
  r.set("reason", reason);
  append_plan(r, plan_record);
  return r;
}

// Writes the body to the file in pieces of 1 MiB, each hashed as it is written. The file is
// created at the first piece, so an answer that never began leaves none.
class PieceWriter {
 public:
  // Reserving a whole piece up front means appending to the buffer never reallocates.
  explicit PieceWriter(const stdfs::path& dest) : dest_(dest) { buffer_.reserve(PIECE); }

  // Fills the buffer up to one piece and flushes each full piece. For example, 2.5 MiB arriving in
  // one call flushes two pieces and leaves 0.5 MiB buffered. A false result comes back as the
  // `on_data` callback's own result.
  bool add(std::string_view data) {
    while (!data.empty()) {
      size_t take = std::min(PIECE - buffer_.size(), data.size());
      buffer_.append(data.substr(0, take));
      data.remove_prefix(take);
      if (buffer_.size() == PIECE && !flush()) return false;
    }
    return true;
  }

  // Writes what is left, creating the file if no piece came; false when writing failed.
  bool finish() {
    // Flushing first and then opening means a body with no bytes still creates an empty file, and
    // `finish` then has a file to close.
    if (!flush()) return false;
    if (!open()) return false;
    out_.close();
    return !out_.fail();
  }

  bool created() const { return created_; }
  const std::string& write_error() const { return error_; }
  std::string hex_digest() { return hash_.hex_digest(); }

 private:
  // `created_` is set even when opening fails, so `created()` still tells the caller that a file
  // may exist and must be removed.
  bool open() {
    if (created_) return true;
    out_.open(dest_, std::ios::binary | std::ios::trunc);
    created_ = true;
    if (!out_) error_ = "cannot write " + path_to_utf8(dest_);
    return static_cast<bool>(out_);
  }

  // The hash is updated only after the write succeeds, so the digest covers exactly the bytes that
  // are in the file.
  bool flush() {
    if (buffer_.empty()) return true;
    if (!open()) return false;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) {
      error_ = "cannot write " + path_to_utf8(dest_);
      return false;
    }
    hash_.update(buffer_);
    buffer_.clear();
    return true;
  }

  stdfs::path dest_;
  std::ofstream out_;
  std::string buffer_;
  Sha256 hash_;
  bool created_ = false;
  std::string error_;
};

void remove_quietly(const stdfs::path& file) {
  std::error_code ec;
  stdfs::remove(file, ec);
}

// Adds the executable bits that the archive recorded for a file, for each class of user that
// may already read it, to the permissions the system gave the new file.
void keep_executable_bits(const stdfs::path& file, uint32_t recorded_mode) {
  // Only the execute bits of the recorded mode count. A mode of 0 (as an archive may record for a
  // DOS-made entry) adds nothing.
  uint32_t wanted = recorded_mode & 0111;
  if (wanted == 0) return;
  std::error_code ec;
  // If the file's status cannot be read, the bits are quietly left alone; only a failure to set
  // them throws.
  auto current = static_cast<uint32_t>(stdfs::status(file, ec).permissions());
  if (ec) return;
  // Shifting the read bits right by two lines each class's read bit up with its execute bit. For
  // example, a current mode of 0644 gives 0111; with a recorded 0755 that adds 0111, so the file
  // becomes 0755. A recorded 0700 adds only 0100.
  uint32_t add = wanted & ((current & 0444) >> 2);
  if (add == 0) return;
  // `perm_options::add` keeps the bits the file already has and only turns the new ones on.
  stdfs::permissions(file, static_cast<stdfs::perms>(add), stdfs::perm_options::add, ec);
  if (ec) {
    throw std::runtime_error("cannot set permissions of " + path_to_utf8(file) + ": " +
                             ec.message());
  }
}

// Only existence is checked: the entry could be a folder or a file without execute bits. The
// helper's rollback deals with a release that turns out to be unusable.
bool holds_executable(const stdfs::path& folder) {
  std::error_code ec;
  std::string name(APP_FOLDER_NAME);
  return stdfs::exists(folder / path_from_utf8(name), ec) ||
         stdfs::exists(folder / path_from_utf8(name + ".exe"), ec);
}

// Depth-first from `dir`: the directory's own "Tolvenor" entry first, then each subdirectory in
// the order the file system lists them, never through a symbolic link.
bool find_app_folder(const stdfs::path& dir, stdfs::path& found) {
  std::error_code ec;
  stdfs::path candidate = dir / path_from_utf8(std::string(APP_FOLDER_NAME));
  // The candidate at this level is checked before any subfolder, so a shallower app folder wins
  // over a deeper one.
  if (stdfs::is_directory(stdfs::status(candidate, ec)) && holds_executable(candidate)) {
    found = candidate;
    return true;
  }
  std::vector<stdfs::path> subdirs;
  // A listing error quietly ends the listing. Subfolders are collected before recursing, so no
  // iterator stays open during the descent.
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // `is_directory` follows links, so the separate `is_symlink` check is what keeps the search
    // from walking through a link.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) subdirs.push_back(it->path());
  }
  for (const auto& sub : subdirs) {
    if (find_app_folder(sub, found)) return true;
  }
  return false;
}

}  // namespace

stdfs::path staging_root(const RunningApp& app) { return staging_of(app_dir(app)); }

// A folder that is missing, or cannot be fully removed, is not an error; `apply` calls this before
// every real update.
void rmtree(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}

stdfs::path download_and_verify(const std::string& url, const std::string& expected,
                                const stdfs::path& dest, std::chrono::milliseconds timeout) {
  // The scheme is checked before anything touches the disk. The request's `https_only` also holds
  // the same rule for every redirect.
  if (!is_https_url(url)) {
    throw std::runtime_error("download refused: " + url + " is not an https:// address");
  }
  std::error_code ec;
  // A `dest` with no parent part skips creating folders; `ec` then stays clear.
  if (dest.has_parent_path()) stdfs::create_directories(dest.parent_path(), ec);
  if (ec) {
    throw std::runtime_error("cannot create " + path_to_utf8(dest.parent_path()) + ": " +
                             ec.message());
  }
  // Constructing the writer creates no file yet; the file first appears when a piece is flushed or
  // when `finish` runs.
  PieceWriter writer(dest);
  HttpsRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(UA)}, {"Cache-Control", "no-cache"}};
  request.follow_redirects = true;
  request.https_only = true;
  request.connect_timeout = timeout;
  request.read_timeout = timeout;
  request.on_data = [&](std::string_view piece) { return writer.add(piece); };
  HttpsResponse response = https_request(request);

  std::string failure;
  // The writer's error is checked first, so the text names the local write failure and not
  // whatever failure the stopped transfer reports.
  if (!writer.write_error().empty()) {
    failure = writer.write_error();
  } else if (!response.ok()) {
    failure = std::string("download failed: ") + https_failure_text(response.failure) + ": " +
              response.error;
  } else if (response.status < 200 || response.status >= 300) {
    failure = "download failed: HTTP status " + std::to_string(response.status);
  } else if (!writer.finish()) {
    failure = writer.write_error();
  }
  if (!failure.empty()) {
    // A partial archive is of no use to anyone; the staging directory stays.
    if (writer.created()) remove_quietly(dest);
    throw std::runtime_error(failure);
  }
  std::string actual = writer.hex_digest();
  // The computed digest is compared against `expected` in lower case, but the message shows
  // `expected` as it was given.
  if (actual != lower_ascii(expected)) {
    remove_quietly(dest);
    throw std::runtime_error("download integrity check failed (sha256 " + actual + " != " +
                             expected + ")");
  }
  return dest;
}

std::string relative_member_name(std::string_view name, bool windows) {
  auto is_sep = [&](char c) { return c == '/' || (windows && c == '\\'); };
  std::string_view rest = name;
  if (windows) {
    // Any second character ':' counts as a drive prefix. For example, "C:..\..\x" loses "C:" here,
    // then both ".." components are dropped below, leaving "x".
    if (rest.size() >= 2 && rest[1] == ':') {
      rest.remove_prefix(2);  // a drive letter
    } else if (rest.size() >= 3 && is_sep(rest[0]) && is_sep(rest[1]) && !is_sep(rest[2])) {
      // A UNC prefix: "//host/share".
      size_t i = 2;
      // Skips the host and share of a UNC prefix. For "\\host\share\x", i moves past "host" and
      // its separator to 7, then to 12 at the end of "share", so the rest is "\x".
      for (int part = 0; part < 2 && i <= rest.size(); ++part) {
        while (i < rest.size() && !is_sep(rest[i])) ++i;
        if (part == 0 && i < rest.size()) ++i;
      }
      rest.remove_prefix(std::min(i, rest.size()));
    }
  }
  std::string out;
  size_t i = 0;
  // Using `<=` visits the component after the last separator. An empty name still makes one empty
  // pass and so yields "".
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    std::string part(rest.substr(i, j - i));
    i = j + 1;
    // No file system takes NUL in a name, and a path would end there: "..\0x" would name "..".
    std::replace(part.begin(), part.end(), '\0', '_');
    // ".." is dropped rather than popping the previous component, so "a/../../b" becomes "a/b" and
    // no name can climb above the unpack directory.
    if (part.empty() || part == "." || part == "..") continue;
    if (windows) {
      for (char& c : part) {
        if (c == ':' || c == '<' || c == '>' || c == '|' || c == '"' || c == '?' || c == '*') {
          c = '_';
        }
      }
      while (!part.empty() && part.back() == '.') part.pop_back();
      if (part.empty()) continue;
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

stdfs::path extract_app_folder(const stdfs::path& archive, const stdfs::path& dest) {
#ifdef _WIN32
  // The rules follow the system this was built for, not `RunningApp::platform`.
  constexpr bool windows = true;
#else
  constexpr bool windows = false;
#endif
  std::error_code ec;
  // The unpack directory is created even for an archive with no members, so the search below
  // always has a directory to list.
  stdfs::create_directories(dest, ec);
  if (ec) throw std::runtime_error("cannot create " + path_to_utf8(dest) + ": " + ec.message());
  ZipReader zip(archive);
  const auto& members = zip.members();
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    std::string rel = relative_member_name(m.name, windows);
    if (rel.empty()) continue;  // names nothing below the unpack directory
    stdfs::path target = dest / path_from_utf8(rel);
    // A directory member's recorded mode is not applied; the folder gets the system's default
    // permissions.
    if (m.directory) {
      stdfs::create_directories(target, ec);
      if (ec) {
        throw std::runtime_error("cannot create " + path_to_utf8(target) + ": " + ec.message());
      }
      continue;
    }
    // Archives may list a file without listing its folders, so the parent folders are made here.
    stdfs::create_directories(target.parent_path(), ec);
    if (ec) {
      throw std::runtime_error("cannot create " + path_to_utf8(target.parent_path()) + ": " +
                               ec.message());
    }
    // A symbolic link member becomes a regular file holding its target's text, like any file.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path_to_utf8(target));
    zip.read(i, [&](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    out.close();
    // Write errors inside the read callback are not checked piece by piece; the stream's fail
    // state after closing catches them.
    if (out.fail()) throw std::runtime_error("cannot write " + path_to_utf8(target));
    if (!m.symlink) keep_executable_bits(target, m.unix_mode);
  }
  stdfs::path found;
  // The search runs only after every member has been unpacked, so the member order in the archive
  // does not matter.
  if (!find_app_folder(dest, found)) {
    throw std::runtime_error("no Tolvenor/ app folder found inside the update zip");
  }
  return found;
}

Value apply(const RunningApp& app, const std::string& url, const std::string& sha256,
            bool dry_run) {
  Value plan_record = plan(app);
  // When `can_self_update` is false, the reason depends on `frozen`: a source run and an
  // unsupported packaged platform get different texts.
  if (!plan_record.at("can_self_update").truthy()) {
    return refused(app.frozen ? "self-update isn't supported on this platform (" +
                                    app.os_identifier + ")"
                              : "self-update is only available in the installed app",
                   plan_record);
  }
  // The checks run in a fixed order (URL, then digest, then scheme), and no check touches the
  // network or the disk.
  if (url.empty()) return refused("no download URL in the update manifest", plan_record);
  if (sha256.empty()) return refused("no SHA-256 checksum in the update manifest", plan_record);
  if (!is_https_url(url)) {
    return refused("the download address in the update manifest is not a secure https:// address",
                   plan_record);
  }
  stdfs::path app_folder = app_dir(app);
  stdfs::path exe = app_exe(app);
  // A relative executable path is thrown as a failure, not returned as a refusal.
  if (!exe.is_absolute()) throw std::runtime_error("cannot find the running executable");
  stdfs::path staging = staging_of(app_folder);
  // A dry run returns before staging is cleared or anything is fetched.
  if (dry_run) {
    Value r = Value::table();
    r.set("ok", true);
    r.set("dry_run", true);
    r.set("would_download", url);
    r.set("would_replace", path_to_utf8(app_folder));
    r.set("staging", path_to_utf8(staging));
    append_plan(r, plan_record);
    return r;
  }
  // Clears leftovers from an earlier attempt, including whatever a failed unpack left behind.
  rmtree(staging);
  stdfs::path archive = download_and_verify(url, sha256, staging / "release.zip");
  stdfs::path new_dir = extract_app_folder(archive, staging / "unpacked");
  // `can_self_update` has already limited the platform to "windows" or "mac", so anything other
  // than "windows" takes the mac helper.
  bool windows = app.platform == "windows";
  stdfs::path helper = windows ? write_windows_helper(new_dir, app_folder, exe, app.pid)
                               : write_mac_helper(new_dir, app_folder, exe, app.pid);
  if (windows) {
    spawn_detached({"cmd", "/c", path_to_utf8(helper)}, true);
  } else {
    // The script is run through bash explicitly, even though it was written with mode 0755.
    spawn_detached({"/bin/bash", path_to_utf8(helper)}, false);
  }
  // The record is built only after the helper has started. The helper then waits for `app.pid` to
  // end, so the caller must end this process.
  Value r = Value::table();
  r.set("ok", true);
  r.set("will_restart", true);
  r.set("replaced", path_to_utf8(app_folder));
  r.set("helper", path_to_utf8(helper));
  append_plan(r, plan_record);
  return r;
}

}  // namespace kelvane::update
