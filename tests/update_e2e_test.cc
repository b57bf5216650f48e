// Self-update end to end on Linux, with KELVANE_PLATFORM=mac standing in for macOS: the packaged
// app inside a temporary website project asks the fake update channel, downloads the release,
// answers, ends, and its helper script swaps the app folder and starts the new version (or puts
// the previous one back when the release is unusable).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>

#include "platform/sha256.h"
#include "tests/e2e_support.h"
#include "website/kelvane/update_test_support.h"

namespace kelvane::e2e {
namespace {

namespace ut = kelvane::update::testing;

// The body of GET `target` on `port` when a server answers there with status 200.
std::optional<std::string> fetch(int port, const std::string& target) {
  try {
    testing::RawConnection c(port);
    c.send("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    HttpAnswer a = c.read_answer(std::chrono::seconds(2));
    if (a.status == 200) return a.body;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The ids of the processes running `exe` (by their /proc entry), other than `except`.
std::vector<pid_t> processes_running(const stdfs::path& exe, pid_t except) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator("/proc", ec)) {
    std::string name = path_to_utf8(e.path().filename());
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    stdfs::path target = stdfs::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe && std::stoi(name) != except) out.push_back(std::stoi(name));
  }
  return out;
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    stamp_ = std::to_string(rd()) + std::to_string(rd());
    write_file(ws_.app / "ui" / "marker.txt", "old-" + stamp_);
    // Stand-ins for the macOS commands: xattr records what it was asked, open does nothing.
    write_file(ws_.bin / "xattr",
               "#!/bin/sh\necho \"$@\" >> \"" + path_to_utf8(ws_.tmp) + "/xattr.txt\"\n");
    write_file(ws_.bin / "open", "#!/bin/sh\nexit 0\n");
    for (const char* tool : {"xattr", "open"}) {
      stdfs::permissions(ws_.bin / tool, stdfs::perms::owner_all);
    }
    exe_ = stdfs::canonical(ws_.app / "Tolvenor");
  }
  void TearDown() override {
    for (pid_t pid : processes_running(exe_, -1)) ::kill(pid, SIGKILL);
  }

  // The release archive: the built app folder with its ui/ and a marker, the executable with
  // the given mode.
  void publish_release(uint32_t exe_mode) {
    std::vector<ut::ZipEntry> entries = {{"Kelvane-mac/", "", 040755},
                                         {"Kelvane-mac/Tolvenor/", "", 040755},
                                         {"Kelvane-mac/Tolvenor/Tolvenor",
                                          read_file(app_dir() / "Tolvenor"), exe_mode}};
    for (const auto& f : stdfs::directory_iterator(app_dir() / "ui")) {
      if (!f.is_regular_file()) continue;
      entries.push_back({"Kelvane-mac/Tolvenor/ui/" + path_to_utf8(f.path().filename()),
                         read_file(f.path()), 0100644});
    }
    entries.push_back({"Kelvane-mac/Tolvenor/ui/marker.txt", "new-" + stamp_, 0100644});
    kelvane::testing::write_zip(ws_.tmp / "release.zip", entries);
    std::string zip = read_file(ws_.tmp / "release.zip");
    channel_.put("release.zip", zip);
    channel_.put("version.json", R"({"version": "2026.7.1", "notes": "New", "mac": {"url": ")" +
                                     channel_.base() + R"(/release.zip", "sha256": ")" +
                                     sha256_hex(zip) + "\"}}");
  }

  std::unique_ptr<App> start(const std::string& platform) {
    std::vector<std::string> env = {
        "PATH=" + path_to_utf8(ws_.bin) + ":/usr/bin:/bin",
        "KELVANE_UPDATE_URL=" + channel_.base() + "/version.json",
        "SSL_CERT_FILE=" + std::string(std::getenv("SSL_CERT_FILE")),
    };
    if (!platform.empty()) env.push_back("KELVANE_PLATFORM=" + platform);
    return std::make_unique<App>(ws_.app / "Tolvenor", ws_.root, ws_.bin, ws_.tmp / "home", true,
                                 env);
  }

