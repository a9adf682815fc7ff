#include "app/run_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/record_json.h"
#include "platform/file/file.h"

namespace krx::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordSuffix = ".json";
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

bool write_all(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The folder's entry of a renamed file is on the disk too.
void sync_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool RunSpool::put(const RunRecord& r, std::string* why) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  const std::string name = (fs::path(dir_) / (r.run_id + kRecordSuffix)).string();
  std::string temp = (fs::path(dir_) / ("." + r.run_id + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  const bool ok = write_all(fd, json_line(record_json(r)) + "\n") && ::fsync(fd) == 0;
  const int err = errno;
  if (::close(fd) != 0 || !ok || std::rename(temp.c_str(), name.c_str()) != 0) {
    *why = std::strerror(ok ? errno : err);
    ::unlink(temp.c_str());
    return false;
  }
  sync_folder(dir_);
  return true;
}

std::vector<std::string> RunSpool::waiting() const {
  std::vector<std::pair<EpochMs, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kRecordSuffix) || name.starts_with(".")) continue;
    RunRecord r;
    std::string why;
    found.emplace_back(take(it->path().string(), &r, &why) ? r.started : 0, it->path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [started, path] : found) out.push_back(std::move(path));
  return out;
}

bool RunSpool::take(const std::string& path, RunRecord* r, std::string* why) const {
  std::string text;
  if (file::read_regular(path.c_str(), kMaxRecordBytes, &text, why) != file::ReadResult::ok) return false;
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_discarded() && record_from_json(j, r, why)) return true;
  if (j.is_discarded()) *why = "not JSON";
  std::error_code ec;
  fs::rename(path, path + ".bad", ec);
  return false;
}

void RunSpool::remove(const std::string& path) const {
  std::error_code ec;
  fs::remove(path, ec);  // gone already: another process sent it
}

}  // namespace krx::app
