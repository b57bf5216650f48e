// Running outside programs directly with an argument list: never through a shell.
//
// Every program's entry point calls ignore_sigpipe() first. A child that stops reading its
// standard input (or a peer that closes a socket) would otherwise end this whole process with
// SIGPIPE the next time we write to it; with the signal ignored the write fails with EPIPE
// instead, which run_process treats as "the child stopped reading" and the network code as a
// closed connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {

struct ProcessOptions {
  std::filesystem::path cwd;  // empty: the current directory
  std::string input;          // written to the program's standard input, then closed
  // Variables added to (or replacing those of) this process's environment for the child, for
  // example {"GIT_TERMINAL_PROMPT", "0"}.
  std::vector<std::pair<std::string, std::string>> env;
  // 0: wait as long as it takes. Otherwise the child (with everything it started in its own
  // process group) is killed once this much time has passed, and the result says timed_out.
  std::chrono::milliseconds timeout{0};
};

struct ProcessResult {
  bool started = false;    // false when the program could not be started at all
  int exit_code = -1;      // the exit status; -1 when it ended by a signal or never started
  std::string out;         // captured standard output
  std::string err;         // captured standard error
  std::string error;       // why it could not be started, when started is false
  bool timed_out = false;  // killed because ProcessOptions::timeout ran out

  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Makes writes to a pipe or socket whose reader has gone fail with EPIPE instead of ending the
// process. Call it at the start of every main(); it does nothing on Windows, which has no such
// signal.
void ignore_sigpipe();

// Runs argv[0] (looked up on PATH when it has no directory part) with the given arguments,
// capturing both output streams, and waits for it. Never throws for a program that is missing,
// fails, stops reading its input or runs out of time: that is reported in the result.
// On Windows only .exe programs are found and started; a script goes through run_script.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The full path of a program found on the PATH search path, if any. On Windows only PATH's
// folders are searched (not the application's folder or the current directory first), and only
// for "<name>.exe" or a name that already ends in ".exe".
std::optional<std::filesystem::path> find_program(const std::string& name);

// Starts a program detached from this process (its own session, no inherited console), without
// waiting for it. Returns false when it could not be started.
bool start_detached(const std::vector<std::string>& argv);

}  // namespace kelvane
