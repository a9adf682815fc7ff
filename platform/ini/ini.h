// The INI-file object: read a configuration file, get and put items by section and
// key, write it back.
//
// Section and key names compare without regard to case. A value in a matching pair
// of double or single quotes is read without them, and may be followed by blanks and
// a note: a ';' or '#' to the end of the line (ComPort = "3" ; bench 2); a value
// without quotes is the whole text after the '=', as the private-profile read takes
// it. Lines that begin with ';' or '#' are comments. A file read and written again
// keeps every section, key, comment and blank line it had; only the items put change,
// and they keep their notes.
// Text is UTF-8 inside: a file may be UTF-8 with or without a byte-order mark, or
// UTF-16 with one (Notepad's "Unicode"), or on Windows in the ANSI code page (bytes
// that are not valid UTF-8), and is written back in the encoding it was read in
// (ini_encoding.h). A new file is UTF-8 with the system's line ends (CR LF on Windows).
// Files are opened without blocking: a directory, FIFO or device fails at once.
// Writing keeps what the path names (a symbolic link writes its target; owner, group
// and mode stay) and a failed write leaves the old content.
//
// Results: 0 for success, a negative IniError for failure; Ini_GetInt and
// Ini_GetString return 1 when the item was found, 0 when it was not.
#pragma once

#include <cstddef>
#include <string>

namespace krx::ini {

struct IniObject;
using IniText = IniObject*;

enum IniError : int {
  kIniOk = 0,
  kIniNoObject = -1,     // null object or null argument
  kIniOpenFailed = -2,   // file missing or not readable
  kIniReadFailed = -3,   // read error, a NUL character, or bytes of no text encoding
  kIniTooLarge = -4,     // file or line beyond the limits below
  kIniNotInteger = -5,   // item present but not a decimal integer
  kIniBadName = -6,      // empty section or key, or one holding '[', ']', '=' or a line
                         // break; a value with a line break, or one that would not read
                         // back as itself (quotes of its own and a comment sign in it)
  kIniWriteFailed = -7,  // the file cannot be written
};

constexpr std::size_t kMaxFileBytes = 1u << 20;
constexpr std::size_t kMaxLineBytes = 4096;

const char* Ini_ErrorText(int code);

// automatic_sorting: items put into a section, and new sections, go to their place
// in alphabetical order instead of the end. Items read from a file keep their order.
IniText Ini_New(int automatic_sorting);
void Ini_Dispose(IniText ini);

int Ini_ReadFromFile(IniText ini, const char* path);
int Ini_WriteToFile(IniText ini, const char* path);
// Why the object's last read or write of a file failed, in words for the operator
// ("Permission denied", "Is a directory", ...); "" when it succeeded.
const char* Ini_FileError(IniText ini);

// A missing item leaves *value as it was; so does a value that is not an integer.
int Ini_GetInt(IniText ini, const char* section, const char* key, int* value);
// Copies at most size-1 characters and a terminating zero.
int Ini_GetString(IniText ini, const char* section, const char* key, char* buf, std::size_t size);

int Ini_PutInt(IniText ini, const char* section, const char* key, int value);
int Ini_PutString(IniText ini, const char* section, const char* key, const char* value);

// The private-profile read: copies the value of `key` in `section` of the file at
// `path` into buf (at most size-1 characters and a zero), or `fallback` when the
// file, section or key is missing. Returns the number of characters copied. When
// the file cannot be read, *why (if given) says why; it is left alone otherwise.
std::size_t read_profile_string(const char* section, const char* key, const char* fallback,
                                char* buf, std::size_t size, const char* path,
                                std::string* why = nullptr);

}  // namespace krx::ini
