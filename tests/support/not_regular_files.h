// Paths that name no regular file, each with the reason a read of it fails: a
// folder, a device and (posix) a FIFO that no program writes, on which a plain
// open() for reading would wait for ever. Made in `dir`.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace krx::test {

struct NotRegular {
  std::string path;
  std::string reason;
};

inline std::vector<NotRegular> not_regular_files(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "a-folder");
  std::vector<NotRegular> out{{(dir / "a-folder").string(), "Is a directory"}};
#ifdef _WIN32
  out.push_back({"NUL", "Is a device, not a regular file"});
#else
  out.push_back({"/dev/null", "Is a device, not a regular file"});
  const std::string fifo = (dir / "a-fifo").string();
  if (::mkfifo(fifo.c_str(), 0600) == 0 || errno == EEXIST)
    out.push_back({fifo, "Is a FIFO, not a regular file"});
#endif
  return out;
}

}  // namespace krx::test
