// Running outside programs directly with an argument list: never through a shell.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

struct ProcessOptions {
  std::filesystem::path cwd;  // empty: the current directory
  std::string input;          // written to the program's standard input, then closed
};

struct ProcessResult {
  bool started = false;  // false when the program could not be started at all
  int exit_code = -1;    // the exit status; -1 when it ended by a signal or never started
  std::string out;       // captured standard output
  std::string err;       // captured standard error
  std::string error;     // why it could not be started, when started is false

  bool ok() const { return started && exit_code == 0; }
};

// Runs argv[0] (looked up on PATH when it has no directory part) with the given arguments,
// capturing both output streams, and waits for it. Never throws for a program that is missing
// or fails: that is reported in the result.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The full path of a program found on the PATH search path, if any.
std::optional<std::filesystem::path> find_program(const std::string& name);

// Starts a program detached from this process (its own session, no inherited console), without
// waiting for it. Returns false when it could not be started.
bool start_detached(const std::vector<std::string>& argv);

}  // namespace kelvane
