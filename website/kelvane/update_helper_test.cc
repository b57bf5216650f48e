// The helper scripts, byte for byte, and the macOS one run by bash: swap, rollback, clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "website/kelvane/update.h"
#include "website/kelvane/update_test_support.h"

namespace kelvane::update {
namespace {

const std::string EM_DASH = "\xe2\x80\x94";

// The script's path arguments appear double-quoted and unchanged because they hold no character
// that needs escaping.
TEST(UpdateHelper, MacScriptByteForByte) {
  stdfs::path helper = write_mac_helper("/w/.kelvane-update/unpacked/r/Tolvenor",
                                        "/w/Tolvenor", "/w/Tolvenor/Tolvenor", 4242);
  const std::string want =
      "#!/bin/bash\n"
      "# Kelvane self-update helper " + EM_DASH + " waits for the app to exit, swaps, relaunches.\n"
      "while kill -0 4242 2>/dev/null; do sleep 0.4; done\n"
      "xattr -dr com.apple.quarantine \"/w/.kelvane-update/unpacked/r/Tolvenor\" 2>/dev/null || true\n"
      "rm -rf \"/w/Tolvenor.bak\" 2>/dev/null || true\n"
      "mv \"/w/Tolvenor\" \"/w/Tolvenor.bak\" 2>/dev/null\n"
      "mv \"/w/.kelvane-update/unpacked/r/Tolvenor\" \"/w/Tolvenor\" 2>/dev/null\n"
      "if [ ! -x \"/w/Tolvenor/Tolvenor\" ] && [ -d \"/w/Tolvenor.bak\" ]; then rm -rf \"/w/Tolvenor\" 2>/dev/null; mv \"/w/Tolvenor.bak\" \"/w/Tolvenor\" 2>/dev/null; fi\n"
      "rm -rf \"/w/Tolvenor.bak\" 2>/dev/null || true\n"
      "nohup \"/w/Tolvenor/Tolvenor\" >/dev/null 2>&1 &\n"
      "rm -rf \"/w/.kelvane-update\" 2>/dev/null || true\n"
      "rm -f \"$0\"\n";
  EXPECT_EQ(read_file(helper), want);
  // The helper is written directly into the system temporary directory, under a random name with a
  // ".sh" extension.
  EXPECT_EQ(helper.parent_path(), stdfs::temp_directory_path());
  EXPECT_EQ(helper.extension(), ".sh");
  struct stat st;
  ASSERT_EQ(::stat(helper.c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits along with the permission bits, so the mode
  // must be exactly 0755 with none of those extra bits set.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // A second helper gets a different random name instead of overwriting the first.
  stdfs::path second = write_mac_helper("/a/n", "/a/Tolvenor", "/a/Tolvenor/Tolvenor", 1);
  EXPECT_NE(second, helper);
  stdfs::remove(helper);
  stdfs::remove(second);
}

// The batch file is produced on any host: paths are copied as given, lines end in CRLF, and the
// fallback checks for Tolvenor.exe inside the app folder.
TEST(UpdateHelper, WindowsScriptByteForByte) {
  stdfs::path helper = write_windows_helper("/w/.kelvane-update/unpacked/Tolvenor",
                                            "/w/Tolvenor", "/w/Tolvenor/Tolvenor.exe", 77);
  const std::string want =
      "@echo off\r\n"
      "rem Kelvane self-update helper " + EM_DASH + " waits for the app to exit, swaps, relaunches.\r\n"
      ":wait\r\n"
      "tasklist /FI \"PID eq 77\" | find \"77\" >nul && (ping -n 2 127.0.0.1 >nul & goto wait)\r\n"
      "rmdir /S /Q \"/w/Tolvenor.bak\" 2>nul\r\n"
      "move \"/w/Tolvenor\" \"/w/Tolvenor.bak\" >nul 2>&1\r\n"
      "move \"/w/.kelvane-update/unpacked/Tolvenor\" \"/w/Tolvenor\" >nul 2>&1\r\n"
      "if not exist \"/w/Tolvenor/Tolvenor.exe\" if exist \"/w/Tolvenor.bak/*\" ( rmdir /S /Q \"/w/Tolvenor\" 2>nul & move \"/w/Tolvenor.bak\" \"/w/Tolvenor\" >nul 2>&1 )\r\n"
      "rmdir /S /Q \"/w/Tolvenor.bak\" 2>nul\r\n"
      "start \"\" \"/w/Tolvenor/Tolvenor.exe\"\r\n"
      "rmdir /S /Q \"/w/.kelvane-update\" 2>nul\r\n"
      "(goto) 2>nul & del \"%~f0\"\r\n";
  EXPECT_EQ(read_file(helper), want);
  EXPECT_EQ(helper.extension(), ".bat");
  stdfs::remove(helper);
}

// Folder names are the user's: whatever characters they hold, they stay names.
TEST(UpdateHelper, OddFolderNamesStayNames) {
  testing::TempDir tmp("kelvane-helper");
  // The folder name holds a command substitution, backticks, double quotes and a backslash, which
  // covers every character bash_quoted escapes.
  stdfs::path dir = tmp.path() / "Law $(touch pwned) `touch pwned2` \"q\" \\ firm";
  testing::InstalledApp installed(dir);
  stdfs::path new_dir = installed.staging() / "unpacked" / "Tolvenor";
  // The new build's executable must end up leaving "new\n" in the marker once the helper
  // relaunches it.
  write_file(new_dir / "Tolvenor", testing::app_script(installed.marker, "new"));
  stdfs::permissions(new_dir / "Tolvenor", static_cast<stdfs::perms>(0755));
  // The pid is one that no running process is expected to have, so the "kill -0" wait loop ends at
  // once.
  stdfs::path helper = write_mac_helper(new_dir, installed.app, installed.exe, 999999999);
  ProcessOptions options;
  options.cwd = tmp.path();
  options.timeout = std::chrono::seconds(30);
  // The script runs with tmp as its working directory, so any command that slipped out of the
  // quoting would create the "pwned" files there.
  ProcessResult r = run_process({"/bin/bash", path_to_utf8(helper)}, options);
  ASSERT_TRUE(r.ok()) << r.err;
  // The relaunch runs in the background under nohup, so the script can exit first and the marker
  // has to be polled for.
  ASSERT_TRUE(testing::wait_for([&] { return path_exists(installed.marker); }));
  EXPECT_EQ(read_file(installed.marker), "new\n");
  EXPECT_FALSE(path_exists(tmp.path() / "pwned"));
  EXPECT_FALSE(path_exists(tmp.path() / "pwned2"));
  // The last two lines of the script delete the staging folder and the helper itself.
  EXPECT_FALSE(path_exists(installed.staging()));
  EXPECT_FALSE(path_exists(helper));

  stdfs::path bat = write_windows_helper("C:\\100%\\new", "C:\\100%\\Tolvenor",
                                         "C:\\100%\\Tolvenor\\Tolvenor.exe", 5);
  std::string batch = read_file(bat);
  stdfs::remove(bat);
  // The "%" in each path is doubled, so "100%" stays literal when the batch file runs.
  EXPECT_NE(batch.find("start \"\" \"C:\\100%%\\Tolvenor\\Tolvenor.exe\"\r\n"), std::string::npos)
      << batch;
}

}  // namespace
}  // namespace kelvane::update
