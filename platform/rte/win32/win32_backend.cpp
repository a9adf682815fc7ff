// The Windows window backend. The native window is not built yet: the backend
// refuses to start and says so, and the program runs in batch mode only.
#include "platform/rte/win32/win32_backend.h"

#include <cstdio>

namespace krx::rte {
namespace {

int refuse_start(int, char**) {
  std::fputs("the native window is not available yet on Windows: use --batch\n", stderr);
  return 1;
}

}  // namespace

const UiBackend kWin32UiBackend{"win32 (not built)", refuse_start};

}  // namespace krx::rte
