// The helper scripts that swap the app folder once this process has ended, and their detached
// start.
#include <cstdio>
#include <random>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/process.h"
#include "website/kelvane/update.h"

namespace kelvane::update {

namespace {

// A path inside double quotes in a bash script: the characters that keep a meaning there are
// escaped, so a folder name can never run a command. Ordinary paths are written unchanged.
std::string bash_quoted(const stdfs::path& path) {
  std::string out = "\"";
  for (char c : path_to_utf8(path)) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A path inside double quotes in a batch file: "%" is doubled so it expands to nothing else
// (Windows file names cannot hold a double quote).
std::string batch_quoted(const stdfs::path& path) {
  std::string out = "\"";
  for (char c : path_to_utf8(path)) {
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

stdfs::path sibling(const stdfs::path& app, std::string_view suffix) {
  return app.parent_path() / path_from_utf8(path_to_utf8(app.filename()) + std::string(suffix));
}

// Creates a new file with a unique name in the temporary directory and writes `text` into it.
stdfs::path write_new_temp_file(std::string_view extension, const std::string& text) {
  std::error_code ec;
  stdfs::path dir = stdfs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no temporary directory: " + ec.message());
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "kelvane-update-%08x%08x", random(), random());
    stdfs::path path = dir / path_from_utf8(std::string(name) + std::string(extension));
    // "x": fails when the name exists, so the file is always our own new one.
#ifdef _WIN32
    FILE* f = _wfopen(path.c_str(), L"wbx");
#else
    FILE* f = std::fopen(path.c_str(), "wbx");
#endif
    if (!f) {
      if (path_exists(path)) continue;
      throw std::runtime_error("cannot create the update helper in " + path_to_utf8(dir));
    }
    bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    written = std::fclose(f) == 0 && written;
    if (!written) {
      stdfs::remove(path, ec);
      throw std::runtime_error("cannot write the update helper " + path_to_utf8(path));
    }
    return path;
  }
  throw std::runtime_error("cannot find a free name for the update helper in " +
                           path_to_utf8(dir));
}

}  // namespace

stdfs::path write_windows_helper(const stdfs::path& new_dir, const stdfs::path& app,
                                 const stdfs::path& exe, long pid) {
  std::string n = batch_quoted(new_dir), a = batch_quoted(app), e = batch_quoted(exe);
  std::string b = batch_quoted(sibling(app, ".bak"));
  std::string s = batch_quoted(app.parent_path() / ".kelvane-update");
  std::string p = std::to_string(pid);
  std::string app_exe_file = batch_quoted(app / "Tolvenor.exe");
  std::string backup_any = batch_quoted(sibling(app, ".bak") / "*");
  const std::string lines[] = {
      "@echo off",
      "rem Kelvane self-update helper \u2014 waits for the app to exit, swaps, relaunches.",
      ":wait",
      "tasklist /FI \"PID eq " + p + "\" | find \"" + p +
          "\" >nul && (ping -n 2 127.0.0.1 >nul & goto wait)",
      "rmdir /S /Q " + b + " 2>nul",
      "move " + a + " " + b + " >nul 2>&1",
      "move " + n + " " + a + " >nul 2>&1",
      // The new folder lacks the executable: it gives way to the backup, which takes the app
      // folder's place again (moving onto a folder that exists would put it inside).
      "if not exist " + app_exe_file + " if exist " + backup_any + " ( rmdir /S /Q " + a +
          " 2>nul & move " + b + " " + a + " >nul 2>&1 )",
      "rmdir /S /Q " + b + " 2>nul",
      "start \"\" " + e,
      "rmdir /S /Q " + s + " 2>nul",
      "(goto) 2>nul & del \"%~f0\"",
  };
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return write_new_temp_file(".bat", text);
}

stdfs::path write_mac_helper(const stdfs::path& new_dir, const stdfs::path& app,
                             const stdfs::path& exe, long pid) {
  std::string n = bash_quoted(new_dir), a = bash_quoted(app), e = bash_quoted(exe);
  std::string b = bash_quoted(sibling(app, ".bak"));
  std::string s = bash_quoted(app.parent_path() / ".kelvane-update");
  std::string p = std::to_string(pid);
  std::string app_exe_file = bash_quoted(app / "Tolvenor");
  const std::string lines[] = {
      "#!/bin/bash",
      "# Kelvane self-update helper \u2014 waits for the app to exit, swaps, relaunches.",
      "while kill -0 " + p + " 2>/dev/null; do sleep 0.4; done",
      "xattr -dr com.apple.quarantine " + n + " 2>/dev/null || true",
      "rm -rf " + b + " 2>/dev/null || true",
      "mv " + a + " " + b + " 2>/dev/null",
      "mv " + n + " " + a + " 2>/dev/null",
      // The new folder's executable is missing or not executable: it gives way to the backup,
      // which takes the app folder's place again (moving onto a folder that exists would put it
      // inside).
      "if [ ! -x " + app_exe_file + " ] && [ -d " + b + " ]; then rm -rf " + a +
          " 2>/dev/null; mv " + b + " " + a + " 2>/dev/null; fi",
      "rm -rf " + b + " 2>/dev/null || true",
      "nohup " + e + " >/dev/null 2>&1 &",
      "rm -rf " + s + " 2>/dev/null || true",
      "rm -f \"$0\"",
  };
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  stdfs::path path = write_new_temp_file(".sh", text);
  std::error_code ec;
  stdfs::permissions(path, static_cast<stdfs::perms>(0755), stdfs::perm_options::replace, ec);
  if (ec) {
    stdfs::remove(path, ec);
    throw std::runtime_error("cannot make the update helper executable: " + ec.message());
  }
  return path;
}

void spawn_detached(const std::vector<std::string>& argv, bool windows) {
  // The platform layer starts it in a new session (Windows: detached, no window, no inherited
  // handles) with no descriptors but the standard ones.
  (void)windows;
  if (!start_detached(argv)) {
    throw std::runtime_error("cannot start " + (argv.empty() ? std::string() : argv[0]));
  }
}

}  // namespace kelvane::update
