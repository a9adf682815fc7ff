// The serial devices of a machine: read from a copy of its sysfs and /dev, in the
// order of their names; the trial open of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/serial/device_list.h"
#include "platform/serial/backends.h"
#include "platform/serial/device_table.h"
#ifndef _WIN32
#include "tests/support/machine_tree.h"
#endif
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

using serial::MachineDevice;
using serial::Status;

TEST(PlatformDeviceList, NamesComeInOrderWithNumbersByValue) {
  const std::vector<std::string> ordered{
      "COM1",     "COM2",      "COM9",      "COM10",  "COM11", "COM100", "ttyACM0",
      "ttyS",     "ttyS0",     "ttyS01",    "ttyS1",  "ttyS2", "ttyS10", "ttyS10a",
      "ttyS10b",  "ttyUSB0",   "ttyUSB2",   "ttyUSB10", "ttyUSB10.1", "ttyUSB10.10",
  };
  for (std::size_t i = 0; i < ordered.size(); ++i)
    for (std::size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(serial::device_name_less(ordered[i], ordered[j]), i < j) << ordered[i] << " " << ordered[j];
  std::vector<std::string> shuffled(ordered.rbegin(), ordered.rend());
  std::sort(shuffled.begin(), shuffled.end(), serial::device_name_less);
  EXPECT_EQ(shuffled, ordered);
}

#ifndef _WIN32

class PlatformMachineTree : public ::testing::Test {
 protected:
  MachineTree tree_{scratch_path("machine")};
};

TEST_F(PlatformMachineTree, ListsDevicesWithHardwareAndTheirStableNames) {
  const std::vector<MachineDevice> devices = serial::list_machine_devices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].device, tree_.device("ttyACM0"));
  EXPECT_EQ(devices[0].bus, "usb");
  EXPECT_EQ(devices[0].vendor_id + ":" + devices[0].product_id, "1546:01a7");
  EXPECT_EQ(devices[0].serial, "");
  EXPECT_EQ(devices[0].by_id, tree_.device("serial/by-id/usb-u-blox_modem-if00"));

  EXPECT_EQ(devices[1].device, tree_.device("ttyS0"));
  EXPECT_EQ(devices[1].bus, "pnp");
  EXPECT_EQ(devices[1].vendor_id, "");
  EXPECT_EQ(devices[1].by_id, "");

  const MachineDevice& ftdi = devices[2];
  EXPECT_EQ(ftdi.device, tree_.device("ttyUSB0"));
  EXPECT_EQ(ftdi.bus, "usb");
  EXPECT_EQ(ftdi.vendor_id, "0403");
  EXPECT_EQ(ftdi.product_id, "6001");
  EXPECT_EQ(ftdi.serial, "A9XK3C1B");
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.by_id, tree_.device("serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0"));
}

TEST_F(PlatformMachineTree, AMachineWithoutSysfsHasNone) {
  serial::set_machine_root(tree_.root() / "nothing");
  EXPECT_TRUE(serial::list_machine_devices().empty());
}

// A USB device tells what it likes: escape sequences and bytes of no character
// become '?', an id that is not four hex digits is none, and only the first line of
// an attribute is read, and only its start.
TEST_F(PlatformMachineTree, WhatAUsbDeviceSaysIsMadePrintable) {
  const std::string usb = "sys/devices/pci0/usb1/1-1/";
  std::filesystem::remove(tree_.root() / (usb + "manufacturer"));
  tree_.file(usb + "manufacturer", "\x1b]0;title\x07" "F\xc3\xbcr \xff\xfe\xc2\x9b" "2J\nsecond line\n");
  std::filesystem::remove(tree_.root() / (usb + "idVendor"));
  tree_.file(usb + "idVendor", "04031\n");
  std::filesystem::remove(tree_.root() / (usb + "idProduct"));
  tree_.file(usb + "idProduct", "60g1\n");
  std::filesystem::remove(tree_.root() / (usb + "product"));
  tree_.file(usb + "product", std::string(100000, 'x'));
  const MachineDevice ftdi = serial::list_machine_devices().at(2);
  EXPECT_EQ(ftdi.manufacturer, "?]0;title?F\xc3\xbcr ???2J");
  EXPECT_EQ(ftdi.vendor_id, "");
  EXPECT_EQ(ftdi.product_id, "");
  EXPECT_EQ(ftdi.product, std::string(256, 'x'));
}

// Opens without waiting and closes at once: a terminal opens; a name with no file,
// or with a file that is no device, is no device; a device held open is busy.
TEST_F(PlatformMachineTree, ProbeTellsWhetherADeviceOpensNow) {
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  tree_.link("dev/ttyUSB0", pty.slave());
  tree_.file("dev/ttyS0", "a regular file\n");
  EXPECT_EQ(serial::probe_machine_device(tree_.device("ttyUSB0")), Status::ok);
  EXPECT_EQ(serial::probe_machine_device(tree_.device("ttyACM0")), Status::not_found);
  EXPECT_EQ(serial::probe_machine_device(tree_.device("ttyS0")), Status::not_found);
  EXPECT_EQ(serial::open_device_count(), 0u);

  serial::Handle held = serial::kNoHandle;
  ASSERT_EQ(serial::open_device(serial::kPosixTtyBackend, tree_.device("ttyUSB0").c_str(), &held), Status::ok);
  EXPECT_EQ(serial::probe_machine_device(tree_.device("ttyUSB0")), Status::busy);
  EXPECT_EQ(serial::close_device(held), Status::ok);
  EXPECT_EQ(serial::probe_machine_device(tree_.device("ttyUSB0")), Status::ok) << "the probe left no lock";
}

#endif

}  // namespace
}  // namespace krx::test
