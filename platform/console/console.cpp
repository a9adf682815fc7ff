#include "platform/console/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <streambuf>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <io.h>

#include "platform/utf8/utf8.h"
#endif

namespace krx::console {
namespace {

std::FILE* file_of(Stream s) { return s == Stream::out ? stdout : stderr; }

#ifdef _WIN32

// The console that attach_parent_console() opened, for the streams without one.
HANDLE gParentConsole = INVALID_HANDLE_VALUE;

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return usable(h) && ::GetConsoleMode(h, &mode) != 0;
}

// A handle the program was given that leads somewhere: a file, a pipe or a console.
// A window program started by Explorer has none; one started from a console window
// without redirection may have the console's, which it cannot use (FILE_TYPE_UNKNOWN).
bool leads_somewhere(HANDLE h) {
  if (!usable(h)) return false;
  const DWORD type = ::GetFileType(h);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

bool write_console(HANDLE h, std::string_view text) {
  const std::wstring wide = utf8::to_wide(text);
  for (std::size_t at = 0; at < wide.size();) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
    if (!::WriteConsoleW(h, wide.data() + at, chunk, &n, nullptr) || n == 0) return false;
    at += n;
  }
  return true;
}

// The handle behind the C library's stream, when it has one.
HANDLE crt_handle(std::FILE* f) {
  const int fd = _fileno(f);
  return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

bool write_stream(Stream s, std::string_view text) {
  std::FILE* f = file_of(s);
  const HANDLE h = crt_handle(f);
  if (usable(h) && !is_console(h))  // a file or pipe: the bytes as they are
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
  std::fflush(f);
  if (usable(h)) return write_console(h, text);
  if (usable(gParentConsole)) return write_console(gParentConsole, text);
  return false;  // nowhere to write
}

#else

bool write_stream(Stream s, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), file_of(s)) == text.size();
}

#endif

// An output stream's buffer: whole lines go to write(), and what is left at a
// flush or at the end.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(Stream s) : stream_(s) {}
  ~LineBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : traits_type::eof();
    pending_ += traits_type::to_char_type(c);
    if (c == '\n' && sync() != 0) return traits_type::eof();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.find('\n') != std::string::npos && sync() != 0) return 0;
    return n;
  }
  int sync() override {
    bool ok = pending_.empty() || write(stream_, pending_);
    pending_.clear();
    ok = std::fflush(file_of(stream_)) == 0 && ok;
    return ok ? 0 : -1;
  }

 private:
  Stream stream_;
  std::string pending_;
};

}  // namespace

bool write(Stream stream, std::string_view text) {
  bool ok = write_stream(stream, text);
  if (stream == Stream::err) ok = std::fflush(stderr) == 0 && ok;
  return ok;
}

void print(Stream stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
    write(stream, text);
  }
  va_end(again);
}

std::ostream& out() {
  static LineBuffer buffer(Stream::out);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& err() {
  static LineBuffer buffer(Stream::err);
  static std::ostream stream(&buffer);
  return stream;
}

void attach_parent_console() {
#ifdef _WIN32
  const bool out = leads_somewhere(::GetStdHandle(STD_OUTPUT_HANDLE)) && usable(crt_handle(stdout));
  const bool err = leads_somewhere(::GetStdHandle(STD_ERROR_HANDLE)) && usable(crt_handle(stderr));
  if (out && err) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return;
  // CONOUT$ opened as a file: freopen("CONOUT$") gives nothing to a program whose
  // streams never had a descriptor (started by `start /wait` from cmd.exe).
  gParentConsole = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
#endif
}

}  // namespace krx::console
