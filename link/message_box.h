// The message box WComPrintLastError shows the last error in: the program's own
// (WComSetMessageBox), else one that writes to stderr.
#pragma once

namespace krx::link {

// Returns what the box returns: 1 (OK) for the built-in stderr box.
int message_box(void* owner, const char* caption, const char* text);

}  // namespace krx::link
