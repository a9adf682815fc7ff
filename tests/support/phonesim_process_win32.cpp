// PhonesimProcess under wine: the Linux programs through the peer launcher
// (tests/windows/peer_launcher.py, at the loopback port KRX_PEER_LAUNCHER names), a
// Windows program (its name ends in ".exe") as a process of its own with its output
// on a pipe.
#include "tests/support/phonesim_process.h"

#include "tests/support/test_socket.h"  // winsock2.h before windows.h

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace krx::test {
namespace {

// A Windows program's first line may be the end of its run (contrast-adjust --batch
// prints its result there), and wine may take seconds to start it.
constexpr int kFirstLineTimeoutMs = 30000;
constexpr DWORD kStopGraceMs = 2000;

using Clock = std::chrono::steady_clock;

// Unset or non-numeric text gives 0, which ask_launcher() takes as no launcher.
int launcher_port() {
  const char* port = std::getenv("KRX_PEER_LAUNCHER");
  return port != nullptr ? std::atoi(port) : 0;
}

// One request to the launcher, its fields joined by tabs; its one line of answer, or
// "" when there is no launcher.
std::string ask_launcher(const std::vector<std::string>& fields) {
  const int port = launcher_port();
  if (port == 0 || !sock::started()) return {};
  const sock::Fd s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = sock::loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    sock::close(s);
    return {};
  }
  std::string request;
  // The fields go out unescaped, so none may hold a tab or a newline.
  for (const std::string& f : fields) request += (request.empty() ? "" : "\t") + f;
  request += "\n";
  ::send(s, request.data(), static_cast<int>(request.size()), 0);
  // Ends at the newline or when the launcher closes the connection. There is no time limit here:
  // "line" and "wait" requests carry theirs to the launcher.
  std::string answer;
  char c = 0;
  while (::recv(s, &c, 1, 0) == 1 && c != '\n') answer += c;
  sock::close(s);
  return answer;
}

// Cuts at the first `fields` - 1 tabs and leaves later ones in the last field. With 3 fields,
// "3\t412\ta\tb" gives "3", "412" and "a\tb"; an empty line gives one empty field, which is how
// start_peer() notices a missing answer.
std::vector<std::string> split(const std::string& line, std::size_t fields) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (out.size() + 1 < fields) {
    const std::size_t tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    out.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  out.push_back(line.substr(std::min(at, line.size())));
  return out;
}

// The match is case-sensitive: a name ending in ".EXE" goes to the launcher.
bool is_windows_program(const std::string& program) {
  return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

// The first call measures, the second fills. The length is passed explicitly, so no terminating
// null is counted; an empty string measures 0 and stays empty.
std::wstring wide(const std::string& s) {
  std::wstring w(static_cast<std::size_t>(
                     ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0)),
                 L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(),
                        static_cast<int>(w.size()));
  return w;
}

// One argument of a command line, quoted as the C run-time splits it again.
std::wstring quoted(const std::string& arg) {
  // Backslashes are held back until the next character is known, since they are special only
  // before a quote. For a\"b the one held backslash becomes 2 * 1 + 1 = 3, giving a\\\"b, while
  // those in C:\x stay single.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : wide(arg)) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled, or the last one
  // would escape it.
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

}  // namespace

std::string peer_path(const std::filesystem::path& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (to_unix == nullptr) return path.string();  // not under wine
  // Made absolute first, because the program given the name need not share this process's working
  // folder.
  char* unix_name = to_unix(std::filesystem::absolute(path).wstring().c_str());
  if (unix_name == nullptr) return path.string();
  // Copied before the buffer, which wine allocates on the process heap, is freed.
  std::string out = unix_name;
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return out;
}

long own_resident_kb() {
  PROCESS_MEMORY_COUNTERS c{};
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c)) return -1;
  return static_cast<long>(c.WorkingSetSize / 1024);
}

long resident_kb(pid_t pid) {
  const std::string kb = ask_launcher({"rss", std::to_string(pid)});
  return kb.empty() ? -1 : std::atol(kb.c_str());
}

