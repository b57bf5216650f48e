/*
 * Tests the Windows command-line builders by exact string: C runtime quoting of single arguments
 * and joined lines, cmd script lines after a fixed prefix, refusals, and script detection by
 * extension.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(CommandLine, QuotesForTheCRuntimeParser) {
  struct {
    std::string arg;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      // Backslashes are literal except before a quote, including the closing one.
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"caf\xc3\xa9 \xe6\x9d\xb1", "\"caf\xc3\xa9 \xe6\x9d\xb1\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.want) << c.arg;
  // Only the argument with a blank gets quotes; the others pass bare, joined by single spaces.
  EXPECT_EQ(windows_command_line({"git.exe", "commit", "-m", "a b"}), "git.exe commit -m \"a b\"");
}

TEST(CommandLine, ScriptArgumentsReachCmdAsText) {
  // The cmd path has no blank, so it stays bare; then come the fixed switches, the opening quote
  // pair, the script and its closing quote.
  const std::string prefix =
      "C:\\Windows\\system32\\cmd.exe /d /e:on /v:off /s /c \"\"C:\\app dir\\update.cmd\"";
  struct {
    std::string arg;
    // Each tail is the argument in its own quotes, followed by the closing quote of the whole /c
    // text.
    std::string want;  // what follows the script's name
  } cases[] = {
      {"plain", " \"plain\"\""},
      {"", " \"\"\""},
      {"a & del *", " \"a & del *\"\""},
      {"x|y>z<w^(v)!", " \"x|y>z<w^(v)!\"\""},
      {"%PATH%", " \"%%cd:~,%PATH%%cd:~,%\"\""},
      {"say \"hi\" & calc", " \"say \"\"hi\"\" & calc\"\""},
      {"C:\\dir\\", " \"C:\\dir\\\\\"\""},
  };
  for (const auto& c : cases) {
    auto line = cmd_script_command_line("C:\\Windows\\system32\\cmd.exe", "C:\\app dir\\update.cmd",
                                        {c.arg});
    // ASSERT ends this case before an empty optional is dereferenced.
    ASSERT_TRUE(line.has_value()) << c.arg;
    EXPECT_EQ(*line, prefix + c.want) << c.arg;
  }
}

TEST(CommandLine, RefusesWhatCmdCannotCarry) {
  struct {
    std::string script;
    std::string arg;
  } cases[] = {
      {"C:\\a\\u.cmd", "two\nlines"},
      {"C:\\a\\u.cmd", "cr\rhere"},
      {"C:\\a\\u.cmd", std::string("nul\0x", 5)},
      {"C:\\a\\\"u.cmd", "x"},
      {"C:\\a\\", "x"},
      {"", "x"},
  };
  // A line break or NUL in the argument, a quote in the script path, a trailing backslash and an
  // empty script each yield nothing.
  for (const auto& c : cases) {
    EXPECT_FALSE(cmd_script_command_line("cmd.exe", c.script, {c.arg}).has_value())
        << c.script << " " << c.arg;
  }
}

TEST(CommandLine, RecognisesScriptsByExtension) {
  struct {
    std::string name;
    bool want;
  } cases[] = {
      {"C:\\a\\update.cmd", true}, {"UPDATE.BAT", true}, {"x.Cmd", true},
      {"git.exe", false},          {"cmd", false},       {"a.cmd.exe", false},
  };
  // Only the end of the name counts, so "cmd" without a dot and "a.cmd.exe" are not scripts.
  for (const auto& c : cases) EXPECT_EQ(is_cmd_script(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace kelvane
