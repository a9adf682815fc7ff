// Text and paths inside the program are UTF-8, on every system. These functions
// convert at the operating system's edge: to and from std::filesystem paths, the
// environment, the program's arguments and, on Windows, the UTF-16 of the
// wide-character calls. Every Win32 call that takes a name or a path goes through
// to_wide: the narrow calls would read the bytes in the ANSI code page, so that a
// folder like C:\Users\J<u-umlaut>rgen could not be named.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace krx::utf8 {

// The path that UTF-8 text names (std::filesystem would read narrow text in the
// ANSI code page on Windows).
std::filesystem::path to_path(std::string_view text);
// A path as UTF-8 text.
std::string from_path(const std::filesystem::path& path);

// std::fopen of a UTF-8 path.
std::FILE* open_file(const char* path, const char* mode);

// The value of the environment variable `name`, as UTF-8; false when it is unset.
bool get_env(const char* name, std::string* value);

// Text from outside (a USB device's strings) made safe to show: valid UTF-8 in
// which every control character (C0, DEL, C1: a terminal's escape sequences) and
// every byte that is no part of a valid character is a '?'.
std::string printable(std::string_view text);
// The length of the longest start of `text` within `max_bytes` that ends between
// two characters: where valid UTF-8 may be cut.
std::size_t fitting_length(std::string_view text, std::size_t max_bytes);

// Whether `text` is valid UTF-8 throughout.
bool valid(std::string_view text);
// UTF-8 of UTF-16 text; false (and *out as far as it got) at an unpaired surrogate.
bool from_utf16(std::u16string_view text, std::string* out);
// UTF-16 of UTF-8 text; false at bytes that are not valid UTF-8.
bool to_utf16(std::string_view text, std::u16string* out);

#ifdef _WIN32
// UTF-16 for a wide-character call, of UTF-8 text or, where the bytes are not
// valid UTF-8, of text in the ANSI code page (what a program of the narrow Win32
// calls hands over: C:\Pr<0xFC>f in Windows-1252). Text that is neither gives an
// empty string, which names no file: a path is never turned into another one.
std::wstring to_wide(std::string_view text);
// UTF-8 of what a wide-character call gave back (an unpaired surrogate becomes U+FFFD).
std::string from_wide(std::wstring_view text);
// Text in the ANSI code page as UTF-8; false for bytes that code page does not have.
bool from_ansi(std::string_view text, std::string* out);
// UTF-8 text in the ANSI code page; false where a character has no place in it.
bool to_ansi(std::string_view text, std::string* out);
// The program's arguments (wmain's) as UTF-8.
std::vector<std::string> arguments(int argc, wchar_t** argv);
#endif

}  // namespace krx::utf8
