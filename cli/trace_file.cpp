#include "trace_file.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "files.h"
#include "trace_reader.h"

namespace krx::cli {
namespace {

namespace fs = std::filesystem;

// Enough of a file to tell a trace by its first line.
constexpr std::size_t kFirstBytes = 4096;

std::string reason_of(int e) { return e != 0 ? std::strerror(e) : "it cannot be written"; }

std::string first_bytes(const std::string& path) {
  std::ifstream in(path_of(path), std::ios::binary);
  std::string text(kFirstBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// A new empty file: false with the system's reason when it cannot be made.
bool create(const std::string& path, std::string* why) {
  errno = 0;
  std::ofstream f(path_of(path), std::ios::binary | std::ios::out);
  if (f) return true;
  *why = reason_of(errno);
  return false;
}

std::string scratch_name() {
  std::random_device rd;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = ".";
  return text_of(dir / ("krx-trace-" + std::to_string(rd()) + "-" + std::to_string(rd())));
}

}  // namespace

TraceTarget::~TraceTarget() {
  std::error_code ec;
  if (to_stderr_ && !file_.empty()) fs::remove(path_of(file_), ec);
}

bool TraceTarget::prepare(const std::string& path, bool replace, std::string* why) {
  if (path == "-") {
    to_stderr_ = true;
    file_ = scratch_name();
    return create(file_, why);
  }
  file_ = path;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path_of(path), ec);
  if (st.type() == fs::file_type::not_found) return created_ = create(path, why);
  if (ec) return *why = ec.message(), false;
  if (st.type() == fs::file_type::symlink)
    return *why = "Is a symbolic link (a trace is never written through one)", false;
  if (st.type() != fs::file_type::regular) return *why = kind_text(st.type()), false;
  if (!replace && !starts_like_trace(first_bytes(path)))
    return *why = "Holds something other than a trace (--replace-trace replaces it)", false;
  errno = 0;
  std::ofstream f(path_of(path), std::ios::binary | std::ios::app);
  if (!f) return *why = reason_of(errno), false;
  return true;
}

void TraceTarget::pump(std::ostream& err) {
  if (!to_stderr_) return;
  if (!copy_.is_open()) copy_.open(path_of(file_), std::ios::binary);
  std::array<char, 4096> chunk{};
  for (;;) {
    copy_.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize n = copy_.gcount();
    if (n <= 0) break;
    partial_.append(chunk.data(), static_cast<std::size_t>(n));
  }
  copy_.clear();  // at the end for now: the file grows on
  const std::size_t whole = partial_.rfind('\n');
  if (whole == std::string::npos) return;
  err << partial_.substr(0, whole + 1);
  err.flush();
  partial_.erase(0, whole + 1);
}

void TraceTarget::finish(bool traced, std::ostream& err) {
  std::error_code ec;
  if (file_.empty()) return;
  if (!traced && created_) {
    fs::remove(path_of(file_), ec);
    return;
  }
  if (to_stderr_) {
    pump(err);
    if (!partial_.empty()) err << partial_ << "\r\n";
    err.flush();
    copy_.close();
    fs::remove(path_of(file_), ec);
    file_.clear();
    return;
  }
  // A Frame whose data never came leaves its line open: the last line is ended.
  std::ifstream in(path_of(file_), std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size <= 0) return;
  in.seekg(size - 1);
  char last = '\n';
  in.get(last);
  in.close();
  if (last != '\n') std::ofstream(path_of(file_), std::ios::binary | std::ios::app) << "\r\n";
}

}  // namespace krx::cli