  // Applies the update through the route and follows it to the end: the old process exits 0 and
  // a process of the app folder answers with `want_marker` on some port. Returns that port.
  int update_and_wait(const std::string& want_marker) {
    auto app = start("mac");
    Value check = json_of(app->get("/api/update-check"));
    EXPECT_EQ(check.at("update_available"), Value(true)) << to_json(check);
    EXPECT_EQ(check.at("can_self_update"), Value(true)) << to_json(check);

    HttpAnswer answer = app->post("/api/apply-update", std::string("{}"));
    EXPECT_EQ(answer.status, 200) << answer.body;
    Value record = json_of(answer);
    EXPECT_EQ(record.at("will_restart"), Value(true));
    EXPECT_EQ(record.at("replaced").as_string(), path_to_utf8(stdfs::canonical(ws_.app)));
    EXPECT_EQ(record.at("message").as_string(),
              "Downloading the update\u2026 Kelvane will close and reopen in a moment.");
    EXPECT_EQ(app->wait(), 0) << app->stderr_text();

    int found = 0;
    ut::wait_for(
        [&] {
          for (int port = 8765; port < 8815 && !found; ++port) {
            if (fetch(port, "/ui/marker.txt") == want_marker) found = port;
          }
          return found != 0;
        },
        60);
    return found;
  }

  Workspace ws_{false};
  ut::Channel channel_;
  std::string stamp_;
  stdfs::path exe_;
};

TEST_F(SelfUpdate, PackagedAppReplacesItselfWithTheNewRelease) {
  publish_release(0100755);
  int port = update_and_wait("new-" + stamp_);
  ASSERT_NE(port, 0) << "the new version never answered";
  EXPECT_EQ(read_file(ws_.app / "ui" / "marker.txt"), "new-" + stamp_);
  EXPECT_EQ(processes_running(exe_, -1).size(), 1u);
  Value check = parse_json(*fetch(port, "/api/update-check"));
  EXPECT_EQ(check.at("current").as_string(), "2026.6.21");
  EXPECT_TRUE(ut::wait_for([&] { return !path_exists(ws_.root / ".kelvane-update"); }));
  EXPECT_FALSE(path_exists(ws_.root / "Tolvenor.bak"));
  std::string xattr = read_file(ws_.tmp / "xattr.txt");
  EXPECT_EQ(xattr.rfind("-dr com.apple.quarantine " + path_to_utf8(stdfs::canonical(ws_.root)) +
                            "/.kelvane-update/unpacked/Kelvane-mac/Tolvenor",
                        0),
            0u)
      << xattr;
}

TEST_F(SelfUpdate, UnusableReleaseEndsWithThePreviousVersionRunningAgain) {
  publish_release(0100644);
  int port = update_and_wait("old-" + stamp_);
  ASSERT_NE(port, 0) << "the previous version was not started again";
  EXPECT_EQ(read_file(ws_.app / "ui" / "marker.txt"), "old-" + stamp_);
  EXPECT_EQ(::access((ws_.app / "Tolvenor").c_str(), X_OK), 0);
  EXPECT_TRUE(ut::wait_for([&] { return !path_exists(ws_.root / ".kelvane-update"); }));
  EXPECT_FALSE(path_exists(ws_.root / "Tolvenor.bak"));
}

TEST_F(SelfUpdate, RoutesAnswerTheirRefusalsAndTheAppKeepsRunning) {
  publish_release(0100755);
  auto app = start("");  // Linux as it is: packaged, but no self-update here
  HttpAnswer a = app->post("/api/apply-update");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(json_of(a), error_record("self-update isn't supported on this platform (linux). You "
                                     "can still download it manually."));
  HttpAnswer no_token = app->request("POST", "/api/apply-update", "{}");
  EXPECT_EQ(no_token.status, 403);

  channel_.put("version.json", "[1]");
  a = app->get("/api/update-check");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(json_of(a).at("error").as_string(),
            "Unexpected error: the update manifest is not a JSON object");
  a = app->post("/api/apply-update");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(json_of(a).at("error").as_string(),
            "Could not save: the update manifest is not a JSON object");

  channel_.put("version.json", "not json");
  a = app->get("/api/update-check");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"current": "2026.6.21", "update_available": false, "ok": false})");
  a = app->post("/api/apply-update");
  EXPECT_EQ(json_of(a), error_record("Couldn't reach the update channel right now. Check your "
                                     "connection and try again."));
  EXPECT_FALSE(app->exited());
  EXPECT_EQ(channel_.requests().find("release.zip"), std::string::npos);
  EXPECT_EQ(read_file(ws_.app / "ui" / "marker.txt"), "old-" + stamp_);
}

}  // namespace
}  // namespace kelvane::e2e
