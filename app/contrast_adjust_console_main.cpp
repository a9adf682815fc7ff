// contrast-adjust.com: the console companion of the window program on Windows.
//
// cmd.exe finds contrast-adjust.com before contrast-adjust.exe, so that what an
// operator or a batch file types as `contrast-adjust --batch` runs this console
// program: it starts contrast-adjust.exe beside it with the same command line and
// waits for it, so that cmd.exe waits for the run, shows its output in the console
// and gets its exit status as ERRORLEVEL. A window program alone returns to the
// prompt at once. Ctrl-C and Ctrl-Break reach both: this one lets the run end
// itself (the phone switched off, the port closed) and returns its status.
#include <windows.h>

#include <string>

#include "platform/console/console.h"
#include "platform/utf8/utf8.h"

namespace {

// Exit status when the window program cannot be started.
constexpr DWORD kExitNotStarted = 1;

// The window program beside this one: the same path with .exe for .com.
std::wstring window_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t dot = path.find_last_of(L".\\/");
  if (dot != std::wstring::npos && path[dot] == L'.') path.resize(dot);
  return path + L".exe";
}

// A standard handle passed on only where it leads to a file or pipe: a window
// program cannot write to the console through it, and attaches to this one's
// console instead.
HANDLE passed_on(DWORD which) {
  const HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetConsoleMode(h, &mode)) return nullptr;
  return h;
}

// Console control events are the run's to act on: this process outlives it and
// returns its status.
BOOL WINAPI let_the_run_end(DWORD) { return TRUE; }

}  // namespace

int wmain() {
  const std::wstring program = window_program();
  std::wstring command_line = ::GetCommandLineW();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = passed_on(STD_INPUT_HANDLE);
  si.hStdOutput = passed_on(STD_OUTPUT_HANDLE);
  si.hStdError = passed_on(STD_ERROR_HANDLE);
  ::SetConsoleCtrlHandler(let_the_run_end, TRUE);
  PROCESS_INFORMATION pi{};
  if (program.empty() || !::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                           0, nullptr, nullptr, &si, &pi)) {
    const DWORD error = ::GetLastError();
    krx::console::print(krx::console::Stream::err, "contrast-adjust: cannot start %s (system error %lu)\n",
                        krx::utf8::from_wide(program).c_str(), static_cast<unsigned long>(error));
    return static_cast<int>(kExitNotStarted);
  }
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = kExitNotStarted;
  ::GetExitCodeProcess(pi.hProcess, &status);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}
