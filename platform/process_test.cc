#include "platform/process.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(Process, CapturesOutputsAndExitStatus) {
  ProcessResult r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.ok());
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
  ProcessResult r = run_process({"printf", "%s|", "a b", "$HOME", "; rm -rf /", "`x`"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "a b|$HOME|; rm -rf /|`x`|");
}

TEST(Process, FeedsInputAndDrainsLargeOutputOnBothPipes) {
  std::string input(1 << 20, 'x');
  ProcessResult r = run_process({"sh", "-c", "cat; cat /dev/zero | head -c 300000 >&2"},
                                ProcessOptions{{}, input});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(Process, RunsInTheGivenDirectory) {
  ProcessResult r = run_process({"pwd"}, ProcessOptions{"/", {}});
  EXPECT_EQ(r.out, "/\n");
}

TEST(Process, MissingProgramIsReportedNotThrown) {
  ProcessResult r = run_process({"kelvane-no-such-program"});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
  EXPECT_FALSE(find_program("kelvane-no-such-program").has_value());
  EXPECT_TRUE(find_program("sh").has_value());
}

}  // namespace
}  // namespace kelvane
