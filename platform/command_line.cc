#include "platform/command_line.h"

namespace kelvane {

namespace {

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there, plus one for the quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += ' ';
    line += quote_windows_argument(argv[i]);
  }
  return line;
}

std::optional<std::string> cmd_script_command_line(std::string_view cmd_exe,
                                                   std::string_view script,
                                                   const std::vector<std::string>& args) {
  if (script.empty() || script.find('"') != std::string_view::npos || script.back() == '\\') {
    return std::nullopt;
  }
  // /d: no AutoRun commands from the registry. /e:on keeps the %cd:~,% form below working and
  // /v:off keeps ! plain. /s /c: cmd drops the first and the last quote of what follows and runs
  // the rest as written.
  std::string line = quote_windows_argument(cmd_exe);
  line += " /d /e:on /v:off /s /c \"\"";
  line += script;
  line += '"';
  for (const std::string& arg : args) {
    if (arg.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    // Inside quotes cmd treats & | < > ^ ( ) as text. A quote written twice ends and reopens the
    // quoted part, so the rest stays quoted. cmd expands %name% even inside quotes: each % is
    // written as %%cd:~,% , a lone % followed by the empty substring of %cd%, so that no name
    // ever stands between two of them.
    line += " \"";
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        line += c;
        continue;
      }
      if (c == '"') {
        line.append(backslashes, '\\');
        line += '"';
      }
      backslashes = 0;
      if (c == '%') line += "%%cd:~,";
      line += c;
    }
    line.append(backslashes, '\\');
    line += '"';
  }
  line += '"';
  return line;
}

bool is_cmd_script(std::string_view name) {
  return ends_with_ascii_nocase(name, ".cmd") || ends_with_ascii_nocase(name, ".bat");
}

}  // namespace kelvane
