// End-to-end support: a temporary workspace holding a copy of the sample website with the packaged
// app folder inside it, the real app started on it as its own process, and JSON over raw HTTP.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/http_test_client.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kelvane::e2e {

namespace stdfs = std::filesystem;
using testing::HttpAnswer;
using testing::RawConnection;

inline stdfs::path source_root() { return stdfs::path(KELVANE_SOURCE_ROOT); }
inline stdfs::path app_dir() { return stdfs::path(KELVANE_APP_DIR); }

inline stdfs::path make_temp_dir(const std::string& prefix) {
  std::random_device rd;
  for (;;) {
    stdfs::path p = stdfs::temp_directory_path() / (prefix + std::to_string(rd()));
    if (stdfs::create_directory(p)) return stdfs::canonical(p);
  }
}

// <tmp>/<project>: the sample website's data, content, themes and assets; <tmp>/<project>/Tolvenor:
// the app folder (the executable hard-linked where the file system allows, ui/ copied);
// <tmp>/bin: the only directory on the app's PATH, holding git when `with_git` and a stand-in
// xdg-open that records the URL it is given.
class Workspace {
 public:
  explicit Workspace(bool with_git, const std::string& project = "website") {
    tmp = make_temp_dir("kelvane-e2e-");
    root = tmp / project;
    stdfs::create_directories(root);
    for (const char* tree : {"data", "content", "themes", "assets"}) {
      stdfs::copy(source_root() / "website" / tree, root / tree, stdfs::copy_options::recursive);
    }
    std::error_code ec;
    app = root / "Tolvenor";
    stdfs::create_directories(app);
    stdfs::create_hard_link(app_dir() / "Tolvenor", app / "Tolvenor", ec);
    if (ec) stdfs::copy_file(app_dir() / "Tolvenor", app / "Tolvenor");
    stdfs::copy(app_dir() / "ui", app / "ui", stdfs::copy_options::recursive);
    bin = tmp / "bin";
    stdfs::create_directories(bin);
    stdfs::create_directories(tmp / "home");
    write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + path_to_utf8(tmp) +
                                     "/browser.txt\"\n");
    stdfs::permissions(bin / "xdg-open", stdfs::perms::owner_all);
    if (with_git) {
      auto git = find_program("git");
      if (!git) throw std::runtime_error("git is needed for this test");
      stdfs::create_symlink(*git, bin / "git");
      git_ok({"init", "-q"});
      git_ok({"config", "user.name", "Test Author"});
      git_ok({"config", "user.email", "author@example.com"});
      git_ok({"config", "commit.gpgsign", "false"});
      write_file(tmp / ".gitignore", project + "/Tolvenor/\n" + project + "/.preview/\n" +
                                         project + "/assets/img/derived/\n");
      git_ok({"add", "-A"});
      git_ok({"commit", "-q", "-m", "Initial site"});
    }
  }
  ~Workspace() {
    std::error_code ec;
    stdfs::remove_all(tmp, ec);
  }

  ProcessResult git(std::vector<std::string> args) const {
    args.insert(args.begin(), {"git", "-C", path_to_utf8(tmp)});
    ProcessOptions o;
    o.env = {{"HOME", path_to_utf8(tmp / "home")}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    return run_process(args, o);
  }
  std::string git_ok(std::vector<std::string> args) const {
    ProcessResult r = git(args);
    if (!r.ok()) throw std::runtime_error("git failed: " + r.err);
    return r.out;
  }
  // The subject of the newest commit.
  std::string last_subject() const { return std::string(trim(git_ok({"log", "-1", "--format=%s"}))); }
  int commit_count() const { return std::stoi(git_ok({"rev-list", "--count", "HEAD"})); }

  stdfs::path tmp, root, app, bin;
};

