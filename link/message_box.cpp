#include "link/message_box.h"

#include <cstdio>

#include "krx/krx.h"

namespace krx::link {
namespace {

int stderr_box(void*, const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  std::fflush(stderr);
  return 1;
}

KrxMessageBoxFn current = stderr_box;

}  // namespace

int message_box(void* owner, const char* caption, const char* text) {
  return current(owner, caption, text);
}

}  // namespace krx::link

extern "C" KRX_API void WComSetMessageBox(KrxMessageBoxFn box) {
  krx::link::current = box != nullptr ? box : krx::link::stderr_box;
}
