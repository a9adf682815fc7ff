// What the file operations need of the operating system: one open file and the
// calls on it. posix_file.cpp and win32_file.cpp each implement it; file.cpp holds
// the operations over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace krx::file::os {

enum class Access {
  read,     // an existing regular file, for reading
  rewrite,  // a regular file, created when missing, read and written in place
  trace,    // a regular file, created when missing, written; on Windows no other
            // writer may share it
  append,   // created when missing, written at its end; any kind of file
};

// An open file; closed when it goes. Every call that fails sets *why (may be null).
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens without blocking; a kind of file that `access` does not take fails.
  bool open(const char* path, Access access, std::string* why);
  bool close(std::string* why);
  bool regular() const { return regular_; }

  // An exclusive lock against other writers, taken without waiting; held until the
  // file is closed.
  bool try_lock(std::string* why);
  bool size(std::uint64_t* n, std::string* why);
  // Reads at the current position; *got 0 at the end.
  bool read(char* buf, std::size_t n, std::size_t* got, std::string* why);
  bool write_at(std::uint64_t offset, std::string_view data, std::string* why);
  // Writes at the end; *written says how much went out, also on failure.
  bool append(std::string_view data, std::size_t* written, std::string* why);
  bool set_length(std::uint64_t n, std::string* why);
  bool sync(std::string* why);
  // A binary stream for writing at the current position; the stream owns the file
  // from then on.
  std::FILE* release_to_stream(std::string* why);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
  std::string restore_path_;      // a read-only file made writable for a rewrite
  unsigned long restore_attrs_ = 0;
#else
  int fd_ = -1;
#endif
  Access access_ = Access::read;
  bool regular_ = false;
};

// The file a write of `path` changes: the final target of a symbolic link, else path.
std::string write_target(const char* path);

// Replaces the file's content by renaming a new file over it, where the new file can
// be given everything the old one has (owner, group, mode, one link, no extended
// attributes); false, with the file untouched, where it cannot or the rename failed.
bool replace_by_rename(const std::string& target, std::string_view data);

// What the file layer says of a path it refuses, on every system.
namespace text {
constexpr const char* kIsDirectory = "Is a directory";
constexpr const char* kIsDevice = "Is a device, not a regular file";
constexpr const char* kLocked = "Is locked by another writer";
}  // namespace text

// The text of a failure, set when why is not null.
inline bool failed(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

}  // namespace krx::file::os
