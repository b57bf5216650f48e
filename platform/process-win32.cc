// Windows processes: CreateProcessW with an argument line quoted by the C runtime's rules (or
// cmd's, for a script), only the child's own pipe ends inherited, standard input fed and both
// outputs drained by threads of their own so no pipe can fill up and stall the child.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/command_line.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kelvane {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

bool ends_with_exe(const std::wstring& name) {
  return name.size() >= 4 &&
         CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL;
}

bool is_file(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool has_directory_part(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

std::wstring system_cmd_exe() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::wstring(dir, n) + L"\\cmd.exe";
}

// What to start: the executable's path and the whole command line. A script named by its path
// (.cmd or .bat) runs through the system's cmd.exe with cmd's own escaping; anything else must
// be an .exe found by find_program.
struct Launch {
  std::wstring application;
  std::wstring command_line;
  std::string error;
};

Launch prepare(const std::vector<std::string>& argv) {
  Launch l;
  if (argv.empty()) {
    l.error = "no program given";
    return l;
  }
  if (is_cmd_script(argv[0]) && has_directory_part(argv[0])) {
    if (!is_file(widen(argv[0]))) {
      l.error = argv[0] + ": not found";
      return l;
    }
    std::wstring cmd = system_cmd_exe();
    std::string cmd_utf8 = path_to_utf8(std::filesystem::path(cmd));
    std::optional<std::string> line = cmd_script_command_line(
        cmd_utf8, argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
    if (!line) {
      l.error = argv[0] + ": an argument cannot be passed to a script safely";
      return l;
    }
    l.application = cmd;
    l.command_line = widen(*line);
    return l;
  }
  std::optional<std::filesystem::path> program = find_program(argv[0]);
  if (!program) {
    l.error = argv[0] + ": not found";
    return l;
  }
  l.application = program->wstring();
  l.command_line = widen(windows_command_line(argv));
  return l;
}

// This process's environment with the given variables added or replaced (names compared
// without regard to letter case, as Windows does), as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::pair<std::wstring, std::wstring>> wide;
  for (const auto& [key, value] : changes) wide.emplace_back(widen(key), widen(value));
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; e && *e; e += wcslen(e) + 1) {
    std::wstring_view entry(e);
    // Entries such as "=C:=C:\dir" start with '=': the name runs to the second one.
    size_t eq = entry.find(L'=', 1);
    std::wstring_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, value] : wide) {
      replaced =
          replaced || CompareStringOrdinal(name.data(), static_cast<int>(name.size()), key.data(),
                                           static_cast<int>(key.size()), TRUE) == CSTR_EQUAL;
    }
    if (!replaced) block.append(entry).push_back(L'\0');
  }
  if (env) FreeEnvironmentStringsW(env);
  for (const auto& [key, value] : wide)
    block.append(key).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

struct Child {
  PROCESS_INFORMATION pi{};
  DWORD error = 0;  // GetLastError() when it could not be started
};

// The start code both runners share. `inherit` lists the only handles the child receives (none
// for a detached start); a job, when given, holds the child and everything it starts.
Child start(const Launch& launch, const std::wstring* env, const std::wstring& cwd, DWORD flags,
            std::vector<HANDLE> inherit, HANDLE job, const STARTUPINFOW& base_si) {
  Child child;
  STARTUPINFOEXW si{};
  si.StartupInfo = base_si;
  si.StartupInfo.cb = sizeof si;
  std::vector<char> attr_storage;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attr_storage.resize(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherit.data(), inherit.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      child.error = GetLastError();
      return child;
    }
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (env) flags |= CREATE_UNICODE_ENVIRONMENT;
  if (job) flags |= CREATE_SUSPENDED;
  std::wstring line = launch.command_line;
  BOOL ok = CreateProcessW(launch.application.c_str(), line.data(), nullptr, nullptr,
                           inherit.empty() ? FALSE : TRUE, flags,
                           env ? const_cast<wchar_t*>(env->c_str()) : nullptr,
                           cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &child.pi);
  if (!ok) child.error = GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (ok && job) {
    // Outside a job the child could not be stopped with what it starts; it then runs alone and
    // a time-out ends the child itself.
    AssignProcessToJobObject(job, child.pi.hProcess);
    ResumeThread(child.pi.hThread);
  }
  return child;
}

struct Reader {
  HANDLE pipe;
  std::string* into;
};

DWORD WINAPI read_all(void* arg) {
  auto* r = static_cast<Reader*>(arg);
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(r->pipe, buf, sizeof buf, &n, nullptr) && n > 0) r->into->append(buf, n);
  return 0;
}

struct Writer {
  HANDLE pipe;
  const std::string* data;
  std::atomic<bool> stop{false};
};

// Writes the input and closes the pipe. A child that stops reading makes WriteFile fail
// (ERROR_NO_DATA or ERROR_BROKEN_PIPE): the rest is dropped, as on POSIX.
DWORD WINAPI write_all(void* arg) {
  auto* w = static_cast<Writer*>(arg);
  size_t done = 0;
  while (done < w->data->size() && !w->stop) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(w->data->size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(w->pipe, w->data->data() + done, chunk, &n, nullptr)) break;
    done += n;
  }
  CloseHandle(w->pipe);
  w->pipe = nullptr;
  return 0;
}

