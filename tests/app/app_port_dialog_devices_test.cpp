// The port dialog's serial devices of this computer, over the script backend and a
// copy of a machine's tree: a USB adapter chosen for a port and stored with it, the
// port that already opens a device, what KRX_COM<n> fixes, Cancel, and why the probe
// greyed each port.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial/backends.h"
#include "platform/serial/device_table.h"
#include "tests/app/app_fixture.h"
#ifndef _WIN32
#include "tests/support/machine_tree.h"
#endif

namespace krx::test {
namespace {

using rte::script::Kind;

int device_button(int row) { return app::kDeviceButtons[row]; }

class AppDevicesTest : public AppTest {
 protected:
  void TearDown() override {
    ::unsetenv("KRX_COM4");
    ::unsetenv("KRX_COM5");
    AppTest::TearDown();
  }

  static std::string label_of(int control) {
    const auto labels = records_of(Kind::label, std::vector<int>{control});
    return labels.empty() ? std::string("(none)") : labels.back().text;
  }
  static int visible_of(int control) {
    const auto v = records_of(Kind::visible, std::vector<int>{control});
    return v.empty() ? -1 : v.back().value;
  }
};

// A device button for each device the library lists, labelled with its name; the
// others hidden.
TEST_F(AppDevicesTest, DeviceButtonsShowWhatTheLibraryLists) {
  std::vector<KrxSerialDevice> listed(10);
  listed[0].size = sizeof(KrxSerialDevice);
  const int count = std::min(WComListDevices(listed.data(), 10, 0), 10);
  ASSERT_GE(count, 0);
  write_ini("[Mobile]\nComPort = 1\n");
  start_main_panel();
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  for (int row = 0; row < 10; ++row) {
    EXPECT_EQ(visible_of(device_button(row)), row < count ? 1 : 0) << row;
    if (row < count) {
      EXPECT_EQ(label_of(device_button(row)).rfind(listed[row].device, 0), 0u) << row;
    }
  }
}

#ifndef _WIN32

constexpr int kProbeButton = 14;
int button(int port) { return app::kPortButtons[port - 1]; }

// The ports on and the device rows on, read while the dialog is open.
struct Marks {
  std::vector<int> ports, rows;
  friend bool operator==(const Marks&, const Marks&) = default;
};

std::ostream& operator<<(std::ostream& os, const Marks& m) {
  os << "ports";
  for (int p : m.ports) os << ' ' << p;
  os << ", rows";
  for (int r : m.rows) os << ' ' << r;
  return os;
}

// A machine without serial devices: every device button hidden, the heading says so.
TEST_F(AppDevicesTest, AMachineWithoutDevicesSaysSo) {
  write_ini("[Mobile]\nComPort = 1\n");
  start_main_panel();
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  for (int row = 0; row < 10; ++row) EXPECT_EQ(visible_of(device_button(row)), 0) << row;
  EXPECT_EQ(label_of(app::kDevicesHeading), "No serial devices found on this computer.");
}

class AppMachineTest : public AppDevicesTest {
 protected:
  // Records what is on at this point of the dialog's events.
  void mark() {
    rte::script::call([this] {
      Marks m;
      for (int port = 1; port <= 10; ++port)
        if (dialog_value(button(port)) == 1) m.ports.push_back(port);
      for (int row = 0; row < 10; ++row)
        if (dialog_value(device_button(row)) == 1) m.rows.push_back(row);
      marks_.push_back(m);
    });
  }

  void SetUp() override {
    AppDevicesTest::SetUp();
    tree_ = std::make_unique<MachineTree>(dir_ / "machine");
    ASSERT_FALSE(adapter_.slave().empty());
    tree_->link("dev/ttyUSB0", adapter_.slave());
  }
  void TearDown() override {
    tree_.reset();
    AppDevicesTest::TearDown();
  }
  std::string by_id() const {
    return tree_->device("serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0");
  }

