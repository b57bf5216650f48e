/*
 * Windows versions of the system helpers. They find the executable with GetModuleFileNameW using a
 * buffer that grows, open URLs with ShellExecuteW's "open" verb, and register a console control
 * handler that sets an atomic flag.
 */
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/system.h"

namespace kelvane {

namespace {

// The system runs console control handlers on a thread of their own, so the flag is atomic.
std::atomic<bool> interrupt_seen{false};

BOOL WINAPI on_console_event(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    interrupt_seen = true;
    // Returning TRUE marks the event as handled, so the default handler, which ends the process,
    // does not run.
    return TRUE;
  }
  return FALSE;  // closing the window ends the process as usual
}

}  // namespace

std::filesystem::path current_executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw std::runtime_error("cannot find the running executable");
    // When n equals the buffer size, the path was truncated. The buffer then doubles, for example
    // from 260 to 520, and the call is tried again.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

bool open_in_browser(const std::string& url) {
  std::wstring wide(url.begin(), url.end());  // the editor URL is plain ASCII
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a value above 32 on success. Values of 32 or less are error codes.
  return result > 32;
}

void catch_interrupt() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupted() { return interrupt_seen.load(); }

}  // namespace kelvane
