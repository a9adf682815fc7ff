// WComListDevices: the machine's serial devices in the caller's fixed-layout
// entries, from a copy of a machine's sysfs and /dev; the guard of the layout's size,
// the count beyond the room, texts cut between characters, the trial open's reasons.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "krx/krx.h"
#include "platform/serial/device_list.h"
#include "platform/serial/backends.h"
#include "platform/serial/device_table.h"
#ifndef _WIN32
#include "tests/support/machine_tree.h"
#endif
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

constexpr unsigned char kUntouched = 0xAB;

// `n` entries full of kUntouched, the first one's size set as a caller sets it.
std::vector<KrxSerialDevice> entries(std::size_t n, std::uint32_t size = sizeof(KrxSerialDevice)) {
  std::vector<KrxSerialDevice> v(n);
  std::memset(v.data(), kUntouched, n * sizeof(KrxSerialDevice));
  if (n > 0) v[0].size = size;
  return v;
}

bool untouched(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != kUntouched) return false;
  return true;
}

TEST(LinkSerialDevices, RefusesWhatIsNoRoomForEntries) {
  struct Case {
    const char* what;
    int capacity;
    bool null;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"no array for one entry", 1, true, sizeof(KrxSerialDevice)},
      {"a negative capacity", -1, false, sizeof(KrxSerialDevice)},
      {"size 0", 2, false, 0},
      {"a size below the first layout", 2, false, sizeof(KrxSerialDevice) - 1},
      {"a size beyond 64 KiB", 1, false, 65537},
  };
  for (const Case& c : cases) {
    std::vector<KrxSerialDevice> v = entries(2, c.size);
    EXPECT_EQ(WComListDevices(c.null ? nullptr : v.data(), c.capacity, 1), -1) << c.what;
    EXPECT_TRUE(untouched(&v[0].device, sizeof(KrxSerialDevice) - sizeof(std::uint32_t))) << c.what;
    EXPECT_TRUE(untouched(&v[1], sizeof(KrxSerialDevice))) << c.what;
  }
  EXPECT_GE(WComListDevices(nullptr, 0, 0), 0) << "the count alone";
}

#ifndef _WIN32

class LinkSerialDevicesTest : public ::testing::Test {
 protected:
  // The devices of the tree, with room for `capacity`; *count gets the result.
  std::vector<KrxSerialDevice> list(int capacity, int probe, int* count) {
    std::vector<KrxSerialDevice> v = entries(static_cast<std::size_t>(capacity));
    *count = WComListDevices(v.empty() ? nullptr : v.data(), capacity, probe);
    return v;
  }

  MachineTree tree_{scratch_path("machine")};
};

// Each entry holds what the platform's listing tells of its device, field by field.
TEST_F(LinkSerialDevicesTest, EntriesHoldWhatTheMachineTells) {
  const std::vector<serial::MachineDevice> machine = serial::list_machine_devices();
  ASSERT_EQ(machine.size(), 3u);
  int count = 0;
  const std::vector<KrxSerialDevice> v = list(4, 0, &count);
  ASSERT_EQ(count, 3);
  for (std::size_t i = 0; i < machine.size(); ++i) {
    const serial::MachineDevice& d = machine[i];
    SCOPED_TRACE(d.device);
    EXPECT_EQ(v[i].size, sizeof(KrxSerialDevice));
    const std::vector<std::pair<std::string, std::string>> fields{
        {v[i].device, d.device},   {v[i].by_id, d.by_id},     {v[i].bus, d.bus},
        {v[i].vendor_id, d.vendor_id}, {v[i].product_id, d.product_id}, {v[i].serial, d.serial},
        {v[i].manufacturer, d.manufacturer}, {v[i].product, d.product}};
    for (const auto& [entry, listed] : fields) EXPECT_EQ(entry, listed);
    EXPECT_EQ(v[i].opens, -1) << "not tried";
    EXPECT_STREQ(v[i].open_failure, "");
  }
  EXPECT_STREQ(v[2].manufacturer, "FTDI") << "the texts are there";
  EXPECT_TRUE(untouched(&v[3], sizeof(KrxSerialDevice))) << "beyond the devices";
}

// The count is the machine's, whatever the room: only the room is written.
TEST_F(LinkSerialDevicesTest, TheCountMayExceedTheRoom) {
  EXPECT_EQ(WComListDevices(nullptr, 0, 1), 3);
  int count = 0;
  const std::vector<KrxSerialDevice> v = list(1, 0, &count);
  EXPECT_EQ(count, 3);
  EXPECT_STREQ(v[0].device, tree_.device("ttyACM0").c_str());
}

