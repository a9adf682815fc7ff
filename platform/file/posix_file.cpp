// The file calls on posix: open() with O_NONBLOCK, so that a FIFO or a device never
// holds the caller in open(), then fstat() to refuse what is not a regular file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/file/os_file.h"

namespace krx::file::os {
namespace {

using namespace text;

constexpr const char* kIsFifo = "Is a FIFO, not a regular file";
constexpr const char* kIsOther = "Is not a regular file";
constexpr const char* kFifoUnread = "Is a FIFO that no program reads";
// A trace is never written through a symbolic link: the file it names is not ours.
constexpr const char* kIsSymlink = "Is a symbolic link";

// Reads errno at once, so call it before anything that may change errno. It returns false to allow
// `ok || errno_failed(why)`.
bool errno_failed(std::string* why) { return failed(why, std::strerror(errno)); }

// Writes all of data at the descriptor's position; *written counts what went out.
// On failure errno says why (EIO for a write that took nothing).
bool write_here(int fd, std::string_view data, std::size_t* written) {
  *written = 0;
  // One write may take only part: of 10 bytes, if 6 go out, the next pass starts at data + 6 with
  // 4 left.
  while (*written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + *written, data.size() - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    *written += static_cast<std::size_t>(n);
  }
  return true;
}

// Called once S_ISREG has said no; a socket, for one, gets the last text.
const char* kind_text(mode_t mode) {
  if (S_ISDIR(mode)) return kIsDirectory;
  if (S_ISFIFO(mode)) return kIsFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return kIsDevice;
  return kIsOther;
}

int flags_of(Access a) {
  constexpr int kAlways = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  switch (a) {
    case Access::read: return O_RDONLY | kAlways;
    case Access::rewrite: return O_RDWR | O_CREAT | kAlways;
    case Access::trace: return O_WRONLY | O_CREAT | O_NOFOLLOW | kAlways;
    case Access::append: return O_WRONLY | O_APPEND | O_CREAT | kAlways;
  }
  return O_RDONLY | kAlways;
}

// Why open() failed: a FIFO opened for writing without a reader says ENXIO.
bool open_failed(const char* path, std::string* why) {
  const int saved = errno;
  struct stat st {};
  if (saved == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
    return failed(why, kFifoUnread);
  if (saved == EISDIR) return failed(why, kIsDirectory);
  if (saved == ELOOP && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return failed(why, kIsSymlink);
  errno = saved;
  return errno_failed(why);
}

}  // namespace

File::~File() { close(nullptr); }

bool File::open(const char* path, Access access, std::string* why) {
  close(nullptr);
  const int fd = ::open(path, flags_of(access), 0666);
  if (fd < 0) return open_failed(path, why);
  struct stat st {};
  // Asks the descriptor, not the path, so the kind checked is that of the file really opened even
  // if the path is renamed meanwhile.
  if (::fstat(fd, &st) != 0) {
    // The text is taken before close(), which may change errno.
    const bool r = errno_failed(why);
    ::close(fd);
    return r;
  }
  regular_ = S_ISREG(st.st_mode);
  access_ = access;
  if (!regular_ && access != Access::append) {
    ::close(fd);
    return failed(why, kind_text(st.st_mode));
  }
  // Set only after every check, so a refused open leaves the object closed.
  fd_ = fd;
  return true;
}

bool File::close(std::string* why) {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared before the call, so the destructor never closes the same number again, which may by
  // then belong to another file.
  fd_ = -1;
  return ::close(fd) == 0 || errno_failed(why);
}

// flock() belongs to the open file, not the process: a second open in this process is refused too,
// and the lock passes on with the descriptor in release_to_stream.
bool File::try_lock(std::string* why) {
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? failed(why, kLocked) : errno_failed(why);
  }
  return true;
}

bool File::size(std::uint64_t* n, std::string* why) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno_failed(why);
  *n = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool File::read(char* buf, std::size_t n, std::size_t* got, std::string* why) {
  for (;;) {
    const ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) {
      *got = static_cast<std::size_t>(r);
      return true;
    }
    if (errno != EINTR) return errno_failed(why);
  }
}

// pwrite() leaves the read position alone. After 4 of 10 bytes at offset 100, the rest goes to
// 104. On Linux, O_APPEND would make it ignore the offset.
bool File::write_at(std::uint64_t offset, std::string_view data, std::string* why) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_failed(why);
    if (n == 0) return failed(why, std::strerror(EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool File::append(std::string_view data, std::size_t* written, std::string* why) {
  return write_here(fd_, data, written) || errno_failed(why);
}

bool File::set_length(std::uint64_t n, std::string* why) {
  while (::ftruncate(fd_, static_cast<off_t>(n)) != 0)
    if (errno != EINTR) return errno_failed(why);
  return true;
}

bool File::sync(std::string* why) { return ::fsync(fd_) == 0 || errno_failed(why); }

std::FILE* File::release_to_stream(std::string* why) {
  std::FILE* f = ::fdopen(fd_, "wb");
  if (f == nullptr) {
    errno_failed(why);
    return nullptr;
  }
  // The stream's fclose() now closes the descriptor; if fdopen() fails, the destructor still does.
  fd_ = -1;
  return f;
}

std::string write_target(const char* path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
  // realpath() fails for a file that doesn't exist yet; the path is then used as given.
  return resolved ? std::string(resolved.get()) : std::string(path);
}

namespace {

bool has_extended_attributes(const char* path) { return ::listxattr(path, nullptr, 0) > 0; }

bool same_owner_and_mode(const struct stat& a, const struct stat& b) {
  return a.st_uid == b.st_uid && a.st_gid == b.st_gid && (a.st_mode & 07777) == (b.st_mode & 07777);
}

// The new file with the old one's owner, group and mode, and nothing the old one
// lacks (a folder's default ACL would give it one).
bool made_like(int fd, const struct stat& old) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return false;
  // Comes after fchown(), which may clear the set-user-ID and set-group-ID bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return false;
  // Read again because fchmod() can succeed and still drop the set-group-ID bit.
  return ::fstat(fd, &st) == 0 && same_owner_and_mode(st, old) &&
         ::flistxattr(fd, nullptr, 0) <= 0;
}

void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool replace_by_rename(const std::string& target, std::string_view data) {
  struct stat old {};
  // With a second hard link, a rename would leave the other name on the old content. A missing
  // target also ends here, and replace_content then creates it in place.
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || old.st_nlink != 1 ||
      has_extended_attributes(target.c_str()))
    return false;
  const std::filesystem::path path(target);
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  // Same folder, since rename() can't cross file systems: "/d/a.cfg" gives "/d/.a.cfg.XXXXXX",
  // whose last six characters mkostemp() fills in.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t written = 0;
  // Synced before the rename, so that after a crash the name doesn't lead to half-written content.
  bool ok = made_like(fd, old) && write_here(fd, data, &written) && ::fsync(fd) == 0;
  // close() stands first so that it runs even when ok is already false.
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Makes the rename itself durable; the content is already replaced, so a failure here changes no
  // result.
  sync_folder(dir);
  return true;
}

}  // namespace krx::file::os