// Starts `argv` through the launcher: announced by its first line ("line") or by
// listening on `port` ("listen").
void PhonesimProcess::start_peer(const char* mode, int port, const std::vector<std::string>& argv) {
  std::vector<std::string> fields{"start", mode, std::to_string(port)};
  fields.insert(fields.end(), argv.begin(), argv.end());
  // The answer holds the launcher's number, the process id and the first line: "3\t412\t5555" sets
  // peer_ to 3, pid_ to 412 and path_ to "5555".
  const auto answer = split(ask_launcher(fields), 3);
  // A short answer or the number 0 means nothing was started; the members keep their defaults, so
  // started() is false and stop() has nothing to end.
  if (answer.size() < 3 || std::atoi(answer[0].c_str()) == 0) return;
  peer_ = std::atoi(answer[0].c_str());
  pid_ = std::atoi(answer[1].c_str());
  path_ = answer[2];
}

PhonesimProcess::PhonesimProcess(Listener listener) {
  start_peer("listen", listener.port, listener.argv);
}


// Both flags are ignored here: a Windows program's pipe stays open until the destructor, so
// next_line() works however it was started.
void PhonesimProcess::start(std::vector<std::string> args, bool, bool) {
  if (!is_windows_program(args.front())) return start_peer("line", 0, args);
  // Both ends are created inheritable; the read end is then taken out, so that the child inherits
  // only the end it writes to.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::wstring command_line;
  for (const std::string& a : args) command_line += (command_line.empty() ? L"" : L" ") + quoted(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the writable buffer. Handle inheritance
  // must be on for write_end to reach the child as its stdout.
  const bool started = ::CreateProcessW(wide(args.front()).c_str(), command_line.data(), nullptr,
                                        nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::CloseHandle(write_end);
  // With this process's write end closed, the program's end breaks the pipe, which is how
  // read_line() notices it.
  if (!started) {
    ::CloseHandle(read_end);
    return;
  }
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pipe_ = read_end;
  pid_ = static_cast<pid_t>(pi.dwProcessId);
  path_ = read_line(kFirstLineTimeoutMs);
}

// The next line of the Windows program's output, without its CR LF; "" if none came
// within `timeout_ms`.
std::string PhonesimProcess::read_line(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Lines already buffered are served first, without touching the pipe: after a chunk "a\r\nb"
    // this call returns "a" and "b" stays in pending_ until its newline comes.
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Peeking first keeps ReadFile from blocking past the deadline, as it then asks only for bytes
    // that are there.
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return {};  // ended
    if (available == 0) {
      if (Clock::now() >= deadline) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!::ReadFile(pipe_, chunk.data(), available, &got, nullptr)) return {};
    pending_.append(chunk, 0, got);
  }
}

// A Windows program is read from its own pipe, a Linux one through the launcher; with neither the
// answer is empty.
std::string PhonesimProcess::next_line(int timeout_ms) {
  if (pipe_ != nullptr) return read_line(timeout_ms);
  if (peer_ == 0) return {};
  return ask_launcher({"line", std::to_string(peer_), std::to_string(timeout_ms)});
}

int PhonesimProcess::wait_exit(int timeout_ms) {
  if (peer_ != 0) {
    const std::string status = ask_launcher({"wait", std::to_string(peer_), std::to_string(timeout_ms)});
    // Cleared whatever the answer was, so a later stop() or the destructor sends no request for
    // this number.
    peer_ = 0;
    pid_ = -1;
    return status.empty() ? -1 : std::atoi(status.c_str());
  }
  if (process_ == nullptr) return -1;
  // Running out of time or a failed wait both end in stop(), which also closes the handle.
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
    stop();
    return -1;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  ::CloseHandle(process_);
  process_ = nullptr;
  pid_ = -1;
  return static_cast<int>(code);
}

void PhonesimProcess::stop() {
  if (peer_ != 0) ask_launcher({"stop", std::to_string(peer_)});
  peer_ = 0;
  // TerminateProcess only begins the end of the process, hence the bounded wait before the handle
  // is closed. pipe_ stays open, so output already written can still be read.
  if (process_ != nullptr) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, kStopGraceMs);
    ::CloseHandle(process_);
    process_ = nullptr;
  }
  pid_ = -1;
}

PhonesimProcess::~PhonesimProcess() {
  stop();
  if (pipe_ != nullptr) ::CloseHandle(pipe_);
}

}  // namespace krx::test
