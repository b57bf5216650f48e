// Windows processes: CreateProcessW with an argument line quoted by the C runtime's rules, both
// output pipes drained by threads so neither can fill up and stall the child.
#include <windows.h>

#include <thread>

#include "platform/process.h"

namespace kelvane {

namespace {

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') ++it, ++backslashes;
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += L' ';
    append_quoted(line, widen(argv[i]));
  }
  return line;
}

void drain(HANDLE pipe, std::string* into) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

}  // namespace

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with ERROR_NO_DATA.
void ignore_sigpipe() {}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::wstring wname = widen(name);
  wchar_t found[MAX_PATH];
  for (const wchar_t* ext : {L".exe", L".cmd", L".bat", L""}) {
    if (SearchPathW(nullptr, wname.c_str(), ext, MAX_PATH, found, nullptr) > 0) {
      return std::filesystem::path(found);
    }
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

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!CreatePipe(&in_r, &in_w, &sa, 0) || !CreatePipe(&out_r, &out_w, &sa, 0) ||
      !CreatePipe(&err_r, &err_w, &sa, 0)) {
    result.error = "cannot create pipes";
    return result;
  }
  SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  std::wstring line = command_line(argv);
  std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.wstring();
  BOOL ok = CreateProcessW(program->wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW, nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si,
                           &pi);
  CloseHandle(in_r);
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (!ok) {
    result.error = argv[0] + ": cannot start (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(in_w);
    CloseHandle(out_r);
    CloseHandle(err_r);
    return result;
  }
  result.started = true;
  std::thread out_reader(drain, out_r, &result.out);
  std::thread err_reader(drain, err_r, &result.err);
  DWORD written = 0;
  if (!options.input.empty()) {
    WriteFile(in_w, options.input.data(), static_cast<DWORD>(options.input.size()), &written,
              nullptr);
  }
  CloseHandle(in_w);
  out_reader.join();
  err_reader.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exit_code = static_cast<int>(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(out_r);
  CloseHandle(err_r);
  return result;
}

bool start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::optional<std::filesystem::path> program = find_program(argv[0]);
  if (!program) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = command_line(argv);
  BOOL ok = CreateProcessW(program->wstring().c_str(), line.data(), nullptr, nullptr, FALSE,
                           DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi);
  if (!ok) return false;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return true;
}

}  // namespace kelvane
