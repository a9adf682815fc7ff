#include "platform/rte/win32/standard_streams.h"

#include <windows.h>

#include <cstdio>

namespace krx::rte {
namespace {

// A handle the program was given that leads somewhere: a file, a pipe or a console.
// A program started by Explorer has none; one started from a console window without
// redirection has the console's, which a GUI process cannot use (FILE_TYPE_UNKNOWN).
bool leads_somewhere(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = ::GetFileType(h);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

}  // namespace

void attach_standard_streams() {
  const bool out = leads_somewhere(STD_OUTPUT_HANDLE);
  const bool err = leads_somewhere(STD_ERROR_HANDLE);
  if (out && err) return;
  // The console of the parent (cmd.exe, PowerShell) for the streams that lead nowhere.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out && std::freopen("CONOUT$", "w", stdout) != nullptr) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  if (!err && std::freopen("CONOUT$", "w", stderr) != nullptr) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace krx::rte