DWORD millis_left(bool has_deadline, Clock::time_point deadline) {
  if (!has_deadline) return INFINITE;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 0x7fffffff));
}

}  // namespace

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with ERROR_NO_DATA.
void ignore_sigpipe() {}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::wstring wname = widen(name);
  if (!ends_with_exe(wname)) wname += L".exe";
  if (has_directory_part(name)) {
    if (is_file(wname)) return std::filesystem::path(wname);
    return std::nullopt;
  }
  // PATH alone, in its order: not the application's folder or the current directory first, as
  // SearchPathW and CreateProcessW would look.
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    // A relative entry would mean the current directory again.
    if (!dir.empty() && std::filesystem::path(dir).is_absolute()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / wname;
      if (is_file(candidate.wstring())) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  Launch launch = prepare(argv);
  if (!launch.error.empty()) {
    result.error = launch.error;
    return result;
  }

  // The parent's ends stay private; the child's ends are inheritable but passed to this child
  // only, through the handle list.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr, err_r = nullptr,
         err_w = nullptr;
  auto close = [](HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
  };
  if (!CreatePipe(&in_r, &in_w, &sa, 0) || !CreatePipe(&out_r, &out_w, &sa, 0) ||
      !CreatePipe(&err_r, &err_w, &sa, 0)) {
    result.error = "cannot create pipes (error " + std::to_string(GetLastError()) + ")";
    for (HANDLE* h : {&in_r, &in_w, &out_r, &out_w, &err_r, &err_w}) close(*h);
    return result;
  }
  SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

  const bool has_deadline = options.timeout.count() > 0;
  HANDLE job = has_deadline ? CreateJobObjectW(nullptr, nullptr) : nullptr;
  std::wstring env;
  if (!options.env.empty()) env = environment_block(options.env);
  std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.wstring();

  STARTUPINFOW si{};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  Child child = start(launch, options.env.empty() ? nullptr : &env, cwd, CREATE_NO_WINDOW,
                      {in_r, out_w, err_w}, job, si);
  close(in_r);
  close(out_w);
  close(err_w);
  if (child.error != 0) {
    result.error = argv[0] + ": cannot start (error " + std::to_string(child.error) + ")";
    for (HANDLE* h : {&in_w, &out_r, &err_r, &job}) close(*h);
    return result;
  }
  result.started = true;

  Reader out_reader{out_r, &result.out}, err_reader{err_r, &result.err};
  Writer writer;
  writer.pipe = in_w;
  writer.data = &options.input;
  HANDLE threads[3] = {CreateThread(nullptr, 0, read_all, &out_reader, 0, nullptr),
                       CreateThread(nullptr, 0, read_all, &err_reader, 0, nullptr),
                       CreateThread(nullptr, 0, write_all, &writer, 0, nullptr)};
  if (!threads[0] || !threads[1] || !threads[2]) {
    // Without its threads the output could not be drained: stop the child rather than hang.
    TerminateProcess(child.pi.hProcess, 1);
    for (HANDLE t : threads) {
      if (t) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
      }
    }
    result.started = false;
    result.error = argv[0] + ": cannot start its pipe threads";
    if (!threads[2]) CloseHandle(in_w);
    CloseHandle(child.pi.hProcess);
    CloseHandle(child.pi.hThread);
    for (HANDLE* h : {&out_r, &err_r, &job}) close(*h);
    return result;
  }

  auto kill = [&] {
    if (!job || !TerminateJobObject(job, 1)) TerminateProcess(child.pi.hProcess, 1);
    result.timed_out = true;
  };
  if (WaitForSingleObject(child.pi.hProcess, millis_left(has_deadline, deadline)) == WAIT_TIMEOUT) {
    kill();
    WaitForSingleObject(child.pi.hProcess, INFINITE);
  }
  // Input the child never read is dropped once it has ended (something it started may still
  // hold the pipe without reading). Cancelling is repeated in case the writer was between calls.
  writer.stop = true;
  while (WaitForSingleObject(threads[2], 10) == WAIT_TIMEOUT) CancelSynchronousIo(threads[2]);
  // Something the child started may still hold the output pipes; the deadline covers that wait.
  if (WaitForMultipleObjects(2, threads, TRUE, millis_left(has_deadline, deadline)) ==
      WAIT_TIMEOUT) {
    kill();
    while (WaitForMultipleObjects(2, threads, TRUE, 10) == WAIT_TIMEOUT) {
      CancelSynchronousIo(threads[0]);
      CancelSynchronousIo(threads[1]);
    }
  }
  for (HANDLE t : threads) CloseHandle(t);
  if (writer.pipe) CloseHandle(writer.pipe);

  DWORD code = 0;
  GetExitCodeProcess(child.pi.hProcess, &code);
  result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
  CloseHandle(child.pi.hProcess);
  CloseHandle(child.pi.hThread);
  close(out_r);
  close(err_r);
  close(job);
  return result;
}

bool start_detached(const std::vector<std::string>& argv) {
  Launch launch = prepare(argv);
  if (!launch.error.empty()) return false;
  STARTUPINFOW si{};
  Child child =
      start(launch, nullptr, std::wstring(),
            DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, {}, nullptr, si);
  if (child.error != 0) return false;
  CloseHandle(child.pi.hProcess);
  CloseHandle(child.pi.hThread);
  return true;
}

}  // namespace kelvane
