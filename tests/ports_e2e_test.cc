// Start-up failures of the real app: no project to be found, and every port taken. These tests
// hold the whole port range, so they run alone (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include "platform/http_server.h"
#include "tests/e2e_support.h"

namespace kelvane::e2e {
namespace {

TEST(StartupFailures, NoProjectAboveTheAppOrTheWorkingDirectory) {
  stdfs::path tmp = make_temp_dir("kelvane-e2e-noroot-");
  stdfs::create_directories(tmp / "apps/Tolvenor");
  stdfs::copy_file(app_dir() / "Tolvenor", tmp / "apps/Tolvenor/Tolvenor");
  stdfs::create_directories(tmp / "bin");
  {
    App app(tmp / "apps/Tolvenor/Tolvenor", tmp / "apps", tmp / "bin", tmp, false);
    EXPECT_EQ(app.wait(), 1);
    EXPECT_EQ(app.stdout_text(), "");
    EXPECT_EQ(app.stderr_text(),
              "Could not find the website project (no data/site.toml above\n  " +
                  path_to_utf8(tmp / "apps/Tolvenor/Tolvenor") +
                  "\nPlace the Tolvenor app inside the website/ project \xE2\x80\x94 see "
                  "kelvane/README.md 'Standalone app'.\n");
  }
  stdfs::remove_all(tmp);
}

TEST(StartupFailures, AllFiftyPortsTaken) {
  Workspace ws(false);
  std::vector<std::unique_ptr<http::Server>> held;
  for (int port = 8765; port <= 8814; ++port) {
    if (!http::port_bindable("127.0.0.1", port)) continue;  // someone else holds it already
    held.push_back(std::make_unique<http::Server>([](http::Exchange&) {}));
    held.back()->listen("127.0.0.1", port);
  }
  App app(ws.app / "Tolvenor", ws.root, ws.bin, ws.tmp / "home", false);
  EXPECT_EQ(app.wait(), 1);
  EXPECT_EQ(app.stdout_text(), "");
  EXPECT_EQ(app.stderr_text(), "No free port found in range.\n");
}

}  // namespace
}  // namespace kelvane::e2e
