#include "website/kelvane/history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kelvane::history {

namespace stdfs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

#ifdef _WIN32
constexpr char SEARCH_PATH_SEP = ';';
constexpr const char* GIT_PROGRAM = "git.exe";
#else
constexpr char SEARCH_PATH_SEP = ':';
constexpr const char* GIT_PROGRAM = "git";
#endif

// ---- Text from git ----

// Git prints names and subjects in whatever encoding they were written; anything that is not
// UTF-8 becomes U+FFFD so the records stay valid JSON text.
std::string as_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) append_utf8(out, next_code_point(bytes, i));
  return out;
}

std::string trimmed(std::string_view s) { return as_text(trim(s)); }

// The NUL-terminated names of a "-z" listing, empty ones left out.
std::set<std::string> z_names(std::string_view out) {
  std::set<std::string> names;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    if (end > start) names.emplace(out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// ---- Finding and running git ----

std::optional<stdfs::path> find_git(const HistoryContext& ctx) {
  std::string dirs;
  if (ctx.search_path) {
    dirs = *ctx.search_path;
  } else if (const char* env = std::getenv("PATH")) {
    dirs = env;
  }
  size_t start = 0;
  while (start < dirs.size()) {
    size_t end = dirs.find(SEARCH_PATH_SEP, start);
    if (end == std::string::npos) end = dirs.size();
    std::string_view dir = std::string_view(dirs).substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    stdfs::path candidate = path_from_utf8(dir) / GIT_PROGRAM;
    std::error_code ec;
    if (stdfs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// One project's view of git: the program and the repository directory it runs in.
struct Git {
  const HistoryContext& ctx;
  stdfs::path program;
  stdfs::path repo;

  // Runs git with "-C" and the repository directory first, then `args`.
  ProcessResult run(std::vector<std::string> args) const {
    std::vector<std::string> argv = {path_to_utf8(program), "-C", path_to_utf8(repo)};
    argv.insert(argv.end(), std::make_move_iterator(args.begin()),
                std::make_move_iterator(args.end()));
    ProcessOptions options;
    // Never wait for a password, and read every path we pass as a path, never as a pattern.
    options.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_LITERAL_PATHSPECS", "1"}};
    options.timeout = ctx.git_timeout;
    return run_process(argv, options);
  }

  // Why a git step failed, in git's own words where it gave any.
  std::string failure(const ProcessResult& r) const {
    if (!r.started) return as_text(r.error);
    if (r.timed_out) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.git_timeout).count();
      return "git did not finish within " + std::to_string(secs) + " seconds";
    }
    return trimmed(r.err);
  }
};

stdfs::path project_root(const HistoryContext& ctx) { return resolve_path(ctx.root); }

// How long a lock file must stay untouched before it counts as left behind.
constexpr std::chrono::milliseconds LOCK_GRACE{2000};

// A git stopped in the middle of a command (the tool or the whole machine killed during a save)
// leaves its lock files behind: the index lock, and while it moves the branch, the locks of HEAD
// and of the branch's ref. Every later command that takes one of them then fails at once, so one
// crash would stop all snapshots and restores until someone removes the file by hand. What a lock
// guards is untouched by such a stop (the lock holds the unfinished new copy), so removing it
// loses nothing. The tool runs its git commands one at a time, so a lock that is there before
// ours start and neither goes away nor changes for LOCK_GRACE belongs to no git at work.
void clear_abandoned_locks(const Git& git) {
  ProcessResult r = git.run({"rev-parse", "--git-path", "index.lock", "--git-path", "HEAD.lock",
                             "--git-common-dir", "--symbolic-full-name", "HEAD"});
  if (!r.ok()) return;
  std::vector<std::string_view> lines = split_lf(trim(r.out));
  if (lines.size() != 4) return;
  auto in_repo = [&git](std::string_view text) {
    stdfs::path p = path_from_utf8(text);
    return p.is_relative() ? git.repo / p : p;
  };
  std::vector<stdfs::path> candidates = {in_repo(lines[0]), in_repo(lines[1])};
  if (lines[3].substr(0, 5) == "refs/") {
    candidates.push_back(in_repo(lines[2]) / path_from_utf8(std::string(lines[3]) + ".lock"));
  }

  std::vector<std::pair<stdfs::path, stdfs::file_time_type>> found;
  for (const stdfs::path& lock : candidates) {
    std::error_code ec;
    stdfs::file_time_type t = stdfs::last_write_time(lock, ec);
    if (!ec) found.emplace_back(lock, t);
  }
  if (found.empty()) return;  // the usual case
  auto deadline = std::chrono::steady_clock::now() + LOCK_GRACE;
  while (!found.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::erase_if(found, [](const auto& lock) {
      std::error_code ec;
      stdfs::file_time_type now = stdfs::last_write_time(lock.first, ec);
      return ec || now != lock.second;  // its git finished, or is still writing
    });
  }
  for (const auto& lock : found) {
    std::error_code ec;
    stdfs::remove(lock.first, ec);
  }
}

std::optional<Git> usable_git(const HistoryContext& ctx) {
  std::optional<stdfs::path> program = find_git(ctx);
  if (!program) return std::nullopt;
  Git git{ctx, *program, project_root(ctx).parent_path()};
  ProcessResult r = git.run({"rev-parse", "--is-inside-work-tree"});
  if (!r.ok() || trim(r.out) != "true") return std::nullopt;
  return git;
}

// ---- Paths ----

// Whether `path` is `dir` or lies beneath it, compared by whole components.
bool within(const stdfs::path& path, const stdfs::path& dir) {
  auto p = path.begin();
  for (const stdfs::path& part : dir) {
    if (part.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// The resolved path and its place inside a backup: the writable root's name and the rest below it.
struct Checked {
  stdfs::path resolved;
  stdfs::path in_backup;
};

std::optional<Checked> check_entry(const stdfs::path& root, std::string_view rel) {
  stdfs::path resolved = resolve_path(root / path_from_utf8(rel));
  for (const char* name : {"content", "data"}) {
    stdfs::path dir = resolve_path(root / name);
    if (within(resolved, dir)) {
      return Checked{resolved, stdfs::path(name) / resolved.lexically_relative(dir)};
    }
  }
  return std::nullopt;
}

// ---- Backups ----

struct LocalTime {
  std::tm tm{};
  long micros = 0;
};

LocalTime local_time(Clock::time_point t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  LocalTime out;
  out.micros = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count());
  std::time_t tt = static_cast<std::time_t>(secs.count());
#ifdef _WIN32
  localtime_s(&out.tm, &tt);
#else
  localtime_r(&tt, &out.tm);
#endif
  return out;
}

std::string backup_stamp(Clock::time_point t) {
  LocalTime lt = local_time(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d-%06ld", lt.tm.tm_year + 1900,
                lt.tm.tm_mon + 1, lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec,
                lt.micros);
  return buf;
}

std::string iso_time(Clock::time_point t) {
  LocalTime lt = local_time(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.tm.tm_year + 1900,
                lt.tm.tm_mon + 1, lt.tm.tm_mday, lt.tm.tm_hour, lt.tm.tm_min, lt.tm.tm_sec);
  std::string out = buf;
  if (lt.micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06ld", lt.micros);
    out += buf;
  }
  return out;
}

Value refusal(std::string reason) {
  Value record = Value::table();
  record.set("committed", false);
  record.set("reason", std::move(reason));
  return record;
}

Value string_list(const std::vector<std::string>& items) {
  Value list = Value::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// Matches ^\d{8}-\d{6}-\d{6}$ where \d is a decimal digit of any script.
bool is_backup_stamp(std::string_view ref) {
  static constexpr int groups[] = {8, 6, 6};
  size_t i = 0;
  for (int g = 0; g < 3; ++g) {
    if (g > 0) {
      if (i >= ref.size() || ref[i] != '-') return false;
      ++i;
    }
    for (int k = 0; k < groups[g]; ++k) {
      if (i >= ref.size() || !is_decimal_digit(next_code_point(ref, i))) return false;
    }
  }
  return i == ref.size();
}

// Matches ^[0-9a-f]{7,40}$.
bool is_git_ref(std::string_view ref) {
  if (ref.size() < 7 || ref.size() > 40) return false;
  return std::all_of(ref.begin(), ref.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ---- Git paths ----

Value git_commit(const Git& git, const stdfs::path& root, const std::vector<std::string>& changed,
                 std::string_view message) {
  std::vector<std::string> paths;
  for (const std::string& entry : changed) {
    std::optional<Checked> checked = check_entry(root, entry);
    if (!checked) return refusal("refusing to commit " + entry);
    paths.push_back(path_to_utf8(checked->resolved));
  }
  if (changed.empty()) return refusal("no files changed");

  auto with_paths = [&paths](std::vector<std::string> args) {
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  };
  clear_abandoned_locks(git);
  ProcessResult r = git.run(with_paths({"add"}));
  if (!r.ok()) return refusal(git.failure(r));
  r = git.run(with_paths({"diff", "--cached", "--quiet"}));
  if (r.ok()) return refusal("no changes to commit");
  r = git.run(with_paths({"commit", "--only", "-m", std::string(message)}));
  if (!r.ok()) return refusal(git.failure(r));
  r = git.run({"rev-parse", "--short", "HEAD"});

  Value record = Value::table();
  record.set("committed", true);
  record.set("backend", BACKEND_GIT);
  record.set("commit", trimmed(r.out));
  record.set("message", message);
  return record;
}

Value git_log(const Git& git, const stdfs::path& root, int limit) {
  ProcessResult r = git.run({"log", "-n" + std::to_string(limit), "--pretty=format:%h%x1f%ci%x1f%s",
                             "--", path_to_utf8(root / "content"), path_to_utf8(root / "data")});
  Value list = Value::array();
  std::string out = as_text(r.out);
  for (std::string_view line : split_lf(out)) {
    size_t first = line.find('\x1f');
    if (first == std::string_view::npos) continue;
    size_t second = line.find('\x1f', first + 1);
    Value entry = Value::table();
    entry.set("commit", line.substr(0, first));
    if (second == std::string_view::npos) {
      entry.set("date", line.substr(first + 1));
      entry.set("subject", "");
    } else {
      entry.set("date", line.substr(first + 1, second - first - 1));
      entry.set("subject", line.substr(second + 1));
    }
    entry.set("backend", BACKEND_GIT);
    list.push_back(std::move(entry));
  }
  return list;
}

Value backup_log(const stdfs::path& root, int limit) {
  Value list = Value::array();
  stdfs::path dir = root / path_from_utf8(BACKUPS_DIR);
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return list;
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    if (entry.is_directory(ec)) names.push_back(path_to_utf8(entry.path().filename()));
  }
  std::sort(names.rbegin(), names.rend());
  for (const std::string& name : names) {
    if (static_cast<int>(list.size()) >= limit) break;
    stdfs::path manifest = dir / path_from_utf8(name) / path_from_utf8(MANIFEST);
    std::string subject;
    if (stdfs::is_regular_file(manifest, ec)) {
      std::string text = read_text_file(manifest);
      subject = as_text(text.substr(0, text.find('\n')));
    }
    Value entry = Value::table();
    entry.set("commit", name);
    entry.set("date", name);
    entry.set("subject", subject);
    entry.set("backend", BACKEND_FILE_BACKUP);
    list.push_back(std::move(entry));
  }
  return list;
}

[[noreturn]] void refuse(const std::string& message) { throw ContentError(message); }

Value git_restore(const Git& git, std::string_view ref) {
  // The two trees named relative to the repository directory, whatever the project folder is
  // called.
  std::string name = path_to_utf8(project_root(git.ctx).filename());
  std::vector<std::string> specs = {name + "/content", name + "/data"};
  auto with_specs = [&specs](std::vector<std::string> args) {
    args.push_back("--");
    args.insert(args.end(), specs.begin(), specs.end());
    return args;
  };
  std::string ref_text(ref);

  std::set<std::string> at_version =
      z_names(git.run(with_specs({"ls-tree", "-r", "--name-only", "-z", ref_text})).out);
  if (at_version.empty()) refuse("That version has no saved content to restore.");
  std::set<std::string> tracked = z_names(git.run(with_specs({"ls-files", "-z"})).out);

  clear_abandoned_locks(git);
  ProcessResult r = git.run(with_specs({"checkout", ref_text}));
  if (!r.ok()) refuse("Could not restore that version: " + git.failure(r));
  std::vector<std::string> added;
  std::set_difference(tracked.begin(), tracked.end(), at_version.begin(), at_version.end(),
                      std::back_inserter(added));
  if (!added.empty()) {
    std::vector<std::string> args = {"rm", "--quiet", "--"};
    args.insert(args.end(), added.begin(), added.end());
    r = git.run(std::move(args));
    if (!r.ok()) refuse("Could not restore that version: " + git.failure(r));
  }

  Value record = Value::table();
  record.set("restored", false);
  record.set("backend", BACKEND_GIT);
  record.set("ref", ref);
  if (git.run(with_specs({"diff", "--cached", "--quiet"})).ok()) {
    record.set("message", "Your website is already at that version \u2014 nothing changed.");
    return record;
  }
  r = git.run(with_specs({"commit", "--only", "-m", "Restore content to " + ref_text}));
  if (!r.ok()) refuse("Could not record the restore: " + git.failure(r));
  r = git.run({"rev-parse", "--short", "HEAD"});
  record.set("restored", true);
  record.set("commit", trimmed(r.out));
  record.set("message", "Restored your website to the " + ref_text + " version.");
  return record;
}

Value backup_restore(const HistoryContext& ctx, std::string_view stamp) {
  stdfs::path root = project_root(ctx);
  stdfs::path backups = resolve_path(root / path_from_utf8(BACKUPS_DIR));
  stdfs::path dir = resolve_path(backups / path_from_utf8(stamp));
  if (!within(dir, backups)) refuse("That version id is not valid.");
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) refuse("That saved version could not be found.");

  // Every regular file below the backup, ordered by path component by component.
  std::vector<std::vector<std::string>> found;
  for (auto it = stdfs::recursive_directory_iterator(dir);
       it != stdfs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    if (it->path().filename() == path_from_utf8(MANIFEST)) continue;
    std::vector<std::string> parts;
    for (const stdfs::path& part : it->path().lexically_relative(dir)) {
      parts.push_back(path_to_utf8(part));
    }
    found.push_back(std::move(parts));
  }
  std::sort(found.begin(), found.end());

  std::vector<std::string> restored;
  for (const std::vector<std::string>& parts : found) {
    std::string rel = join(parts, "/");
    std::optional<Checked> checked = check_entry(root, rel);
    if (!checked) continue;
    copy_file_keep(dir / path_from_utf8(rel), checked->resolved);
    restored.push_back(std::move(rel));
  }
  if (restored.empty()) refuse("That saved version had no files to restore.");

  std::string stamp_text(stamp);
  Value snapshot = file_backup(ctx, restored, "Restore content to " + stamp_text);
  Value record = Value::table();
  record.set("restored", true);
  record.set("backend", BACKEND_FILE_BACKUP);
  record.set("ref", stamp);
  record.set("files", string_list(restored));
  record.set("snapshot", std::move(snapshot));
  record.set("message", "Restored " + std::to_string(restored.size()) + " file(s) from the " +
                            stamp_text + " version.");
  return record;
}

}  // namespace

bool git_available(const HistoryContext& ctx) { return usable_git(ctx).has_value(); }

std::optional<stdfs::path> under_writable_roots(const HistoryContext& ctx, std::string_view rel) {
  std::optional<Checked> checked = check_entry(project_root(ctx), rel);
  if (!checked) return std::nullopt;
  return checked->resolved;
}

Value git_snapshot(const HistoryContext& ctx, const std::vector<std::string>& changed,
                   std::string_view message) {
  std::optional<Git> git = usable_git(ctx);
  if (!git) return file_backup(ctx, changed, message);
  return git_commit(*git, project_root(ctx), changed, message);
}

Value file_backup(const HistoryContext& ctx, const std::vector<std::string>& changed,
                  std::string_view message) {
  stdfs::path root = project_root(ctx);
  std::vector<std::pair<std::string, Checked>> copies;
  for (const std::string& entry : changed) {
    std::optional<Checked> checked = check_entry(root, entry);
    if (!checked) return refusal("refusing to back up " + entry);
    // Only files are copied: a removed file, or a directory entry such as "content", is named
    // in the manifest alone.
    std::error_code ec;
    if (stdfs::is_regular_file(checked->resolved, ec))
      copies.emplace_back(entry, std::move(*checked));
  }
  if (changed.empty()) return refusal("no files changed");

  // A stamp already taken (two backups within one microsecond) moves on to the next free
  // microsecond, so that one backup never mixes into another.
  stdfs::path backups = root / path_from_utf8(BACKUPS_DIR);
  stdfs::create_directories(backups);
  Clock::time_point start = ctx.now();
  std::string stamp;
  stdfs::path dir;
  for (;;) {
    stamp = backup_stamp(start);
    dir = backups / stamp;
    if (stdfs::create_directory(dir)) break;
    start += std::chrono::microseconds(1);
  }

  std::vector<std::string> files;
  for (const auto& [entry, checked] : copies) {
    copy_file_keep(checked.resolved, dir / checked.in_backup);
    files.push_back(entry);
  }
  std::string manifest = std::string(message) + "\n" + iso_time(ctx.now()) + "\n";
  for (const std::string& entry : changed) manifest += entry + "\n";
  write_file(dir / path_from_utf8(MANIFEST), manifest);

  Value record = Value::table();
  record.set("committed", true);
  record.set("backend", BACKEND_FILE_BACKUP);
  record.set("backup", stamp);
  record.set("message", message);
  record.set("files", string_list(files));
  return record;
}

Value git_history(const HistoryContext& ctx, int limit) {
  stdfs::path root = project_root(ctx);
  if (std::optional<Git> git = usable_git(ctx)) return git_log(*git, root, limit);
  return backup_log(root, limit);
}

Value restore_snapshot(const HistoryContext& ctx, std::string_view ref_in,
                       std::string_view backend_in) {
  std::string_view ref = trim(ref_in);
  std::string_view backend = trim(backend_in);
  if (backend == BACKEND_GIT) {
    if (!is_git_ref(ref)) refuse("That version id is not valid.");
    std::optional<Git> git = usable_git(ctx);
    if (!git) refuse("Version history needs git, which isn't available here.");
    return git_restore(*git, ref);
  }
  if (backend == BACKEND_FILE_BACKUP) {
    if (!is_backup_stamp(ref)) refuse("That version id is not valid.");
    return backup_restore(ctx, ref);
  }
  refuse("Unknown version type.");
}

}  // namespace kelvane::history
