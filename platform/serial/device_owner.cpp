#include "platform/serial/device_owner.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace krx::serial {

#ifdef _WIN32
bool device_group(const std::string&, std::string*) { return false; }  // no groups on COM devices
#else
bool device_group(const std::string& path, std::string* group) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct group entry {};
  struct group* found = nullptr;
  // A group id without an entry gives 0 and a null found. The name lives in buf, hence the copy
  // before returning.
  if (::getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->gr_name == nullptr)
    return false;
  *group = found->gr_name;
  return true;
}
#endif

std::string open_failure_text(Status status, const std::string& device) {
  std::string text = status_text(status);
  std::string group;
  if (status == Status::denied && device_group(device, &group)) text += " (group " + group + ")";
  return text;
}

}  // namespace krx::serial
