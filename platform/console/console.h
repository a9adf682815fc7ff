// The programs' standard output and error: UTF-8 text, written as it is to a file
// or pipe, and to a console as UTF-16 (WriteConsoleW) on Windows, so that a name
// like J<u-umlaut>rgen shows as itself in cmd.exe whatever its code page.
//
// A window program on Windows (GUI subsystem) started from a console has no stream
// of its own: attach_parent_console() gives it the console of the program that
// started it (cmd.exe, PowerShell, `start /wait`), which these writes then reach.
#pragma once

#include <ostream>
#include <string_view>

namespace krx::console {

enum class Stream { out, err };

// Writes `text` to the stream; what goes to stderr is written at once, stdout
// keeps the C library's buffering (fflush(stdout) empties it). False when the
// write failed (as far as it is known yet).
bool write(Stream stream, std::string_view text);

// printf to the stream.
void print(Stream stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// std::ostreams over write(), flushed at each line end: what krx's commands print.
// A failed write sets the stream's badbit.
std::ostream& out();
std::ostream& err();

// For a window program: the streams that lead nowhere (no file, pipe or console was
// handed over) go to the console of the parent process, when it has one. Nothing
// elsewhere than on Windows.
void attach_parent_console();

}  // namespace krx::console
