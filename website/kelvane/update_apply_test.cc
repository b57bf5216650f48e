// The update: download and verification, unpacking, and apply with its refusals and failures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/json.h"
#include "platform/sha256.h"
#include "website/kelvane/content_error.h"
#include "website/kelvane/update.h"
#include "website/kelvane/update_test_support.h"

namespace kelvane::update {
namespace {

using testing::ZipEntry;

std::string pseudo_random(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 7;
  for (char& c : data) {
    // A fixed seed of 7 makes every run produce the same bytes and digest. Each byte is the top
    // eight bits of the state after one step.
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// Used to show that a digest given in upper case is still accepted.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

uint32_t mode_of(const stdfs::path& p) {
  // `lstat` reports a link as a link, so `S_ISREG` on this mode proves that a link member became a
  // regular file.
  struct stat st;
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

// Every file and folder below `dir`, as relative texts.
std::vector<std::string> tree(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : stdfs::recursive_directory_iterator(dir)) {
    out.push_back(path_to_utf8(stdfs::relative(e.path(), dir)));
  }
  // Sorting makes the comparisons independent of the order in which the file system lists entries.
  std::sort(out.begin(), out.end());
  return out;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // At 2 MiB + 12345 bytes, the writer flushes two full pieces and `finish` writes the last
    // 12345 bytes.
    data_ = pseudo_random(2 * (1 << 20) + 12345);  // more than two pieces of 1 MiB
    digest_ = sha256_hex(data_);
    channel_.put("release.zip", data_);
  }
  // The staging folder does not exist beforehand, so each download must create it.
  stdfs::path dest() const { return tmp_.path() / "staging" / "release.zip"; }
  // Returns the thrown text, or "no failure" when the download succeeded.
  std::string error_of(const std::string& url, const std::string& digest,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    try {
      download_and_verify(url, digest, dest(), timeout);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }

  testing::Channel channel_;
  testing::TempDir tmp_{"kelvane-download"};
  std::string data_, digest_;
};

TEST_F(Download, WritesAndVerifiesTheArchive) {
  // The manifest's digest may be in upper case.
  for (std::string path : {"/release.zip", "/redirect/release.zip"}) {
    // Both the direct path and the redirected one are fetched into the same `dest`; the second
    // download replaces the first file.
    EXPECT_EQ(download_and_verify(channel_.base() + path, upper(digest_), dest()), dest());
    EXPECT_EQ(read_file(dest()), data_) << path;
  }
  // The logged line shows the archive was requested over TLS with the updater's User-Agent and the
  // no-cache header.
  EXPECT_NE(channel_.requests().find("TLS /release.zip KelvaneUpdater | no-cache\n"),
            std::string::npos)
      << channel_.requests();
}

TEST_F(Download, FailuresLeaveNoArchiveBehind) {
  // A well-formed 64-digit digest that differs from the real one, so only the comparison can fail.
  std::string wrong = std::string(63, '0') + "1";
  EXPECT_EQ(error_of(channel_.base() + "/release.zip", wrong),
            "download integrity check failed (sha256 " + digest_ + " != " + wrong + ")");
  EXPECT_FALSE(path_exists(dest()));
  // Only the archive is removed; its folder stays.
  EXPECT_TRUE(stdfs::is_directory(dest().parent_path()));

  struct {
    std::string path;
    std::string want;  // the start of the failure's text
  } cases[] = {
      {"/truncate/release.zip", "download failed: "},
      {"/missing.zip", "download failed: HTTP status 404"},
      {"/status/503", "download failed: HTTP status 503"},
  };
  // The truncated answer fails inside the transfer, while 404 and 503 fail on status. In every
  // case the partially written file must be gone.
  for (const auto& c : cases) {
    std::string error = error_of(channel_.base() + c.path, digest_);
    EXPECT_EQ(error.substr(0, c.want.size()), c.want) << c.path << ": " << error;
    EXPECT_FALSE(path_exists(dest())) << c.path;
  }
  // A port with nothing listening on it gives a connect failure before any byte arrives.
  std::string closed =
      "https://127.0.0.1:" + std::to_string(kelvane::testing::closed_port()) + "/release.zip";
  EXPECT_EQ(error_of(closed, digest_).substr(0, 35), "download failed: could not connect:");
}

// A channel that goes silent mid-answer is given up after the per-read time-out.
TEST_F(Download, StalledDownloadEndsAfterTheReadTimeOut) {
  // A 2-second time-out keeps the test short; the message reports it in whole seconds.
  std::string error =
      error_of(channel_.base() + "/stall/release.zip", digest_, std::chrono::seconds(2));
  EXPECT_EQ(error, "download failed: timed out: no data for 2 seconds");
  EXPECT_FALSE(path_exists(dest()));
  EXPECT_TRUE(stdfs::is_directory(dest().parent_path()));
}

TEST_F(Download, OnlyHttpsIsFollowed) {
  // Covers a plain http address and an https path that redirects to http. Both must fail without
  // leaving a file.
  for (std::string url : {channel_.plain_base() + "/release.zip",
                          channel_.base() + "/redirect-http/release.zip"}) {
    std::string error = error_of(url, digest_);
    EXPECT_NE(error, "no failure") << url;
    EXPECT_FALSE(path_exists(dest())) << url;
  }
  // The absence of any "PLAIN" line shows that the client refused before connecting, not after
  // getting an answer.
  EXPECT_EQ(channel_.requests().find("PLAIN"), std::string::npos) << channel_.requests();
}

// On POSIX, backslash, ':' and the other Windows-reserved characters are ordinary name characters,
// so the posix column keeps drive letters and backslashes.
TEST(UpdateUnpack, MemberNamesAreMadeRelative) {
  struct {
    std::string name;
    std::string posix, windows;
  } cases[] = {
      {"Tolvenor/Tolvenor", "Tolvenor/Tolvenor", "Tolvenor/Tolvenor"},
      {"../x", "x", "x"},
      {"../../../etc/x", "etc/x", "etc/x"},
      {"/abs/x", "abs/x", "abs/x"},
      {"a/./b//c/", "a/b/c", "a/b/c"},
      {"a/../../b", "a/b", "a/b"},
      {"C:/x/y", "C:/x/y", "x/y"},
      {"C:\\x\\y", "C:\\x\\y", "x/y"},
      {"C:..\\..\\x", "C:..\\..\\x", "x"},
      {"..\\..\\x", "..\\..\\x", "x"},
      {"\\\\host\\share\\x", "\\\\host\\share\\x", "x"},
      {"//host/share/x", "host/share/x", "x"},
      {"x/a:b?c*d<e>f|g\"h.txt.", "x/a:b?c*d<e>f|g\"h.txt.", "x/a_b_c_d_e_f_g_h.txt"},
      {"dir.../file", "dir.../file", "dir/file"},
      {"...", "...", ""},
      {"..", "", ""},
      {"../", "", ""},
      {"", "", ""},
      {std::string("..\0x", 4), ".._x", ".._x"},
      {std::string("a/\0/b", 5), "a/_/b", "a/_/b"},
      {std::string("\0C:\\Windows\\x.dll", 17), "_C:\\Windows\\x.dll", "_C_/Windows/x.dll"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_member_name(c.name, false), c.posix) << c.name;
    EXPECT_EQ(relative_member_name(c.name, true), c.windows) << c.name;
  }
}

class Unpack : public ::testing::Test {
 protected:
  stdfs::path zip(const std::vector<ZipEntry>& entries) {
    // The archive sits in the temporary root, outside the unpack directory, which is why
    // "release.zip" appears in the tree below.
    stdfs::path archive = tmp_.path() / "release.zip";
    kelvane::testing::write_zip(archive, entries);
    return archive;
  }
  stdfs::path unpacked() const { return tmp_.path() / "staging" / "unpacked"; }
  testing::TempDir tmp_{"kelvane-unpack"};
};

TEST_F(Unpack, NoMemberLandsOutsideTheUnpackDirectory) {
  // On POSIX, "C:/drive.txt" becomes a folder literally named "C:" inside the unpack directory.
  stdfs::path archive = zip({{"../escape.txt", "1"},
                             {"../../escape2.txt", "2"},
                             {"/abs.txt", "3"},
                             {"C:/drive.txt", "4"},
                             {"a/../../up.txt", "5"},
                             {"Tolvenor/Tolvenor", "exe", 0100755}});
  stdfs::path found = extract_app_folder(archive, unpacked());
  EXPECT_EQ(found, unpacked() / "Tolvenor");
  // Listing the whole temporary root proves that no member landed above "staging/unpacked".
  EXPECT_EQ(tree(tmp_.path()),
            (std::vector<std::string>{"release.zip", "staging", "staging/unpacked",
                                      "staging/unpacked/C:", "staging/unpacked/C:/drive.txt",
                                      "staging/unpacked/Tolvenor",
                                      "staging/unpacked/Tolvenor/Tolvenor",
                                      "staging/unpacked/a", "staging/unpacked/a/up.txt",
                                      "staging/unpacked/abs.txt", "staging/unpacked/escape.txt",
                                      "staging/unpacked/escape2.txt"}));
  EXPECT_EQ(read_file(unpacked() / "escape.txt"), "1");
  EXPECT_EQ(read_file(unpacked() / "a" / "up.txt"), "5");
}

TEST_F(Unpack, ExecutableBitsSurviveAndLinksBecomeFiles) {
  stdfs::path probe = tmp_.path() / "probe";
  write_file(probe, "");
  // The probe measures the default mode for new files here (after the umask), so the expected
  // modes hold on any system.
  uint32_t plain = mode_of(probe) & 0777;  // what the system gives a new file here
  // The modes carry a type: 0100000 is a regular file, 040000 a folder and 0120000 a symbolic
  // link.
  stdfs::path archive = zip({{"Tolvenor/", "", 040700},
                             {"Tolvenor/Tolvenor", "exe", 0100755},
                             {"Tolvenor/lib/tool", "tool", 0100700},
                             {"Tolvenor/notes.txt", "n", 0100644},
                             {"Tolvenor/wide-open", "w", 0100777},
                             {"Tolvenor/dos.txt", "d", 0},
                             {"Tolvenor/link", "/etc/passwd", 0120777}});
  stdfs::path app = extract_app_folder(archive, unpacked());
  struct {
    std::string name;
    uint32_t want;
  } cases[] = {
      {"Tolvenor", plain | ((plain & 0444) >> 2)},
      {"lib/tool", plain | 0100},
      {"notes.txt", plain},
      {"wide-open", plain | ((plain & 0444) >> 2)},
      {"dos.txt", plain},
      {"link", plain},
  };
  for (const auto& c : cases) {
    uint32_t mode = mode_of(app / c.name);
    EXPECT_TRUE(S_ISREG(mode)) << c.name;
    EXPECT_EQ(mode & 0777, c.want) << c.name << std::oct << " got " << (mode & 0777);
  }
  // The link member's target text becomes the content of an ordinary file.
  EXPECT_EQ(read_file(app / "link"), "/etc/passwd");
  EXPECT_EQ(::access((app / "Tolvenor").c_str(), X_OK), 0);
}

TEST_F(Unpack, TheFirstTolvenorFolderHoldingTheExecutableIsTheApp) {
  struct {
    std::vector<ZipEntry> entries;
    std::string want;  // relative to the unpack directory
  } cases[] = {
      // A shallower decoy without the executable is passed over.
      {{{"Tolvenor/README.txt", "decoy"}, {"dist/v2/Tolvenor/Tolvenor", "exe", 0100755}},
       "dist/v2/Tolvenor"},
      {{{"a/b/c/Tolvenor/Tolvenor.exe", "exe"}}, "a/b/c/Tolvenor"},
      {{{"../../Tolvenor/Tolvenor", "exe", 0100755}}, "Tolvenor"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty unpack directory, so members from an earlier case cannot
    // satisfy the search.
    stdfs::remove_all(unpacked());
    EXPECT_EQ(extract_app_folder(zip(c.entries), unpacked()), unpacked() / c.want) << c.want;
  }
}

TEST_F(Unpack, ArchivesWithoutAnAppFolderOrUnreadableFail) {
  // The cases are: a folder without an executable; a file named like the app folder; and an
  // executable whose parent folder is not named Tolvenor.
  for (const auto& entries : std::vector<std::vector<ZipEntry>>{
           {{"Tolvenor/README.txt", "no executable"}},
           {{"Tolvenor", "a file, not a folder", 0100755}},
           {{"Other/Tolvenor", "exe", 0100755}},
       }) {
    stdfs::remove_all(unpacked());
    try {
      extract_app_folder(zip(entries), unpacked());
      ADD_FAILURE() << entries[0].name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "no Tolvenor/ app folder found inside the update zip");
    }
  }
  // Beginning with "PK" does not make a readable archive; the failure is thrown as
  // `std::runtime_error`.
  write_file(tmp_.path() / "junk.zip", "PK not really");
  EXPECT_THROW(extract_app_folder(tmp_.path() / "junk.zip", unpacked()), std::runtime_error);
}

class Apply : public ::testing::Test {
 protected:
  std::string put_release(uint32_t exe_mode = 0100755) {
    // The release comes from the support code, with "new" as its marker text and `exe_mode` for
    // its executable. Its digest is what the manifest would name.
    std::string zip = testing::release_zip(tmp_.path(), installed_.marker, "new", exe_mode);
    channel_.put("release.zip", zip);
    return sha256_hex(zip);
  }
  std::string url() const { return channel_.base() + "/release.zip"; }

  testing::Channel channel_;
  testing::TempDir tmp_{"kelvane-apply"};
  // `tmp_` is declared before `installed_`, so it is constructed first and its path exists when
  // `installed_` uses it.
  testing::InstalledApp installed_{tmp_.path()};
};

TEST_F(Apply, RefusalsTouchNothing) {
  std::string digest = put_release();
  // Refusals never start a helper, so the process id given here is never waited on.
  RunningApp mac = installed_.running(1);
  RunningApp source = mac;
  source.frozen = false;
  RunningApp other = mac;
  other.platform = "";
  struct {
    RunningApp app;
    std::string url, digest, reason;
  } cases[] = {
      {source, url(), digest, "self-update is only available in the installed app"},
      {other, url(), digest, "self-update isn't supported on this platform (linux)"},
      {mac, "", digest, "no download URL in the update manifest"},
      {mac, url(), "", "no SHA-256 checksum in the update manifest"},
      {mac, channel_.plain_base() + "/release.zip", digest,
       "the download address in the update manifest is not a secure https:// address"},
  };
  for (const auto& c : cases) {
    Value r = apply(c.app, c.url, c.digest);
    // A refusal's record is "ok", then "reason", then the plan's members; `substr(1)` drops the
    // plan JSON's opening brace so the two texts join.
    EXPECT_EQ(to_json(r), R"({"ok": false, "reason": ")" + c.reason + "\", " +
                              to_json(plan(c.app)).substr(1))
        << c.reason;
  }
  EXPECT_EQ(channel_.requests(), "");
  EXPECT_FALSE(path_exists(installed_.staging()));
}

TEST_F(Apply, DryRunNamesWhatWouldHappen) {
  RunningApp mac = installed_.running(1);
  // The digest "ab" is never checked, because a dry run downloads nothing.
  Value r = apply(mac, url(), "ab", true);
  // `app_dir` resolves links, so the expected paths are resolved too.
  std::string app = path_to_utf8(resolve_path(installed_.app));
  std::string staging = path_to_utf8(resolve_path(installed_.staging()));
  EXPECT_EQ(to_json(r), R"({"ok": true, "dry_run": true, "would_download": ")" + url() +
                            R"(", "would_replace": ")" + app + R"(", "staging": ")" + staging +
                            "\", " + to_json(plan(mac)).substr(1));
  EXPECT_EQ(channel_.requests(), "");
  EXPECT_FALSE(path_exists(installed_.staging()));
}

TEST_F(Apply, FailuresAfterTheChecksLeaveTheAppAloneAndAreClearedNextTime) {
  RunningApp mac = installed_.running(1);
  std::string digest = put_release();
  write_file(installed_.staging() / "left-over.txt", "from an earlier attempt");
  std::string wrong(64, 'f');
  EXPECT_THROW(apply(mac, url(), wrong), std::runtime_error);
  // The earlier leftover is cleared when `apply` begins, and the archive with the wrong digest is
  // removed, so staging ends up empty.
  EXPECT_EQ(tree(installed_.staging()), std::vector<std::string>{});

  // An archive without an app folder: what was unpacked stays in staging.
  kelvane::testing::write_zip(tmp_.path() / "empty.zip", {{"readme.txt", "r"}});
  std::string empty = read_file(tmp_.path() / "empty.zip");
  channel_.put("empty.zip", empty);
  try {
    apply(mac, channel_.base() + "/empty.zip", sha256_hex(empty));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no Tolvenor/ app folder found inside the update zip");
  }
  // The unpacked members stay in staging until the next `apply` clears them.
  EXPECT_EQ(tree(installed_.staging()),
            (std::vector<std::string>{"release.zip", "unpacked", "unpacked/readme.txt"}));

  // Neither failure changed the installed app or created a backup.
  EXPECT_EQ(tree(installed_.app), (std::vector<std::string>{"Tolvenor", "ui", "ui/index.html"}));
  EXPECT_EQ(read_file(installed_.app / "ui" / "index.html"), "old");
  EXPECT_FALSE(path_exists(installed_.backup()));
  (void)digest;
}

// The whole update without the server: download, unpack, helper; the helper waits for the
// stand-in of the running app to end, swaps the folders and starts the new executable.
TEST_F(Apply, StartedUpdateSwapsTheFolderOnceTheAppHasEnded) {
  std::string digest = put_release();
  testing::StandIn running(1.0);
  // The digest is passed in upper case, which also exercises the case-insensitive comparison in a
  // full update.
  Value r = apply(installed_.running(running.pid()), url(), upper(digest));
  ASSERT_TRUE(r.at("ok").truthy()) << to_json(r);
  EXPECT_TRUE(r.at("will_restart").truthy());
  EXPECT_EQ(r.at("replaced").as_string(), path_to_utf8(resolve_path(installed_.app)));
  stdfs::path helper = path_from_utf8(r.at("helper").as_string());
  EXPECT_EQ(helper.extension(), ".sh");
  EXPECT_EQ(r.at("can_self_update"), Value(true));
  // The helper waits as long as the app is running.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_file(installed_.app / "ui" / "index.html"), "old");

  ASSERT_TRUE(testing::wait_for([&] { return path_exists(installed_.marker); }));
  EXPECT_EQ(read_file(installed_.marker), "new\n");
  EXPECT_EQ(read_file(installed_.app / "ui" / "index.html"), "new");
  // Once the swap is done, the staging folder, the helper script and the backup are all gone.
  ASSERT_TRUE(testing::wait_for([&] { return !path_exists(installed_.staging()); }));
  EXPECT_TRUE(testing::wait_for([&] { return !path_exists(helper); }));
  EXPECT_FALSE(path_exists(installed_.backup()));
}

// A release whose executable is not executable: the previous version comes back and is started.
TEST_F(Apply, UnusableReleaseRollsBackToThePreviousVersion) {
  // Mode 0644 records no execute bits, so the unpacked executable stays non-executable; the helper
  // finds the new version unusable and rolls back.
  std::string digest = put_release(0100644);
  testing::StandIn running(0.3);
  Value r = apply(installed_.running(running.pid()), url(), digest);
  ASSERT_TRUE(r.at("ok").truthy()) << to_json(r);
  ASSERT_TRUE(testing::wait_for([&] { return path_exists(installed_.marker); }));
  // The old executable wrote the marker, which shows the previous version was the one restarted.
  EXPECT_EQ(read_file(installed_.marker), "old\n");
  EXPECT_EQ(read_file(installed_.app / "ui" / "index.html"), "old");
  EXPECT_EQ(tree(installed_.app), (std::vector<std::string>{"Tolvenor", "ui", "ui/index.html"}));
  ASSERT_TRUE(testing::wait_for([&] { return !path_exists(installed_.staging()); }));
  EXPECT_FALSE(path_exists(installed_.backup()));
}

class ApplyUpdateRoute : public Apply {
 protected:
  // Turns each outcome into a status-like prefix: `ContentError` gives "400", any other exception
  // "500", and a normal answer "answered".
  std::string error_of(const RunningApp& app) {
    try {
      apply_update(app);
    } catch (const ContentError& e) {
      return std::string("400 ") + e.what();
    } catch (const std::exception& e) {
      return std::string("500 ") + e.what();
    }
    return "answered";
  }
};

TEST_F(ApplyUpdateRoute, EveryRefusalIsASentenceForTheUser) {
  std::string digest = put_release();
  RunningApp mac = installed_.running(1);
  RunningApp source = mac;
  source.frozen = false;
  RunningApp other = mac;
  other.platform = "";
  std::string closed =
      "https://127.0.0.1:" + std::to_string(kelvane::testing::closed_port()) + "/version.json";
  auto manifest = [&](const std::string& entry) {
    return R"({"version": "2026.7.1", "mac": )" + entry + "}";
  };
  std::string good = manifest(R"({"url": ")" + url() + R"(", "sha256": ")" + digest + "\"}");
  struct {
    RunningApp app;
    std::string manifest_url, manifest, want;
  } cases[] = {
      {mac, closed, good,
       "400 Couldn't reach the update channel right now. Check your connection and try again."},
      {mac, "/version.json", "not json",
       "400 Couldn't reach the update channel right now. Check your connection and try again."},
      {mac, channel_.plain_base() + "/version.json", good,
       "400 The update channel's address is not a secure https:// address, so no update was "
       "downloaded. You can still download it manually."},
      {source, "/version.json", good,
       "400 self-update is only available in the installed app. You can still download it "
       "manually."},
      {other, "/version.json", good,
       "400 self-update isn't supported on this platform (linux). You can still download it "
       "manually."},
      {mac, "/version.json", manifest(R"({"sha256": "ab"})"),
       "400 no download URL in the update manifest. You can still download it manually."},
      {mac, "/version.json", manifest(R"({"url": ")" + url() + R"("})"),
       "400 no SHA-256 checksum in the update manifest. You can still download it manually."},
      {mac, "/version.json", manifest(R"({"url": "http://c/r.zip", "sha256": "ab"})"),
       "400 the download address in the update manifest is not a secure https:// address. You "
       "can still download it manually."},
      {mac, "/version.json", manifest(R"({"url": ")" + url() + R"(", "sha256": "00"})"),
       "500 download integrity check failed (sha256 " + digest + " != 00)"},
      {mac, "/version.json", "[1]", "500 the update manifest is not a JSON object"},
  };
  for (const auto& c : cases) {
    channel_.put("version.json", c.manifest);
    // Manifest addresses starting with "/" are made absolute on the channel; the resulting address
    // is passed through KELVANE_UPDATE_URL for this case.
    std::string u = c.manifest_url[0] == '/' ? channel_.base() + c.manifest_url : c.manifest_url;
    ::setenv("KELVANE_UPDATE_URL", u.c_str(), 1);
    EXPECT_EQ(error_of(c.app), c.want) << c.manifest_url << " " << c.manifest;
  }
  // None of the cases changed the installed app.
  EXPECT_EQ(read_file(installed_.app / "ui" / "index.html"), "old");
}

TEST_F(ApplyUpdateRoute, UpToDateAndStarted) {
  std::string digest = put_release();
  std::string entry = R"(, "mac": {"url": ")" + url() + R"(", "sha256": ")" + digest + "\"}}";
  channel_.put("version.json", R"({"version": "2026.06.21")" + entry);
  channel_.use_manifest();
  // The manifest's "2026.06.21" appears as "2026.6.21" in the message, and the archive is never
  // requested when nothing is newer.
  EXPECT_EQ(to_json(apply_update(installed_.running(1))),
            R"({"ok": true, "up_to_date": true, "message": "You're already on the latest version (2026.6.21)."})");
  EXPECT_EQ(channel_.requests().find("release.zip"), std::string::npos);

  channel_.put("version.json", R"({"version": "2026.7.1")" + entry);
  testing::StandIn running(0.5);
  Value r = apply_update(installed_.running(running.pid()));
  EXPECT_TRUE(r.at("will_restart").truthy());
  EXPECT_EQ(r.at("message").as_string(),
            "Downloading the update\u2026 Kelvane will close and reopen in a moment.");
  // "message" is set after every other member, so it comes last in the record.
  EXPECT_EQ(r.as_table().back().first, "message");
  ASSERT_TRUE(testing::wait_for([&] { return path_exists(installed_.marker); }));
  EXPECT_EQ(read_file(installed_.app / "ui" / "index.html"), "new");
}

}  // namespace
}  // namespace kelvane::update
