// Files named on krx's command line: bytes to send (--from), bytes read (-o), a
// backup. A read takes a regular file only (never waits on a FIFO); a write replaces
// the file whole or leaves it as it was.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace krx::cli {

// The path that UTF-8 text names, and a path as UTF-8 text: std::filesystem and the
// file streams would read and give narrow text in the ANSI code page on Windows,
// which cannot hold every name.
std::filesystem::path path_of(const std::string& text);
std::string text_of(const std::filesystem::path& path);

// What a path that is no regular file is, for the user: "Is a directory", ...
const char* kind_text(std::filesystem::file_type type);

// The content of the regular file `path`, at most `limit` bytes; false with the
// system's reason in *why.
bool read_file(const std::string& path, std::size_t limit, std::string* text, std::string* why);

// Gives `path` the content `data`: written to a new file beside it, which then takes
// its place, so that a failure (a full disk) leaves the old file whole; false with the
// system's reason in *why.
bool write_file(const std::string& path, std::string_view data, std::string* why);

}  // namespace krx::cli
