// Windows command lines, built as UTF-8 text. Windows passes a child one string, and each program
// splits it itself: programs built with the C runtime by its rules, cmd.exe (which runs .cmd and
// .bat scripts) by its own. Kept apart from the Windows process code so that it is tested on
// every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// One argument quoted so that the C runtime's parser (CommandLineToArgvW) gives it back
// unchanged: bare when it has no blank or quote, else in quotes with backslashes doubled before
// a quote.
std::string quote_windows_argument(std::string_view arg);

// The arguments quoted and joined by single spaces.
std::string windows_command_line(const std::vector<std::string>& argv);

// The command line that runs a script through `cmd_exe /d /e:on /v:off /s /c "..."`, each
// argument in quotes where cmd's special characters (& | < > ^ ( ) !) are plain text, a quote
// doubled, and every % broken up so that cmd expands no %variable%. Nothing when an argument
// cannot be passed safely (a line break or NUL ends cmd's line) or the script's path holds a
// quote or ends in a backslash.
std::optional<std::string> cmd_script_command_line(std::string_view cmd_exe,
                                                   std::string_view script,
                                                   const std::vector<std::string>& args);

// Whether the name ends in ".cmd" or ".bat", in any letter case.
bool is_cmd_script(std::string_view name);

}  // namespace kelvane