  Pty adapter_;  // the FTDI adapter's line
  std::unique_ptr<MachineTree> tree_;
  std::vector<std::string> reasons_;  // of the probe, as the dialog showed them
  std::vector<Marks> marks_;
};

TEST_F(AppMachineTest, DialogOffersTheMachinesDevicesBesideThePorts) {
  write_ini("[Mobile]\nComPort = 1\n");
  start_main_panel();
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_EQ(label_of(device_button(0)), tree_->device("ttyACM0") + "   usb");
  EXPECT_EQ(label_of(device_button(1)), tree_->device("ttyS0") + "   pnp");
  EXPECT_EQ(label_of(device_button(2)), tree_->device("ttyUSB0") + "   FTDI FT232R USB UART, serial A9XK3C1B");
  for (int row = 0; row < 10; ++row) EXPECT_EQ(visible_of(device_button(row)), row < 3 ? 1 : 0) << row;
  EXPECT_EQ(label_of(app::kDevicesHeading), "(none)") << "the panel file's heading stays";
}

// The adapter chosen while COM4 is on becomes COM4's device under its stable name:
// the button says so at once, OK tries it and stores it with the port, and the
// program uses it from then on.
TEST_F(AppMachineTest, AUsbAdapterChosenBecomesTheDeviceOfThePortThatIsOn) {
  ::unsetenv("KRX_COM4");
  write_ini("[Mobile]\nComPort = 4\n");
  start_main_panel();
  mark();
  rte::script::click(2, device_button(2));
  mark();
  rte::script::click(2, button(1));  // COM1 is sim:, no device of this computer
  mark();
  rte::script::click(2, button(4));
  mark();
  rte::script::click(2, app::kOkButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(marks_, (std::vector<Marks>{{{4}, {}}, {{4}, {2}}, {{1}, {}}, {{4}, {2}}}));
  EXPECT_EQ(label_of(button(4)), "COM4   " + by_id());
  EXPECT_EQ(read_ini(), "[Devices]\nCOM4 = " + by_id() + "\n\n[Mobile]\nComPort = 4\n");  // sections sorted
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 4);
  char name[512];
  ASSERT_EQ(WComGetDeviceName(3, name, sizeof name), 1);
  EXPECT_EQ(name, by_id());
}

// A device that a port already opens (here through KRX_COM5) switches that port on
// and changes no port's device; a port KRX_COM<n> names never takes another device.
TEST_F(AppMachineTest, ADeviceThatAPortOpensSwitchesThatPortOn) {
  set_device(5, tree_->device("ttyUSB0").c_str());
  write_ini("[Mobile]\nComPort = 1\n");
  start_main_panel();
  rte::script::click(2, device_button(2));
  mark();
  rte::script::click(2, device_button(0));  // every port is named by KRX_COM<n>: none takes it
  mark();
  rte::script::click(2, app::kOkButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_EQ(marks_, (std::vector<Marks>{{{5}, {2}}, {{5}, {2}}}));
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 5\n") << "no device to store";
  for (int port = 1; port <= 10; ++port)
    EXPECT_EQ(records_of(Kind::label, std::vector<int>{button(port)}).size(), 1u) << "COM" << port << " relabelled";
}

TEST_F(AppMachineTest, CancelForgetsTheChosenDevice) {
  ::unsetenv("KRX_COM4");
  write_ini("[Mobile]\nComPort = 4\n");
  start_main_panel();
  rte::script::click(2, device_button(2));
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 4\n");
  char name[512];
  ASSERT_EQ(WComGetDeviceName(3, name, sizeof name), 1);
  EXPECT_STREQ(name, "/dev/ttyS3");

  rte::script::reset();
  rte::script::click(2, app::kCancelButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  EXPECT_EQ(label_of(button(4)), "COM4   /dev/ttyS3") << "the next dialog starts afresh";
}

// The probe says why each greyed port did not open, a line per reason; a port the
// probe greyed takes a device chosen for it and is no longer grey, and the next probe
// tries that device.
TEST_F(AppMachineTest, ProbeSaysWhyEachGreyedPortDidNotOpen) {
  ::unsetenv("KRX_COM4");
  WComSetDeviceName(3, kNoDevice);
  Pty held_line;
  ASSERT_FALSE(held_line.slave().empty());
  set_device(5, held_line.slave().c_str());
  serial::Handle held = serial::kNoHandle;
  ASSERT_EQ(serial::open_device(serial::kPosixTtyBackend, held_line.slave().c_str(), &held), serial::Status::ok);
  write_ini("[Mobile]\nComPort = 1\n");
  start_main_panel();
  rte::script::click(2, kProbeButton);
  rte::script::call([this] { reasons_.push_back(label_of(app::kProbeReasons)); });
  rte::script::click(2, device_button(2));
  rte::script::click(2, kProbeButton);
  rte::script::call([this] { reasons_.push_back(label_of(app::kProbeReasons)); });
  mark();
  rte::script::click(2, app::kOkButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
  serial::close_device(held);
  EXPECT_EQ(reasons_, (std::vector<std::string>{
                          "COM3, COM4, COM6 to COM10: no such device\n"
                          "COM5: device is busy (held by another program)",
                          "COM3, COM6 to COM10: no such device\n"
                          "COM5: device is busy (held by another program)"}));
  std::vector<std::pair<int, int>> dimmed;
  for (const auto& r : rte::script::of_kind(Kind::dimmed)) dimmed.emplace_back(r.control, r.value);
  std::vector<std::pair<int, int>> expected;
  for (int port : {3, 4, 5, 6, 7, 8, 9, 10}) expected.emplace_back(button(port), 1);
  expected.emplace_back(button(4), 0);  // the adapter chosen for COM4
  for (int port : {3, 5, 6, 7, 8, 9, 10}) expected.emplace_back(button(port), 1);
  EXPECT_EQ(dimmed, expected);
  EXPECT_EQ(marks_, (std::vector<Marks>{{{4}, {2}}}));
  EXPECT_EQ(read_ini(), "[Devices]\nCOM4 = " + by_id() + "\n\n[Mobile]\nComPort = 4\n");  // sections sorted
}

#endif

}  // namespace
}  // namespace krx::test
