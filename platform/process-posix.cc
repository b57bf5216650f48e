// POSIX processes (Linux and macOS): posix_spawn with our own pipes, standard input fed and both
// outputs drained by one poll loop so no pipe can fill up and stall the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace kelvane {

namespace {

using Clock = std::chrono::steady_clock;

// Pipes are created and marked close-on-exec while this is held, and programs are spawned under
// it too, so that a pipe made by one thread never leaks into a child another thread starts at the
// same moment (a leaked write end would keep our reader from ever seeing the end of the output).
// pipe2 would make the flag atomic but does not exist on macOS.
std::mutex spawn_mutex;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A descriptor that closes on exec and is above the three standard ones, so that dup2 onto 0, 1
// or 2 in the child always makes a fresh, inheritable copy.
bool prepare_fd(int& fd) {
  if (fd <= 2) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    ::close(fd);
    fd = moved;
    return true;
  }
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

struct Pipe {
  int fds[2] = {-1, -1};
  bool open() {
    if (::pipe(fds) != 0) return false;
    return prepare_fd(fds[0]) && prepare_fd(fds[1]);
  }
  ~Pipe() {
    close_fd(fds[0]);
    close_fd(fds[1]);
  }
};

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// This process's environment with the given variables added or replaced.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, value] : changes) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : changes) env.push_back(key + "=" + value);
  return env;
}

struct Spawn {
  pid_t pid = -1;
  int error = 0;  // errno value when the spawn failed
};

// The start code both runners share: the program's path, its arguments and environment, the
// descriptor actions, and the attributes (a new process group, or a new session when detached).
Spawn spawn(const std::filesystem::path& program, const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& env,
            posix_spawn_file_actions_t* actions, bool detached, bool own_group) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (detached) {
#ifdef __APPLE__
    // Only the descriptors the file actions name reach the child (see start_detached).
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
#endif
  } else if (own_group) {
    // With a time-out the child gets its own process group, so that killing it stops everything
    // it started as well. Without one it stays in ours: a program that asks on the terminal (a
    // password prompt) is then answered by the user instead of being stopped in the background.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  std::vector<std::string> args(argv);
  std::vector<char*> c_args = c_strings(args);
  std::vector<std::string> env_strings;
  std::vector<char*> c_env;
  char** envp = environ;
  if (!env.empty()) {
    env_strings = child_environment(env);
    c_env = c_strings(env_strings);
    envp = c_env.data();
  }
  Spawn s;
  s.error = ::posix_spawn(&s.pid, program.c_str(), actions, &attr, c_args.data(), envp);
  posix_spawnattr_destroy(&attr);
  return s;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return path_from_utf8(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = path_from_utf8(dir) / path_from_utf8(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  std::optional<std::filesystem::path> program = find_program(argv[0]);
  if (!program) {
    result.error = argv[0] + ": not found";
    return result;
  }

  Pipe in, out, err;
  Spawn child;
  {
    std::lock_guard<std::mutex> lock(spawn_mutex);
    if (!in.open() || !out.open() || !err.open()) {
      result.error = std::string("pipe: ") + std::strerror(errno);
      return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    // Not in POSIX before 2024 under this name, but present in glibc and on macOS.
    if (!options.cwd.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    }
    child = spawn(*program, argv, options.env, &actions, false, options.timeout.count() > 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  close_fd(in.fds[0]);
  close_fd(out.fds[1]);
  close_fd(err.fds[1]);
  if (child.error != 0) {
    result.error = argv[0] + ": " + std::strerror(child.error);
    return result;
  }
  result.started = true;

  const bool has_deadline = options.timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  // Milliseconds until the deadline for poll (-1: none), 0 once it has passed.
  auto poll_wait = [&]() -> int {
    if (!has_deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
  };
  auto kill_child = [&] {
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    result.timed_out = true;
  };

  // Feed standard input and drain both outputs together, so neither pipe can fill up and stall
  // the child.
  size_t written = 0;
  int& in_fd = in.fds[1];
  int& out_fd = out.fds[0];
  int& err_fd = err.fds[0];
  if (options.input.empty()) close_fd(in_fd);
  if (in_fd >= 0) set_nonblocking(in_fd);
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    int ready = ::poll(fds, n, poll_wait());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 && has_deadline && Clock::now() >= deadline) {
      kill_child();
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      int fd = fds[k].fd;
      if (fd == in_fd) {
        ssize_t w = ::write(fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // EPIPE (or any other failure): the child stopped reading; what it did not take is
        // dropped, as a shell pipeline would.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
          close_fd(in_fd);
        }
        continue;
      }
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        (fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd == out_fd ? out_fd : err_fd);
      }
    }
  }
  close_fd(in_fd);
  close_fd(out_fd);
  close_fd(err_fd);

  // The child may close its outputs and still run on; the deadline covers that wait as well.
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(child.pid, &status, has_deadline && !result.timed_out ? WNOHANG : 0);
    if (done == child.pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      status = -1;
      break;
    }
    if (Clock::now() >= deadline) {
      kill_child();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exit_code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (result.timed_out) result.exit_code = -1;
  return result;
}

bool start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::optional<std::filesystem::path> program = find_program(argv[0]);
  if (!program) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // A detached child outlives us: it must not keep any descriptor of ours open (a listening
  // socket or a pipe someone waits on), whether or not it was marked close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  Spawn child;
  {
    std::lock_guard<std::mutex> lock(spawn_mutex);
    child = spawn(*program, argv, {}, &actions, true, false);
  }
  posix_spawn_file_actions_destroy(&actions);
  // A detached child is not waited for here; reaping it is left to whoever outlives it (the
  // helper it starts ends this process soon after).
  return child.error == 0;
}

}  // namespace kelvane
