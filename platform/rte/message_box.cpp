/*
 * Sends each box through one shared function pointer, which starts out at the stderr printer and
 * is swapped by the setter.
 */
#include "platform/rte/message_box.h"

#include <cstdio>

namespace krx::rte {
namespace {

int stderr_box(void*, const char* caption, const char* text, BoxKind) {
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  std::fflush(stderr);
  return 1;
}

// Never null, so message_box calls it unchecked.
MessageBoxFn current = stderr_box;

}  // namespace

int message_box(void* owner, const char* caption, const char* text, BoxKind kind) {
  return current(owner, caption, text, kind);
}

void set_message_box(MessageBoxFn fn) { current = fn != nullptr ? fn : stderr_box; }

}  // namespace krx::rte
