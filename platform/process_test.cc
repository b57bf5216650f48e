#include "platform/process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvane {
namespace {

using std::chrono::milliseconds;

ProcessOptions with_input(std::string input) {
  ProcessOptions o;
  o.input = std::move(input);
  return o;
}

TEST(Process, CapturesOutputsAndExitStatus) {
  ProcessResult r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.ok());
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
  ProcessResult r = run_process({"printf", "%s|", "a b", "$HOME", "; rm -rf /", "`x`"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "a b|$HOME|; rm -rf /|`x`|");
}

TEST(Process, FeedsInputAndDrainsLargeOutputOnBothPipes) {
  std::string input(1 << 20, 'x');
  struct {
    const char* script;
  } cases[] = {
      // Reads all input before writing its error output.
      {"cat; head -c 300000 /dev/zero >&2"},
      // Fills the error pipe before it reads a byte of input, then echoes the input.
      {"head -c 300000 /dev/zero >&2; cat"},
  };
  for (const auto& c : cases) {
    ProcessResult r = run_process({"sh", "-c", c.script}, with_input(input));
    EXPECT_TRUE(r.ok()) << c.script;
    EXPECT_EQ(r.out.size(), input.size()) << c.script;
    EXPECT_EQ(r.err.size(), 300000u) << c.script;
  }
}

// A child that stops reading its input must not end this process with SIGPIPE; what it did not
// read is dropped and its own result stands.
TEST(Process, ChildThatStopsReadingItsInputIsNotAnError) {
  ignore_sigpipe();
  std::string input(4 << 20, 'x');
  struct {
    std::vector<std::string> argv;
    int want_exit;
    std::string want_out;
  } cases[] = {
      {{"true"}, 0, ""},
      {{"sh", "-c", "exit 4"}, 4, ""},
      {{"head", "-c", "5"}, 0, "xxxxx"},
  };
  for (const auto& c : cases) {
    ProcessResult r = run_process(c.argv, with_input(input));
    EXPECT_TRUE(r.started) << c.argv[0];
    EXPECT_EQ(r.exit_code, c.want_exit) << c.argv[0];
    EXPECT_EQ(r.out, c.want_out) << c.argv[0];
    EXPECT_FALSE(r.timed_out) << c.argv[0];
  }
}

TEST(Process, RunsInTheGivenDirectory) {
  ProcessOptions o;
  o.cwd = "/";
  ProcessResult r = run_process({"pwd"}, o);
  EXPECT_EQ(r.out, "/\n");
}

TEST(Process, EnvironmentChangesReachTheChild) {
  ::setenv("KELVANE_TEST_REPLACED", "old", 1);
  ProcessOptions o;
  o.env = {{"KELVANE_TEST_ADDED", "a b=c"}, {"KELVANE_TEST_REPLACED", "new"}};
  ProcessResult r = run_process(
      {"sh", "-c", "printf '%s|%s|' \"$KELVANE_TEST_ADDED\" \"$KELVANE_TEST_REPLACED\"; "
                   "env | grep -c '^KELVANE_TEST_REPLACED='"},
      o);
  ::unsetenv("KELVANE_TEST_REPLACED");
  EXPECT_TRUE(r.ok()) << r.err;
  // Replaced, not added twice; the rest of the environment (PATH for sh) is inherited.
  EXPECT_EQ(r.out, "a b=c|new|1\n");
}

// Whether the process has ended (gone, or a zombie waiting for its parent to collect it). Waits a
// few seconds for a killed process whose parent was killed too to be collected by init.
bool process_ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Process, ChildIsKilledWhenItsTimeRunsOut) {
  struct {
    const char* script;
    std::string want_out;
  } cases[] = {
      // Still writing to its pipes when the time runs out; what it wrote before is kept.
      {"echo started; sleep 30", "started\n"},
      // Closed its outputs and runs on: the wait for its exit is bounded too.
      {"exec >/dev/null 2>&1; sleep 30", ""},
  };
  for (const auto& c : cases) {
    ProcessOptions o;
    o.timeout = milliseconds(300);
    ProcessResult r = run_process({"sh", "-c", c.script}, o);
    EXPECT_TRUE(r.started) << c.script;
    EXPECT_TRUE(r.timed_out) << c.script;
    EXPECT_EQ(r.exit_code, -1) << c.script;
    EXPECT_FALSE(r.ok()) << c.script;
    EXPECT_EQ(r.out, c.want_out) << c.script;
  }
}

TEST(Process, TimeOutAlsoStopsWhatTheChildStarted) {
  ProcessOptions o;
  o.timeout = milliseconds(300);
  ProcessResult r = run_process({"sh", "-c", "sleep 30 & echo $!; wait"}, o);
  EXPECT_TRUE(r.timed_out);
  pid_t grandchild = std::atoi(r.out.c_str());
  ASSERT_GT(grandchild, 0) << r.out;
  EXPECT_TRUE(process_ended(grandchild));
  if (!process_ended(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(Process, ChildThatEndsInTimeIsNotMarkedTimedOut) {
  ProcessOptions o;
  o.timeout = milliseconds(30000);
  ProcessResult r = run_process({"sh", "-c", "echo done"}, o);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "done\n");
}

TEST(Process, MissingProgramIsReportedNotThrown) {
  struct {
    std::vector<std::string> argv;
  } cases[] = {
      {{"kelvane-no-such-program"}},
      {{"/nonexistent-dir/kelvane-no-such-program", "x"}},
      {{}},
  };
  for (const auto& c : cases) {
    ProcessResult r = run_process(c.argv);
    std::string name = c.argv.empty() ? "(none)" : c.argv[0];
    EXPECT_FALSE(r.started) << name;
    EXPECT_FALSE(r.ok()) << name;
    EXPECT_FALSE(r.error.empty()) << name;
  }
  EXPECT_FALSE(find_program("kelvane-no-such-program").has_value());
  EXPECT_TRUE(find_program("sh").has_value());
}

// A detached child must not hold our descriptors: here the write end of a pipe that is not
// marked close-on-exec. Once we close our own copy the read end sees the end at once, although
// the child is still running.
TEST(Process, DetachedChildInheritsNoDescriptorsOfOurs) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(start_detached({"sh", "-c", "sleep 3"}));
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1) << "the detached child kept the pipe's write end";
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  ::close(fds[0]);
  EXPECT_FALSE(start_detached({"kelvane-no-such-program"}));
}

}  // namespace
}  // namespace kelvane
