// Windows file reads and durable replaces.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "platform/fs_detail.h"

namespace kelvane {

namespace {

[[noreturn]] void fail_win(const char* what, const stdfs::path& path, DWORD err) {
  fs_detail::fail(what, path, std::error_code(static_cast<int>(err), std::system_category()));
}

bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, data.data(), chunk, &done, nullptr)) return false;
    data.remove_prefix(done);
  }
  return true;
}

// Another program (a virus scanner, the search indexer, an editor) may hold the target open for
// a moment; those show as these errors and pass if we wait a little.
bool is_transient(DWORD err) {
  return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION ||
         err == ERROR_LOCK_VIOLATION;
}

}  // namespace

std::string read_file(const stdfs::path& path) {
  // Delete sharing lets a replace of this file go ahead while we read it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_win("cannot read", path, GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    fail_win("cannot read", path, err);
  }
  std::string data;
  data.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      fail_win("cannot read", path, err);
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  CloseHandle(h);
  return data;
}

void write_file_atomic(const stdfs::path& path, std::string_view data) {
  fs_detail::create_parents(path);
  const stdfs::path tmp = fs_detail::temp_sibling(path);
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_win("cannot write", tmp, GetLastError());
  if (!write_all(h, data) || !FlushFileBuffers(h)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    DeleteFileW(tmp.c_str());
    fail_win("cannot write", tmp, err);
  }
  CloseHandle(h);
  // Write-through returns only once the rename is on disk, which also covers the directory.
  DWORD err = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(tmp.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return;
    }
    err = GetLastError();
    if (!is_transient(err)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  DeleteFileW(tmp.c_str());
  fail_win("cannot replace", path, err);
}

}  // namespace kelvane
