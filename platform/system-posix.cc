/*
 * POSIX versions of the system helpers. They find the executable through _NSGetExecutablePath on
 * macOS or /proc/self/exe elsewhere, and open URLs with open or xdg-open started detached. SIGINT
 * becomes a flag that interrupted() reads.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "platform/process.h"
#include "platform/system.h"

namespace kelvane {

namespace {

// The signal handler sets this. volatile sig_atomic_t is the type a handler may write.
volatile sig_atomic_t interrupt_seen = 0;

void on_interrupt(int) { interrupt_seen = 1; }

}  // namespace

std::filesystem::path current_executable_path() {
#ifdef __APPLE__
  uint32_t size = 0;
  // A call with a null buffer fails but stores the needed size in `size`.
  _NSGetExecutablePath(nullptr, &size);
  // The extra zero byte keeps the path terminated.
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    throw std::runtime_error("cannot find the running executable");
  }
  // It is made absolute against the current directory, because the reported path may be relative.
  return std::filesystem::absolute(std::filesystem::path(buf.data()));
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running executable: " + ec.message());
  return p;
#endif
}

bool open_in_browser(const std::string& url) {
#ifdef __APPLE__
  return start_detached({"open", url});
#else
  return start_detached({"xdg-open", url});
#endif
}

void catch_interrupt() {
  struct sigaction sa;
  // The struct is zeroed, so sa_flags stays 0 and SA_RESTART is not set.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // The result of sigaction is ignored. Once this call succeeds, Ctrl+C only sets the flag.
  sigaction(SIGINT, &sa, nullptr);
}

bool interrupted() { return interrupt_seen != 0; }

}  // namespace kelvane
