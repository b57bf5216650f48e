// Version history of the website's content: snapshots of what each save changed (a git commit of
// exactly those files, or a timestamped file backup where git is not usable), the list of earlier
// versions, and restoring content/ and data/ to one of them as a new version.
//
// Records are plain Values (tables in a fixed member order) that the server writes as JSON.
// Failures of git are reported inside the records, never raised; refusals the user reads are
// ContentError; file-system failures of a backup throw std::runtime_error.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "website/kelvane/content_error.h"

namespace kelvane::history {

// The tool's backups, relative to the project root.
inline constexpr std::string_view BACKUPS_DIR = "kelvane/.kelvane/backups";
inline constexpr std::string_view MANIFEST = "MANIFEST.txt";
inline constexpr std::string_view BACKEND_GIT = "git";
inline constexpr std::string_view BACKEND_FILE_BACKUP = "file-backup";
// How many versions the history lists unless told otherwise.
inline constexpr int HISTORY_LIMIT = 20;

// Where the history of one project lives, and how git is reached. Git runs as the program found
// on `search_path`, started directly (never through a shell) with "-C" and the repository
// directory (the project root's parent) first, GIT_TERMINAL_PROMPT=0 so it never waits for a
// password, and a time-out.
struct HistoryContext {
  std::filesystem::path root;  // the project root (holds data/site.toml)
  // The program search path on which "git" is looked up, in the form of PATH; unset means the
  // process's own PATH. An empty text finds no git at all.
  std::optional<std::string> search_path;
  // How long one git command may run before it is stopped and counted as failed.
  std::chrono::milliseconds git_timeout{std::chrono::seconds(60)};
  // The clock for backup stamps and manifest times (read as local time).
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

// Whether git is usable for this project, worked out afresh: a "git" program is found, starts,
// and "rev-parse --is-inside-work-tree" in the repository directory prints "true".
bool git_available(const HistoryContext& ctx);

// The resolved absolute path of the project-relative `rel` (links followed, "." and ".."
// collapsed; an absolute `rel` stands for itself) when it is content/ or data/ of the project or
// lies beneath one of them, compared by whole components; otherwise no path.
std::optional<std::filesystem::path> under_writable_roots(const HistoryContext& ctx,
                                                          std::string_view rel);

// Records the files of `changed` (project-relative paths) as a new version with `message` and
// returns the snapshot record: {committed false, reason} when nothing was recorded (a refused
// entry, an empty list, a failing git step, nothing changed), {committed true, backend "git",
// commit, message} for a commit, {committed true, backend "file-backup", backup, message, files}
// for a backup. Uses the file backup when git is not usable; never raises for git. Lock files that
// a stopped git left behind (the index's, HEAD's and the branch's, when they stay untouched for
// two seconds) are removed first.
Value git_snapshot(const HistoryContext& ctx, const std::vector<std::string>& changed,
                   std::string_view message);

// The file-backup path of git_snapshot alone: copies the existing files of `changed` into a new
// backup directory named by the local time stamp (YYYYMMDD-HHMMSS-ffffff) inside BACKUPS_DIR and
// writes its MANIFEST.txt. File-system failures throw; copies made before stay.
Value file_backup(const HistoryContext& ctx, const std::vector<std::string>& changed,
                  std::string_view message);

// Up to `limit` earlier versions, newest first, each {commit, date, subject, backend}: the git
// commits that touched content/ or data/ when git is usable (a failing log gives none), else the
// backups.
Value git_history(const HistoryContext& ctx, int limit = HISTORY_LIMIT);

// Writes the version `ref` of backend `backend` ("git" or "file-backup", both trimmed) back into
// content/ and data/ and records that as a new version; returns the restore result
// {restored, backend, ref, commit | files+snapshot, message}. A git restore makes both trees match
// the version exactly (files added since are removed), removing left-behind lock files first as a
// snapshot does; a backup restore copies back the files the backup holds. Refusals are
// ContentError with the user's sentence ("That version id is not valid.", "Unknown version
// type.", ...); file-system failures of a backup restore throw std::runtime_error.
Value restore_snapshot(const HistoryContext& ctx, std::string_view ref, std::string_view backend);

}  // namespace kelvane::history