// A caller whose entries are larger (built with a later header) gets the entries at
// its stride, with zero bytes after what this library knows, and learns its size.
TEST_F(LinkSerialDevicesTest, EntriesFollowTheCallersStride) {
  constexpr std::size_t kStride = sizeof(KrxSerialDevice) + 40;
  std::vector<unsigned char> buf(3 * kStride, kUntouched);
  auto* first = reinterpret_cast<KrxSerialDevice*>(buf.data());
  first->size = kStride;
  ASSERT_EQ(WComListDevices(first, 2, 0), 3);
  for (std::size_t i = 0; i < 2; ++i) {
    KrxSerialDevice e;
    std::memcpy(&e, buf.data() + i * kStride, sizeof e);
    EXPECT_EQ(e.size, sizeof(KrxSerialDevice)) << i;
    EXPECT_EQ(std::string(e.device), tree_.device(i == 0 ? "ttyACM0" : "ttyS0"));
    for (std::size_t b = sizeof e; b < kStride; ++b) ASSERT_EQ(buf[i * kStride + b], 0) << i << " " << b;
  }
  EXPECT_TRUE(untouched(buf.data() + 2 * kStride, kStride));
}

// A text longer than its field is cut between two characters; a by-id name that
// does not fit is none, and a device whose name does not fit is not listed.
TEST_F(LinkSerialDevicesTest, LongTextsAreCutBetweenCharactersAndLongNamesLeftOut) {
  std::string e_acute;
  for (int i = 0; i < 100; ++i) e_acute += "\xc3\xa9";  // 200 bytes
  const std::string usb = "sys/devices/pci0/usb1/1-1/";
  std::filesystem::remove(tree_.root() / (usb + "product"));
  tree_.file(usb + "product", e_acute + "\n");
  std::filesystem::remove(tree_.root() / (usb + "serial"));
  tree_.file(usb + "serial", std::string(130, '7') + "\n");
  const std::string long_id = "usb-" + std::string(240, 'i');
  std::filesystem::remove(tree_.root() / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0");
  tree_.link("dev/serial/by-id/" + long_id, "../../ttyUSB0");
  const std::string long_tty = "ttyLONG" + std::string(240, 'n');
  tree_.tty(long_tty, "../../devices/platform/long/tty/" + long_tty, "../../../serial8250");
  ASSERT_EQ(serial::list_machine_devices().size(), 4u) << "the platform lists it";

  int count = 0;
  const std::vector<KrxSerialDevice> v = list(4, 0, &count);
  ASSERT_EQ(count, 3);
  const KrxSerialDevice& ftdi = v[2];
  EXPECT_STREQ(ftdi.device, tree_.device("ttyUSB0").c_str());
  EXPECT_EQ(std::string(ftdi.product), e_acute.substr(0, 126)) << "63 characters, not half of the 64th";
  EXPECT_EQ(std::string(ftdi.serial), std::string(127, '7'));
  EXPECT_STREQ(ftdi.by_id, "");
}

// With the probe, each device is opened for a moment: what opens, what is not there
// or is no device, what another user holds.
TEST_F(LinkSerialDevicesTest, TheProbeSaysWhetherEachOpensAndWhyNot) {
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  tree_.link("dev/ttyUSB0", pty.slave());
  tree_.file("dev/ttyS0", "no device\n");
  WComClose(12345);  // leaves a last error, which the listing keeps
  const std::uint32_t last_error = WComGetLastError();
  int count = 0;
  std::vector<KrxSerialDevice> v = list(3, 1, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(v[0].opens, 0);
  EXPECT_STREQ(v[0].open_failure, "no such device");
  EXPECT_EQ(v[1].opens, 0);
  EXPECT_STREQ(v[1].open_failure, "no such device");
  EXPECT_EQ(v[2].opens, 1);
  EXPECT_STREQ(v[2].open_failure, "");
  EXPECT_EQ(WComGetLastError(), last_error);

  serial::Handle held = serial::kNoHandle;
  ASSERT_EQ(serial::open_device(serial::kPosixTtyBackend, tree_.device("ttyUSB0").c_str(), &held), serial::Status::ok);
  v = list(3, 1, &count);
  EXPECT_EQ(v[2].opens, 0);
  EXPECT_STREQ(v[2].open_failure, "device is busy (held by another program)");
  serial::close_device(held);
  EXPECT_EQ(serial::open_device_count(), 0u);
}

// A user who may not open the device learns the group that owns it.
TEST_F(LinkSerialDevicesTest, PermissionDeniedNamesTheDevicesGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the probe as another user";
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  ASSERT_EQ(::chmod(pty.slave().c_str(), 0660), 0);
  struct stat st {};
  ASSERT_EQ(::stat(pty.slave().c_str(), &st), 0);
  const group* g = ::getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  const std::string expected = std::string("permission denied (group ") + g->gr_name + ")";
  tree_.link("dev/ttyUSB0", pty.slave());

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // as nobody, without root's groups
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    std::vector<KrxSerialDevice> v = entries(3);
    if (WComListDevices(v.data(), 3, 1) != 3) ::_exit(3);
    const std::string text = std::to_string(v[2].opens) + " " + v[2].open_failure;
    ::_exit(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char text[256] = {};
  ASSERT_GT(::read(fds[0], text, sizeof text - 1), 0);
  ::close(fds[0]);
  EXPECT_EQ(std::string(text), "0 " + expected);
}

#endif

}  // namespace
}  // namespace krx::test
