// The file calls on Windows: CreateFile, which never waits for a pipe's server or a
// device, then GetFileType to refuse what is not a file on a disk. Paths are UTF-8 and
// reach the wide-character calls as UTF-16.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/file/os_file.h"
#include "platform/utf8/utf8.h"

namespace krx::file::os {
namespace {

using namespace text;

constexpr const char* kIsPipe = "Is a pipe, not a regular file";

struct ErrorText {
  DWORD code;
  const char* text;
};

// The system's reasons, in the words the posix build gives for them.
constexpr std::array<ErrorText, 11> kErrorTexts{{
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_DRIVE, "No such file or directory"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_SHARING_VIOLATION, kLocked},
    {ERROR_LOCK_VIOLATION, kLocked},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_WRITE_PROTECT, "Read-only file system"},
    {ERROR_INVALID_NAME, "Invalid argument"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
}};

bool system_failed(std::string* why, DWORD code = ::GetLastError()) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return failed(why, e.text);
  return failed(why, "Windows error " + std::to_string(code));
}

HANDLE as_handle(void* h) { return static_cast<HANDLE>(h); }

struct OpenMode {
  DWORD rights;
  DWORD share;
  DWORD disposition;
};

OpenMode mode_of(Access a) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  switch (a) {
    case Access::read: return {GENERIC_READ, kShareAll, OPEN_EXISTING};
    case Access::rewrite: return {GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS};
    case Access::trace: return {GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS};
    case Access::append:
      return {GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS};
  }
  return {GENERIC_READ, kShareAll, OPEN_EXISTING};
}

bool seek(HANDLE h, std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

// Writes all of data at the current position; *written counts what went out.
bool write_here(HANDLE h, std::string_view data, std::size_t* written, std::string* why) {
  *written = 0;
  while (*written < data.size()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - *written, 1u << 30));
    if (!::WriteFile(h, data.data() + *written, chunk, &n, nullptr)) return system_failed(why);
    if (n == 0) return system_failed(why, ERROR_WRITE_FAULT);
    *written += n;
  }
  return true;
}

}  // namespace

File::~File() { close(nullptr); }

bool File::open(const char* path, Access access, std::string* why) {
  close(nullptr);
  const std::wstring wide = utf8::to_wide(path != nullptr ? path : "");
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return failed(why, kIsDirectory);
  // A read-only file is rewritten too, as on posix, and made read-only again at close.
  const bool read_only = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  if (access == Access::rewrite && read_only) {
    if (!::SetFileAttributesW(wide.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) return system_failed(why);
    restore_path_ = path;
    restore_attrs_ = attrs;
  }
  const OpenMode m = mode_of(access);
  HANDLE h = ::CreateFileW(wide.c_str(), m.rights, m.share, nullptr, m.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    close(nullptr);
    return system_failed(why, code);
  }
  const DWORD type = ::GetFileType(h);
  regular_ = type == FILE_TYPE_DISK;
  access_ = access;
  handle_ = h;
  if (!regular_ && access != Access::append) {
    close(nullptr);
    return failed(why, type == FILE_TYPE_PIPE ? kIsPipe : kIsDevice);
  }
  return true;
}

bool File::close(std::string* why) {
  bool ok = true;
  if (handle_ != nullptr) {
    ok = ::CloseHandle(as_handle(handle_)) != 0 || system_failed(why);
    handle_ = nullptr;
  }
  if (!restore_path_.empty()) {
    ok = (::SetFileAttributesW(utf8::to_wide(restore_path_).c_str(), restore_attrs_) != 0 ||
          system_failed(why)) &&
         ok;
    restore_path_.clear();
  }
  return ok;
}

// The share mode of a trace already keeps every other writer out; a log takes a
// byte-range lock over the whole file.
bool File::try_lock(std::string* why) {
  if (access_ == Access::trace) return true;  // a range lock would shut out readers too
  OVERLAPPED whole{};
  if (::LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole))
    return true;
  return system_failed(why);
}

bool File::size(std::uint64_t* n, std::string* why) {
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(as_handle(handle_), &s)) return system_failed(why);
  *n = static_cast<std::uint64_t>(s.QuadPart);
  return true;
}

bool File::read(char* buf, std::size_t n, std::size_t* got, std::string* why) {
  DWORD r = 0;
  if (!::ReadFile(as_handle(handle_), buf, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)),
                  &r, nullptr))
    return system_failed(why);
  *got = r;
  return true;
}

bool File::write_at(std::uint64_t offset, std::string_view data, std::string* why) {
  std::size_t written = 0;
  if (!seek(as_handle(handle_), offset)) return system_failed(why);
  return write_here(as_handle(handle_), data, &written, why);
}

bool File::append(std::string_view data, std::size_t* written, std::string* why) {
  *written = 0;
  LARGE_INTEGER zero{};
  if (regular_ && !::SetFilePointerEx(as_handle(handle_), zero, nullptr, FILE_END))
    return system_failed(why);
  return write_here(as_handle(handle_), data, written, why);
}

bool File::set_length(std::uint64_t n, std::string* why) {
  if (!seek(as_handle(handle_), n) || !::SetEndOfFile(as_handle(handle_))) return system_failed(why);
  return true;
}

bool File::sync(std::string* why) {
  return ::FlushFileBuffers(as_handle(handle_)) != 0 || system_failed(why);
}

std::FILE* File::release_to_stream(std::string* why) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle_), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    failed(why, "Too many open files");
    return nullptr;
  }
  handle_ = nullptr;  // the descriptor owns it now
  std::FILE* f = ::_fdopen(fd, "wb");
  if (f == nullptr) {
    ::_close(fd);
    failed(why, "Too many open files");
  }
  return f;
}

// Windows follows a symbolic link when it opens the file; the rename would replace
// the attributes the port dialog gives the file (hidden, system): always in place.
std::string write_target(const char* path) { return path; }

bool replace_by_rename(const std::string&, std::string_view) { return false; }

}  // namespace krx::file::os
