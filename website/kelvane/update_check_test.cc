// The plan and the update check: every manifest form, and a channel that fails in every way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/json.h"
#include "website/kelvane/update.h"
#include "website/kelvane/update_test_support.h"

namespace kelvane::update {
namespace {

RunningApp app_of(bool frozen, const std::string& platform) {
  RunningApp a;
  a.frozen = frozen;
  a.platform = platform;
  a.os_identifier = "linux";
  a.exe = "/p/website/tools/Tolvenor/Tolvenor";
  a.pid = 1;
  return a;
}

// The four cases show that without a frozen build app_dir and exe are null and self-update is off,
// that app_dir is the parent folder of exe, and that a frozen build can self-update only on "mac"
// or "windows", not with an empty platform.
TEST(UpdatePlan, RecordsTheRunModeAndWhetherSelfUpdateIsPossible) {
  struct {
    bool frozen;
    std::string platform;
    std::string want;
  } cases[] = {
      {false, "mac",
       R"({"frozen": false, "platform": "mac", "app_dir": null, "exe": null, "can_self_update": false})"},
      {true, "mac",
       R"({"frozen": true, "platform": "mac", "app_dir": "/p/website/tools/Tolvenor", "exe": "/p/website/tools/Tolvenor/Tolvenor", "can_self_update": true})"},
      {true, "windows",
       R"({"frozen": true, "platform": "windows", "app_dir": "/p/website/tools/Tolvenor", "exe": "/p/website/tools/Tolvenor/Tolvenor", "can_self_update": true})"},
      {true, "",
       R"({"frozen": true, "platform": "", "app_dir": "/p/website/tools/Tolvenor", "exe": "/p/website/tools/Tolvenor/Tolvenor", "can_self_update": false})"},
  };
  for (const auto& c : cases) {
    // The frozen flag and the platform are streamed after the check so that a failing case names
    // itself.
    EXPECT_EQ(to_json(plan(app_of(c.frozen, c.platform))), c.want) << c.frozen << c.platform;
  }
}

// current_platform takes KELVANE_PLATFORM only when it is exactly "mac" or "windows"; "linux", an
// empty value and the differently cased "Mac" all give "".
TEST(UpdatePlan, TestSettingStandsInForThePlatform) {
  struct {
    const char* value;
    std::string want;
  } cases[] = {{"mac", "mac"}, {"windows", "windows"}, {"linux", ""}, {"", ""}, {"Mac", ""}};
  for (const auto& c : cases) {
    ::setenv("KELVANE_PLATFORM", c.value, 1);
    EXPECT_EQ(current_platform(), c.want) << c.value;
  }
  ::unsetenv("KELVANE_PLATFORM");
  EXPECT_EQ(current_platform(), "");  // these tests run on Linux

  // The second half shows that running_app resolves symlinks: an executable reached through a
  // linked folder is recorded by its canonical path, and app_dir follows that resolved path rather
  // than the link.
  testing::TempDir tmp("kelvane-plan");
  write_file(tmp.path() / "real" / "Tolvenor", "x");
  stdfs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  RunningApp a = running_app(true, tmp.path() / "link" / "Tolvenor");
  EXPECT_EQ(a.exe, stdfs::canonical(tmp.path() / "real" / "Tolvenor"));
  EXPECT_EQ(app_dir(a), stdfs::canonical(tmp.path() / "real"));
  EXPECT_EQ(a.os_identifier, "linux");
}

// Every record is compared against current "2026.6.21": "2026.7", 2027 and "2026.6.21.0" count as
// newer, while "1" and "2026.06.21" do not, so leading zeros are ignored. can_self_update needs a
// frozen build, a known platform and a non-empty digest; a missing version gives latest "" and no
// update.
TEST(UpdateCheck, EveryManifestFormChoosesItsEntryAndDigest) {
  struct {
    std::string platform;
    bool frozen;
    std::string manifest;
    std::string want;  // the record after "current", as JSON members
  } cases[] = {
      // A plain URL with its digest in the "sha256" object.
      {"mac", true, R"({"version": "2026.7", "notes": "n", "mac": "https://c/m.zip", "sha256": {"mac": "ab12"}})",
       R"("update_available": true, "ok": true, "latest": "2026.7", "notes": "n", "download_url": "https://c/m.zip", "sha256": "ab12", "can_self_update": true)"},
      // Only a Windows object entry: macOS takes it.
      {"mac", true, R"({"version": "2026.7", "windows": {"url": "https://c/w.zip", "sha256": "ab12"}})",
       R"("update_available": true, "ok": true, "latest": "2026.7", "notes": "", "download_url": "https://c/w.zip", "sha256": "ab12", "can_self_update": true)"},
      // An empty or false own entry falls back to Windows too.
      {"mac", true, R"({"version": "1", "mac": "", "windows": {"url": "u", "sha256": "d"}})",
       R"("update_available": false, "ok": true, "latest": "1", "notes": "", "download_url": "u", "sha256": "d", "can_self_update": true)"},
      {"mac", true, R"({"mac": false, "windows": {"url": "u", "sha256": "d"}})",
       R"("update_available": false, "ok": true, "latest": "", "notes": "", "download_url": "u", "sha256": "d", "can_self_update": true)"},
      // The plain form's digest is looked up under the running system's key, also when the
      // entry came from the Windows fallback.
      {"mac", true, R"({"windows": "https://c/w.zip", "sha256": {"windows": "d"}})",
       R"("update_available": false, "ok": true, "latest": "", "notes": "", "download_url": "https://c/w.zip", "sha256": "", "can_self_update": false)"},
      {"", true, R"({"version": "2027", "windows": "https://c/w.zip", "sha256": {"windows": "d"}})",
       R"("update_available": true, "ok": true, "latest": "2027", "notes": "", "download_url": "https://c/w.zip", "sha256": "", "can_self_update": false)"},
      // Neither the platform's entry nor Windows.
      {"mac", true, R"({"version": "2027", "linux": "https://c/l.zip"})",
       R"("update_available": true, "ok": true, "latest": "2027", "notes": "", "download_url": "", "sha256": "", "can_self_update": false)"},
      // An entry without a digest, even packaged on Windows.
      {"windows", true, R"({"windows": {"url": "https://c/w.zip"}})",
       R"("update_available": false, "ok": true, "latest": "", "notes": "", "download_url": "https://c/w.zip", "sha256": "", "can_self_update": false)"},
      // A source-tree run never self-updates.
      {"mac", false, R"({"mac": {"url": "u", "sha256": "d"}})",
       R"("update_available": false, "ok": true, "latest": "", "notes": "", "download_url": "u", "sha256": "d", "can_self_update": false)"},
      // Absent, null or empty "sha256" members count as an empty object.
      {"mac", true, R"({"mac": "u", "sha256": null})",
       R"("update_available": false, "ok": true, "latest": "", "notes": "", "download_url": "u", "sha256": "", "can_self_update": false)"},
      {"mac", true, R"({"mac": "u", "sha256": ""})",
       R"("update_available": false, "ok": true, "latest": "", "notes": "", "download_url": "u", "sha256": "", "can_self_update": false)"},
      // Versions as numbers, with leading zeros, and members of other types passed on.
      {"mac", true, R"({"version": 2027, "notes": ["a", 1], "mac": 5, "sha256": {"mac": "d"}})",
       R"("update_available": true, "ok": true, "latest": "2027", "notes": ["a", 1], "download_url": 5, "sha256": "d", "can_self_update": true)"},
      {"mac", true, R"({"version": 2026.7})",
       R"("update_available": true, "ok": true, "latest": "2026.7", "notes": "", "download_url": "", "sha256": "", "can_self_update": false)"},
      {"mac", true, R"({"version": "2026.06.21"})",
       R"("update_available": false, "ok": true, "latest": "2026.06.21", "notes": "", "download_url": "", "sha256": "", "can_self_update": false)"},
      {"mac", true, R"({"version": "2026.6.21.0", "notes": null})",
       R"("update_available": true, "ok": true, "latest": "2026.6.21.0", "notes": null, "download_url": "", "sha256": "", "can_self_update": false)"},
      // A top-level "sha256" that is not an object does not matter beside an object entry.
      {"mac", true, R"({"mac": {"url": "u", "sha256": "d"}, "sha256": "x"})",
       R"("update_available": false, "ok": true, "latest": "", "notes": "", "download_url": "u", "sha256": "d", "can_self_update": true)"},
  };
  for (const auto& c : cases) {
    // check_from_manifest works on an already parsed manifest, so these cases exercise entry
    // selection and version comparison without any network.
    Value record = check_from_manifest(parse_json(c.manifest), app_of(c.frozen, c.platform));
    // The record always starts with "current", and each case supplies only the members that follow
    // it, in this fixed order.
    EXPECT_EQ(to_json(record), R"({"current": "2026.6.21", )" + c.want + "}")
        << c.platform << " " << c.manifest;
  }
}

// These shapes throw rather than yield "ok": false. They are a manifest that is not an object, a
// "sha256" string that is not empty beside a plain entry, a "sha256" array, and a boolean "sha256"
// even with no entry. An empty string or a string beside an object entry is accepted by the table
// above.
TEST(UpdateCheck, ManifestsOfTheWrongShapeAreUnexpectedFailures) {
  for (std::string manifest : {R"([1, 2])", R"("text")", R"(3)", R"(null)",
                               R"({"mac": "u", "sha256": "abc"})",
                               R"({"mac": "u", "sha256": [1]})", R"({"sha256": true})"}) {
    EXPECT_THROW(check_from_manifest(parse_json(manifest), app_of(true, "mac")),
                 std::runtime_error)
        << manifest;
  }
}

// Each test gets its own Channel and a frozen macOS app. unreachable_ is the whole record a failed
// fetch produces: only current, no update and ok false, with none of the manifest members.
class UpdateCheckChannel : public ::testing::Test {
 protected:
  testing::Channel channel_;
  RunningApp app_ = app_of(true, "mac");
  const std::string unreachable_ =
      R"({"current": "2026.6.21", "update_available": false, "ok": false})";
};

// The same manifest is read once directly and once through a redirect, and both times it gives the
// full record, so a redirect that stays on HTTPS is followed.
TEST_F(UpdateCheckChannel, ReadsTheManifestOverHttpsWithItsHeaders) {
  channel_.put("version.json",
               R"({"version": "2026.7.1", "notes": "Faster", "mac": {"url": "https://c/m.zip", "sha256": "AB"}})");
  const std::string want =
      R"({"current": "2026.6.21", "update_available": true, "ok": true, "latest": "2026.7.1", "notes": "Faster", "download_url": "https://c/m.zip", "sha256": "AB", "can_self_update": true})";
  channel_.use_manifest();
  EXPECT_EQ(to_json(update_check(app_)), want);
  // The request log holds exactly one line: the fetch went over TLS to /version.json, identified
  // itself with the current version and asked for no cached copy.
  EXPECT_EQ(channel_.requests(), "TLS /version.json KelvaneUpdater/2026.6.21 | no-cache\n");
  channel_.use_manifest("/redirect/version.json");
  EXPECT_EQ(to_json(update_check(app_)), want);
}

// Each way the fetch can fail gives the same unreachable_ record instead of an exception. The
// cases are a refused connection, a missing file, a server error, a body that is not JSON, a body
// that is not valid UTF-8, and an empty body.
TEST_F(UpdateCheckChannel, AnyFailureOfTheFetchIsNoUpdateInformation) {
  channel_.put("version.json", R"({"version": "2027"})");
  channel_.put("text.json", "<html>not json</html>");
  // The lone \xe9 byte makes this body invalid UTF-8, although it is otherwise a well-formed
  // manifest.
  channel_.put("latin1.json", "{\"version\": \"2027\", \"notes\": \"caf\xe9\"}");
  channel_.put("empty.json", "");
  struct {
    std::string url;
  } cases[] = {
      {"https://127.0.0.1:" + std::to_string(kelvane::testing::closed_port()) + "/version.json"},
      {channel_.base() + "/missing.json"},
      {channel_.base() + "/status/500"},
      {channel_.base() + "/text.json"},
      {channel_.base() + "/latin1.json"},
      {channel_.base() + "/empty.json"},
  };
  for (const auto& c : cases) {
    ::setenv("KELVANE_UPDATE_URL", c.url.c_str(), 1);
    EXPECT_EQ(to_json(update_check(app_)), unreachable_) << c.url;
  }
}

// The manifest names the digest that vouches for the download, so it is read over verified
// HTTPS only. The plain listener serves the same manifest: were an http:// address followed,
// the check would succeed and the plain listener would log the request.
TEST_F(UpdateCheckChannel, PlainHttpAndUntrustedCertificatesAreNeverRead) {
  channel_.put("version.json", R"({"version": "2027", "mac": {"url": "https://c/m.zip", "sha256": "d"}})");
  for (std::string url : {channel_.plain_base() + "/version.json",
                          channel_.base() + "/redirect-http/version.json"}) {
    ::setenv("KELVANE_UPDATE_URL", url.c_str(), 1);
    EXPECT_EQ(to_json(update_check(app_)), unreachable_) << url;
  }
  // A "PLAIN" line in the log would mean the plain listener was contacted, so its absence shows
  // that neither address was fetched.
  EXPECT_EQ(channel_.requests().find("PLAIN"), std::string::npos) << channel_.requests();

  // Pointing SSL_CERT_FILE at a CA made for another name leaves the channel's certificate
  // unverifiable, so even the good HTTPS manifest fails.
  testing::TempDir other("kelvane-other-ca");
  auto certs = kelvane::testing::make_test_certificates(other.path(), "other");
  ::setenv("SSL_CERT_FILE", path_to_utf8(certs.ca_file).c_str(), 1);
  channel_.use_manifest();
  EXPECT_EQ(to_json(update_check(app_)), unreachable_);
}

// Unlike a fetch failure, a manifest that arrives and parses but is an array escapes as an
// exception.
TEST_F(UpdateCheckChannel, AManifestThatIsNoObjectFailsTheCheck) {
  channel_.put("version.json", "[\"2027\"]");
  channel_.use_manifest();
  EXPECT_THROW(update_check(app_), std::runtime_error);
}

}  // namespace
}  // namespace kelvane::update
