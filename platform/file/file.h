// Files the program names by path: the configuration file, the panel file, the
// trace file and the run log.
//
// No open ever blocks: a FIFO that nobody reads or writes, a device or a directory
// where a regular file is needed fails at once, and *why says what the path is or
// what the system refused (English text, for the operator). `why` may be null.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace krx::file {

enum class ReadResult { ok, open_failed, read_failed, too_large };

// The whole content of a regular file of at most `limit` bytes.
ReadResult read_regular(const char* path, std::size_t limit, std::string* text, std::string* why);

// A regular file for a trace, created when missing; never a symbolic link, which is
// not followed. It is locked against every other trace (of this process or another)
// before it is emptied, so a file that another trace writes fails and keeps its
// lines. The lock ends when the stream is closed.
std::FILE* open_trace(const char* path, std::string* why);

// Appends `record` to the file (created when missing) whole or not at all: a write
// that falls short, as on a full disk, is cut off again, so the next record never
// starts inside this one. Any kind of file that opens at once will do (a FIFO that
// a program reads, a device).
bool append_record(const char* path, std::string_view record, std::string* why);

// Gives an existing regular file (or a new one) the content `data`, keeping what
// the user pointed at: a symbolic link stays a link and its target is written; the
// file keeps its owner, group, mode, links and extended attributes. The new content
// goes to a temporary file that is renamed over the old one where that keeps all of
// these; else the file is written in place, in an order that leaves the old content
// whole when a write fails. On failure the file holds its old content.
bool replace_content(const char* path, std::string_view data, std::string* why);

}  // namespace krx::file
