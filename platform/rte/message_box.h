// The one way the library shows a message box. The application points it at its
// own popup; without one, the caption and text go to stderr.
#pragma once

namespace krx::rte {

enum class BoxKind { error, info };

// Returns what the box returns: 1 (OK) for the built-in stderr box.
using MessageBoxFn = int (*)(void* owner, const char* caption, const char* text, BoxKind kind);

int message_box(void* owner, const char* caption, const char* text, BoxKind kind);
void set_message_box(MessageBoxFn fn);  // nullptr restores the stderr box

}  // namespace krx::rte
