// Shared pieces of the self-update tests: the fake update channel over TLS (started and stopped
// by its process id), a small app folder laid out inside a website project, release archives,
// and a stand-in "running app" process whose end the helper script waits for.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "tests/support/fake_service.h"
#include "tests/support/zip_writer.h"
#include "website/kelvane/update.h"

extern char** environ;

namespace kelvane::update::testing {

using kelvane::testing::TempDir;
using kelvane::testing::ZipEntry;

// The update channel: files written into root() are served over TLS at base() and over plain
// HTTP at plain_base(); requests() is what reached either listener.
class Channel {
 public:
  Channel() {
    stdfs::create_directories(root());
    stdfs::create_directories(tmp_.path() / "certs");
    certs_ = kelvane::testing::make_test_certificates(tmp_.path() / "certs");
    ::setenv("SSL_CERT_FILE", path_to_utf8(certs_.ca_file).c_str(), 1);
    ::unsetenv("CURL_CA_BUNDLE");
    server_ = std::make_unique<kelvane::testing::FakeService>(std::vector<std::string>{
        "python3", KELVANE_SOURCE_ROOT "/tests/support/update_channel.py",
        path_to_utf8(certs_.cert_file), path_to_utf8(certs_.key_file), path_to_utf8(root())});
    plain_port_ = std::stoi(read_file(root() / "plain_port"));
  }
  ~Channel() {
    server_->stop();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("KELVANE_UPDATE_URL");
  }

  stdfs::path root() const { return tmp_.path() / "channel"; }
  std::string base() const { return server_->base(); }
  std::string plain_base() const { return "http://127.0.0.1:" + std::to_string(plain_port_); }
  void put(const std::string& name, const std::string& data) { write_file(root() / name, data); }
  std::string requests() const {
    return path_exists(root() / "requests.log") ? read_file(root() / "requests.log") : "";
  }
  // Points the update check at this channel's manifest.
  void use_manifest(const std::string& path = "/version.json") const {
    ::setenv("KELVANE_UPDATE_URL", (base() + path).c_str(), 1);
  }

 private:
  TempDir tmp_{"kelvane-channel"};
  kelvane::testing::TestCertificates certs_;
  std::unique_ptr<kelvane::testing::FakeService> server_;
  int plain_port_ = 0;
};

// An executable shell script that records its start in `marker` (appending `word`).
inline std::string app_script(const stdfs::path& marker, const std::string& word) {
  return "#!/bin/sh\necho " + word + " >> '" + path_to_utf8(marker) + "'\n";
}

// A release archive whose app folder lies at `prefix` + "Tolvenor/", holding the executable (with
// the given mode), a ui file naming `word`, and a plain data file.
inline std::string release_zip(const stdfs::path& dir, const stdfs::path& marker,
                               const std::string& word, uint32_t exe_mode = 0100755,
                               const std::string& prefix = "release/") {
  stdfs::path archive = dir / ("release-" + word + ".zip");
  kelvane::testing::write_zip(
      archive, {{prefix + "Tolvenor/", "", 040755},
                {prefix + "Tolvenor/Tolvenor", app_script(marker, word), exe_mode},
                {prefix + "Tolvenor/ui/index.html", word, 0100644}});
  return read_file(archive);
}

// A website project with the app folder at website/tools/Tolvenor holding the "old" version.
struct InstalledApp {
  explicit InstalledApp(const stdfs::path& root)
      : website(root / "website"),
        app(website / "tools" / "Tolvenor"),
        exe(app / "Tolvenor"),
        marker(root / "started.txt") {
    write_file(website / "data" / "site.toml", "title = \"x\"\n");
    write_file(exe, app_script(marker, "old"));
    stdfs::permissions(exe, static_cast<stdfs::perms>(0755));
    write_file(app / "ui" / "index.html", "old");
  }
  RunningApp running(long pid, const std::string& platform = "mac") const {
    RunningApp r;
    r.frozen = true;
    r.platform = platform;
    r.os_identifier = "linux";
    r.exe = resolve_path(exe);
    r.pid = pid;
    return r;
  }
  stdfs::path staging() const { return app.parent_path() / ".kelvane-update"; }
  stdfs::path backup() const { return app.parent_path() / "Tolvenor.bak"; }

  stdfs::path website, app, exe, marker;
};

// A process that stands in for the running app: it lives for `seconds` and is reaped by a thread
// of ours as soon as it ends, so that "kill -0" stops seeing it.
class StandIn {
 public:
  explicit StandIn(double seconds) {
    std::string s = std::to_string(seconds);
    char* argv[] = {const_cast<char*>("sleep"), s.data(), nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    reaper_ = std::thread([pid = pid_] {
      int status;
      if (pid > 0) ::waitpid(pid, &status, 0);
    });
  }
  ~StandIn() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    reaper_.join();
  }
  long pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::thread reaper_;
};

// Waits up to `seconds` for `done` to hold.
template <typename F>
bool wait_for(F done, double seconds = 20) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace kelvane::update::testing
