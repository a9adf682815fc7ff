#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace krx::cli {
namespace {

namespace fs = std::filesystem;

std::string system_reason(const char* otherwise) {
  const int e = errno;
  return e != 0 ? std::strerror(e) : otherwise;
}

}  // namespace

fs::path path_of(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string text_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

const char* kind_text(fs::file_type t) {
  switch (t) {
    case fs::file_type::directory: return "Is a directory";
    case fs::file_type::fifo: return "Is a FIFO, not a regular file";
    case fs::file_type::character:
    case fs::file_type::block: return "Is a device, not a regular file";
    default: return "Is not a regular file";
  }
}

bool read_file(const std::string& path, std::size_t limit, std::string* text, std::string* why) {
  std::error_code ec;
  const fs::file_status st = fs::status(path_of(path), ec);
  if (ec) return *why = ec.message(), false;
  if (st.type() != fs::file_type::regular) return *why = kind_text(st.type()), false;
  errno = 0;
  std::ifstream in(path_of(path), std::ios::binary);
  if (!in) return *why = system_reason("it cannot be read"), false;
  text->clear();
  char chunk[8192];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (text->size() + static_cast<std::size_t>(in.gcount()) > limit)
      return *why = "File too large (more than " + std::to_string(limit) + " bytes)", false;
    text->append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return *why = system_reason("it cannot be read"), false;
  return true;
}

bool write_file(const std::string& path, std::string_view data, std::string* why) {
  std::random_device rd;
  const std::string scratch = path + ".krx-" + std::to_string(rd());
  std::error_code ec;
  errno = 0;
  {
    std::ofstream out(path_of(scratch), std::ios::binary | std::ios::trunc);
    if (!out) return *why = system_reason("it cannot be created"), false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      *why = system_reason("the write failed");
      out.close();
      fs::remove(path_of(scratch), ec);
      return false;
    }
    out.close();
    if (!out) {
      *why = system_reason("the write failed");
      fs::remove(path_of(scratch), ec);
      return false;
    }
  }
  fs::rename(path_of(scratch), path_of(path), ec);
  if (!ec) return true;
  *why = ec.message();
  fs::remove(path_of(scratch), ec);
  return false;
}

}  // namespace krx::cli
