// The file operations, over the operating system's calls in os_file.h.
#include "platform/file/file.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "platform/file/os_file.h"

namespace krx::file {
namespace {

using os::failed;

constexpr const char* kTooLarge = "File too large";
constexpr const char* kNoName = "No file name";
// The largest file rewritten in place: its old content is held to undo a failed write.
constexpr std::size_t kMaxRewriteBytes = 16u << 20;

// Another process appends to the same log now and then: wait for its lock a while.
constexpr int kLockTries = 200;
constexpr auto kLockPause = std::chrono::milliseconds(10);

ReadResult read_all(os::File& f, std::size_t limit, std::string* text, std::string* why) {
  text->clear();
  std::array<char, 8192> chunk{};
  for (;;) {
    std::size_t got = 0;
    if (!f.read(chunk.data(), chunk.size(), &got, why)) return ReadResult::read_failed;
    if (got == 0) return ReadResult::ok;
    if (text->size() + got > limit) {
      failed(why, kTooLarge);
      return ReadResult::too_large;
    }
    text->append(chunk.data(), got);
  }
}

// A path that names a file; false, with *why set, for none or an empty one.
bool named(const char* path, std::string* why) {
  return (path != nullptr && *path != '\0') || failed(why, kNoName);
}

bool lock_waiting(os::File& f, std::string* why) {
  for (int i = 1; !f.try_lock(why); ++i) {
    if (i == kLockTries) return false;
    std::this_thread::sleep_for(kLockPause);
  }
  return true;
}

// Puts the old content back after a failed rewrite, from the first byte changed.
void restore(os::File& f, const std::string& old, std::size_t from) {
  f.write_at(from, std::string_view(old).substr(from), nullptr);
  f.set_length(old.size(), nullptr);
  f.sync(nullptr);
}

// Writes in an order that keeps the old content whole until the last step that can
// run out of space: first what goes beyond the old end (a full disk stops it there,
// and it is cut off again), then the bytes that differ, then the length. A failure
// after the first step writes the old bytes back.
bool rewrite_in_place(const std::string& target, std::string_view data, std::string* why) {
  os::File f;
  if (!f.open(target.c_str(), os::Access::rewrite, why)) return false;
  std::string old;
  if (read_all(f, kMaxRewriteBytes, &old, why) != ReadResult::ok) return false;
  const std::size_t common = std::min(old.size(), data.size());
  const std::size_t first = static_cast<std::size_t>(
      std::mismatch(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(common), data.begin())
          .first -
      old.begin());
  if (data.size() > old.size() && !f.write_at(old.size(), data.substr(old.size()), why)) {
    f.set_length(old.size(), nullptr);
    return false;
  }
  const bool ok = (first == common || f.write_at(first, data.substr(first, common - first), why)) &&
                  (data.size() >= old.size() || f.set_length(data.size(), why)) && f.sync(why);
  if (!ok) restore(f, old, first);
  return f.close(why) && ok;
}

}  // namespace

ReadResult read_regular(const char* path, std::size_t limit, std::string* text, std::string* why) {
  os::File f;
  if (!named(path, why)) return ReadResult::open_failed;
  if (!f.open(path, os::Access::read, why)) return ReadResult::open_failed;
  return read_all(f, limit, text, why);
}

std::FILE* open_trace(const char* path, std::string* why) {
  os::File f;
  if (!named(path, why)) return nullptr;
  if (!f.open(path, os::Access::trace, why) || !f.try_lock(why) || !f.set_length(0, why))
    return nullptr;
  return f.release_to_stream(why);
}

bool append_record(const char* path, std::string_view record, std::string* why) {
  os::File f;
  if (!named(path, why)) return false;
  if (!f.open(path, os::Access::append, why)) return false;
  std::size_t written = 0;
  if (!f.regular()) return f.append(record, &written, why) && f.close(why);
  std::uint64_t before = 0;
  if (!lock_waiting(f, why) || !f.size(&before, why)) return false;
  if (!f.append(record, &written, why)) {
    if (written > 0) f.set_length(before, nullptr);
    return false;
  }
  return f.close(why);
}

bool replace_content(const char* path, std::string_view data, std::string* why) {
  if (!named(path, why)) return false;
  const std::string target = os::write_target(path);
  return os::replace_by_rename(target, data) || rewrite_in_place(target, data, why);
}

}  // namespace krx::file
