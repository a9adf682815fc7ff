// Faults of the file system, made real for a test: a folder that cannot be written,
// a disk that fills up. Linux only.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace krx::test {

// A folder in which no file can be created, renamed or removed, while the files in
// it can still be written: mode 0555 for a user, the immutable flag for root (whom
// the mode does not stop).
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() == 0) immutable_ = set_immutable(true);
    else ::chmod(dir_.c_str(), 0555);
  }
  ~UnwritableFolder() {
    if (immutable_) set_immutable(false);
    ::chmod(dir_.c_str(), 0755);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  // True when a new file cannot be made there (the file system may lack the flag).
  bool holds() const {
    const std::filesystem::path probe = dir_ / ".probe";
    const bool made = std::ofstream(probe).good();
    if (made) std::filesystem::remove(probe);
    return !made;
  }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  bool immutable_ = false;
};

// The process may write no file beyond `bytes` while it lives (SIGXFSZ ignored, so
// the write fails with EFBIG, "File too large"): a disk that fills up at that size.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit small = old_;
    small.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  void (*signal_)(int);
};

}  // namespace krx::test