// The app running on a workspace until stopped (by SIGINT) or destroyed.
class App {
 public:
  // Starts `exe` with `cwd` as its working directory and only `bin` on its PATH, and waits for
  // its banner unless `wait_for_banner` is false. `extra_env` ("NAME=value") is added to the
  // environment; a PATH in it replaces the one above.
  App(const stdfs::path& exe, const stdfs::path& cwd, const stdfs::path& bin,
      const stdfs::path& home, bool wait_for_banner = true,
      const std::vector<std::string>& extra_env = {}) {
    out_file = cwd.parent_path() / ("app-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(counter()++) + ".out");
    err_file = out_file;
    err_file.replace_extension(".err");
    std::string out = path_to_utf8(out_file), err = path_to_utf8(err_file);
    std::string path_env = "PATH=" + path_to_utf8(bin);
    std::string home_env = "HOME=" + path_to_utf8(home);
    std::string exe_s = path_to_utf8(exe), cwd_s = path_to_utf8(cwd);
    std::vector<std::string> env = {home_env, "GIT_CONFIG_NOSYSTEM=1", "TZ=UTC"};
    bool own_path = false;
    for (const auto& e : extra_env) own_path = own_path || e.rfind("PATH=", 0) == 0;
    if (!own_path) env.push_back(path_env);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      if (::chdir(cwd_s.c_str()) != 0) ::_exit(127);
      FILE* o = std::freopen(out.c_str(), "w", stdout);
      FILE* e = std::freopen(err.c_str(), "w", stderr);
      if (!o || !e) ::_exit(127);
      char* argv[] = {const_cast<char*>(exe_s.c_str()), nullptr};
      ::execve(exe_s.c_str(), argv, envp.data());
      ::_exit(127);
    }
    if (wait_for_banner) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        std::string text = stdout_text();
        size_t at = text.find("http://127.0.0.1:");
        size_t end = at == std::string::npos ? at : text.find("/\n", at + 17);
        if (end != std::string::npos) {
          port = std::stoi(text.substr(at + 17, end - at - 17));
          return;
        }
        if (exited()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      throw std::runtime_error("the app did not print its banner: " + stdout_text() + "\n" +
                               stderr_text());
    }
  }
  ~App() {
    if (pid > 0 && !done) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::string stdout_text() const { return path_exists(out_file) ? read_file(out_file) : ""; }
  std::string stderr_text() const { return path_exists(err_file) ? read_file(err_file) : ""; }

  bool exited() {
    if (done) return true;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      done = true;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return done;
  }
  // Waits for the process to end and returns its exit status (-1 for a signal).
  int wait() {
    if (!done) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      done = true;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return status;
  }
  void interrupt() { ::kill(pid, SIGINT); }

  // One request; `host` empty means the right one.
  HttpAnswer request(const std::string& method, const std::string& target,
                     const std::string& body = "", std::vector<std::string> headers = {},
                     bool with_length = true) const {
    std::string head = method + " " + target + " HTTP/1.0\r\n";
    head += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& h : headers) head += h + "\r\n";
    if (with_length && method == "POST") head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return testing::raw_request(port, head + "\r\n" + body);
  }
  HttpAnswer get(const std::string& target) const { return request("GET", target); }
  // A POST with the session token.
  HttpAnswer post(const std::string& route, const std::string& body = "") const {
    return request("POST", route, body, {"X-Kelvane-Token: " + token()});
  }
  HttpAnswer post(const std::string& route, const Value& body) const {
    return post(route, to_json(body));
  }
  std::string token() const {
    if (token_.empty()) token_ = parse_json(get("/api/session").body).at("token").as_string();
    return token_;
  }

  pid_t pid = -1;
  int port = 0;
  bool done = false;
  int status = -1;
  stdfs::path out_file, err_file;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  mutable std::string token_;
};

inline Value json_of(const HttpAnswer& a) { return parse_json(a.body); }

inline Value error_record(std::string_view message) {
  Value r = Value::table();
  r.set("error", message);
  return r;
}

// The preview pages (relative paths) whose bytes hold `text`.
inline std::vector<std::string> preview_pages_with(const stdfs::path& root,
                                                   const std::string& text) {
  std::vector<std::string> found;
  for (const auto& e : stdfs::recursive_directory_iterator(root / ".preview")) {
    if (e.is_regular_file() && e.path().extension() == ".html" &&
        read_file(e.path()).find(text) != std::string::npos) {
      found.push_back(path_to_utf8(stdfs::relative(e.path(), root / ".preview")));
    }
  }
  return found;
}

}  // namespace kelvane::e2e
