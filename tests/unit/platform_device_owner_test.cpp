// The group that owns a device file, which an operator refused the device may join
// (posix: Windows has no groups of device files).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/serial/device_owner.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

// dialout where root can give it to the file, else the process's own group.
std::string give_group(const std::string& path) {
  if (const group* g = ::getgrnam("dialout"); g != nullptr && ::chown(path.c_str(), -1, g->gr_gid) == 0)
    return "dialout";
  const group* own = ::getgrgid(::getegid());
  return own != nullptr ? own->gr_name : "";
}

TEST(DeviceOwner, TheGroupOfAFileAndNoneForNamesThatAreNoFile) {
  const std::string tty = scratch_path("ttyUSB0").string();
  std::ofstream(tty) << "";
  const std::string expected = give_group(tty);
  ASSERT_FALSE(expected.empty());
  std::string group = "old";
  EXPECT_TRUE(serial::device_group(tty, &group));
  EXPECT_EQ(group, expected);
  for (const char* name : {"sim:", "rfc2217://127.0.0.1:4001", "/nonexistent/tty"}) {
    EXPECT_FALSE(serial::device_group(name, &group)) << name;
  }
  ::unlink(tty.c_str());
}

}  // namespace
}  // namespace krx::test
#endif
