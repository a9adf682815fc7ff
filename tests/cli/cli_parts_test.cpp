// The krx tool's parts that touch no phone: numbers as typed, the hex dump, the
// Devices section of a configuration file, and the serial devices of a machine read
// from a copy of sysfs and /dev.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/device_config.h"
#include "cli/numbers.h"
#include "cli/serial_listing.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

// Exercises the helpers that turn text, bytes and files into the tool's input and output, each
// called directly. The number and hex dump cases are plain calls. The configuration cases write a
// scratch file, read it into an array of port names and delete it. The listing cases build a small
// sysfs and /dev tree below root_ for each test and pass that folder where the real root would go,
// so their results do not depend on the machine.
TEST(CliNumbers, DecimalOrHexAndNothingElse) {
  struct Case {
    const char* text;
    // The limit is inclusive: with 255, the text 255 passes and 256 is refused.
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
  };
  // A leading zero does not mean octal, so 010 is ten. The text 18446744073709551616 is 2^64, one
  // above UINT64_MAX, and has to be refused, not wrapped to 0. The row 1e3 has a limit of 5000, so
  // it fails for its form and not for its size.
  const Case cases[] = {
      {"0", 255, true, 0},          {"255", 255, true, 255},   {"256", 255, false, 0},
      {"010", 255, true, 10},       {"0x1f", 255, true, 31},   {"0X1F", 255, true, 31},
      {"0xFFFFFFFF", 0xFFFFFFFF, true, 0xFFFFFFFF},            {"0x100000000", 0xFFFFFFFF, false, 0},
      {"18446744073709551616", UINT64_MAX, false, 0},          {"", 255, false, 0},
      {"0x", 255, false, 0},        {"-1", 255, false, 0},     {"+1", 255, false, 0},
      {" 1", 255, false, 0},        {"1 ", 255, false, 0},     {"1e3", 5000, false, 0},
      {"0x-1", 255, false, 0},      {"12abc", 255, false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t v = 0;
    EXPECT_EQ(cli::parse_number(c.text, c.max, &v), c.ok) << '"' << c.text << '"';
    // A refused text leaves v unchecked, so the zeros in those rows are only fillers.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(CliNumbers, HexDumpLinesUpItsColumns) {
  // Seventeen bytes fill one row of 16 and put a single byte in a second row.
  std::vector<std::uint8_t> bytes(17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x30 + i);
  // The first argument is the address of the first byte, so the second row starts at 0x10 + 16 =
  // 0x20. A short row is padded with blanks to keep its text column under the one above.
  EXPECT_EQ(cli::hex_dump(0x10, bytes),
            "00000010  30 31 32 33 34 35 36 37  38 39 3A 3B 3C 3D 3E 3F  |0123456789:;<=>?|\n"
            "00000020  40                                                |@|\n");
  EXPECT_EQ(cli::hex_dump(0, {}), "");
  EXPECT_EQ(cli::spaced_hex(std::vector<std::uint8_t>{0x0A, 0xFF}), "0A FF");
  EXPECT_EQ(cli::packed_hex(std::vector<std::uint8_t>{0x0A, 0xFF}), "0aff");
}

TEST(CliDeviceConfig, ReadsTheDevicesSectionAsTheApplicationDoes) {
  const fs::path ini = scratch_path("devices");
  {
    // Binary mode keeps the CRLF line ends as written, and the block closes the stream so that the
    // whole file is there before it is read.
    std::ofstream f(ini, std::ios::binary);
    // COM1 before any section and COM2 under [Mobile] must both be passed over. Section and key
    // names match in either case, and blanks around key and value do not count.
    f << "COM1 = before any section\r\n"
         "[Mobile]\r\nComPort = 2\r\nCOM2 = sim:mobile\r\n"
         "[DEVICES]\r\n"
         "; COM3 = commented out\r\n"
         "  com1   =  /dev/serial/by-id/usb-A_B-if00  \r\n"
         "COM2 = sim:,power=off ; kept as it stands\r\n"
         "COM1 = second item of COM1\r\n"
         "COM10=rfc2217://[::1]:4001\r\n"
         "COM5 = \"/dev/ttyUSB1\"\r\n"
         "COM6 = '/dev/ttyUSB2\"\r\n"
         "COM11 = no such port\r\n"
         "COM4\r\n";
  }
  std::array<std::string, KRX_PORT_COUNT> names;
  std::string error;
  ASSERT_TRUE(cli::read_device_names(ini.string(), &names, &error)) << error;
  // Element n holds COM(n+1). The first COM1 of the section wins over the later one.
  EXPECT_EQ(names[0], "/dev/serial/by-id/usb-A_B-if00");
  // A semicolon starts a comment only at the head of a line; within a value it belongs to the
  // name.
  EXPECT_EQ(names[1], "sim:,power=off ; kept as it stands");
  EXPECT_EQ(names[2], "");
  // COM4 has no equals sign, so it names nothing, and the read still succeeds.
  EXPECT_EQ(names[3], "");
  EXPECT_EQ(names[4], "/dev/ttyUSB1");
  EXPECT_EQ(names[5], "'/dev/ttyUSB2\"") << "quotes that do not match stay";
  // COM10 must not be taken for COM1, and COM11 is ignored without an error.
  EXPECT_EQ(names[9], "rfc2217://[::1]:4001");
  fs::remove(ini);
  EXPECT_FALSE(cli::read_device_names(ini.string(), &names, &error));
  EXPECT_EQ(error, "cannot be read: No such file or directory");
}

// A FIFO nobody writes, a folder or a device is refused at once instead of holding the
// tool in open() or read(); so is a file beyond 1 MiB.
TEST(CliDeviceConfig, RefusesWhatIsNoRegularFileAndWhatIsTooLarge) {
  const fs::path fifo = scratch_path("fifo"), big = scratch_path("big");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::array<std::string, KRX_PORT_COUNT> names;
  for (const fs::path& p : {fifo, fs::temp_directory_path(), fs::path("/dev/null")}) {
    std::string error;
    EXPECT_FALSE(cli::read_device_names(p.string(), &names, &error)) << p;
    EXPECT_EQ(error, "is not a regular file") << p;
  }
  fs::remove(fifo);
  // The text is 10 + 1048577 bytes, just over the 1048576 allowed. The temporary stream closes at
  // the end of the statement, so the full size is on disk before the read.
  std::ofstream(big) << "[Devices]\n" << std::string((1u << 20) + 1, ';');
  std::string error;
  EXPECT_FALSE(cli::read_device_names(big.string(), &names, &error));
  EXPECT_EQ(error, "is larger than 1 MiB");
  fs::remove(big);
}

// A copy of the kernel's layout: a USB adapter behind a usb-serial port, a USB modem
// (cdc_acm: the interface is the tty's device), a real 16550 on pnp, a serial8250
// placeholder without a UART, and a virtual terminal.
class CliSerialListing : public ::testing::Test {
 protected:
  // Clears what an earlier run may have left, then lays out the tree. Subsystem links are
  // relative, so their number of ".." steps must match the depth of the folder that holds them.
  void SetUp() override {
    root_ = scratch_path("sysfs");
    fs::remove_all(root_);
    dir("sys/bus/usb-serial");
    dir("sys/bus/usb");
    dir("sys/bus/pnp");
    dir("sys/bus/platform");
    dir("sys/bus/serial-base");
    // FTDI adapter: usb device 1-1, interface 1-1:1.0, port ttyUSB0.
    file("sys/devices/pci0/usb1/1-1/idVendor", "0403\n");
    file("sys/devices/pci0/usb1/1-1/idProduct", "6001\n");
    file("sys/devices/pci0/usb1/1-1/serial", "A9XK3C1B\n");
    file("sys/devices/pci0/usb1/1-1/manufacturer", "FTDI\n");
    file("sys/devices/pci0/usb1/1-1/product", "FT232R USB UART\n");
    link("sys/devices/pci0/usb1/1-1/subsystem", "../../../../bus/usb");
    link("sys/devices/pci0/usb1/1-1/1-1:1.0/subsystem", "../../../../../bus/usb");
    link("sys/devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0/subsystem", "../../../../../../bus/usb-serial");
    // The device link leads to the port, whose subsystem is usb-serial. The ids lie two levels
    // higher, in 1-1, so the listing has to climb past the port and the interface.
    tty("ttyUSB0", "../../devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
    // cdc_acm modem without a serial number.
    file("sys/devices/pci0/usb1/1-2/idVendor", "1546\n");
    file("sys/devices/pci0/usb1/1-2/idProduct", "01a7\n");
    link("sys/devices/pci0/usb1/1-2/1-2:1.0/subsystem", "../../../../../bus/usb");
    tty("ttyACM0", "../../devices/pci0/usb1/1-2/1-2:1.0/tty/ttyACM0", "../../../1-2:1.0");
    // 16550 on pnp, behind a serial-core port device; and a placeholder ttyS1.
    link("sys/devices/pnp0/00:01/subsystem", "../../../bus/pnp");
    link("sys/devices/pnp0/00:01/00:01:0/00:01:0.0/subsystem", "../../../../../bus/serial-base");
    tty("ttyS0", "../../devices/pnp0/00:01/00:01:0/00:01:0.0/tty/ttyS0", "../../../00:01:0.0");
    file("sys/devices/pnp0/00:01/00:01:0/00:01:0.0/tty/ttyS0/type", "4\n");
    link("sys/devices/platform/serial8250/subsystem", "../../../bus/platform");
    tty("ttyS1", "../../devices/platform/serial8250/tty/ttyS1", "../../../serial8250");
    // ttyS1 has a device link just as ttyS0 has; this type of 0, against 4 there, marks it as
    // having no UART.
    file("sys/devices/platform/serial8250/tty/ttyS1/type", "0\n");
    // A virtual terminal: no device link.
    dir("sys/devices/virtual/tty/tty0");
    link("sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
    // The stable names.
    link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0", "../../ttyUSB0");
    // No dev/ttyACM0 is created, so this link dangles and has to be matched by the path it names.
    link("dev/serial/by-id/usb-u-blox_modem-if00", "../../ttyACM0");
  }
  void TearDown() override { fs::remove_all(root_); }

  void dir(const std::string& p) { fs::create_directories(root_ / p); }
  void file(const std::string& p, const std::string& text) {
    dir(fs::path(p).parent_path().string());
    std::ofstream(root_ / p) << text;
  }
  void link(const std::string& p, const std::string& target) {
    dir(fs::path(p).parent_path().string());
    fs::create_symlink(target, root_ / p);
  }
  // /sys/class/tty/NAME -> its folder under devices, whose "device" link is given.
  void tty(const std::string& name, const std::string& folder, const std::string& device) {
    // The ".." steps are folded in the text alone, because sys/class/tty need not exist yet:
    // sys/class/tty/../../devices/x becomes sys/devices/x.
    const fs::path real = (root_ / "sys/class/tty" / folder).lexically_normal();
    fs::create_directories(real);
    fs::create_symlink(device, real / "device");
    link("sys/class/tty/" + name, folder);
  }

  fs::path root_;
};

TEST_F(CliSerialListing, ListsDevicesWithHardwareAndTheirStableNames) {
  const std::vector<cli::SerialDevice> devices = cli::list_serial_devices(root_);
  // Five ttys were made; ttyS1 and tty0 must be left out. The order is by name, not by creation,
  // and the indexing below relies on the count.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].device, "/dev/ttyACM0");
  EXPECT_EQ(devices[0].bus, "usb");
  EXPECT_EQ(devices[0].vendor_id + ":" + devices[0].product_id, "1546:01a7");
  // A missing serial file gives an empty field and does not drop the device.
  EXPECT_EQ(devices[0].serial, "");
  EXPECT_EQ(devices[0].by_id, std::vector<std::string>{"/dev/serial/by-id/usb-u-blox_modem-if00"});

  EXPECT_EQ(devices[1].device, "/dev/ttyS0");
  EXPECT_EQ(devices[1].bus, "pnp");
  EXPECT_EQ(devices[1].vendor_id, "");
  EXPECT_TRUE(devices[1].by_id.empty());

  const cli::SerialDevice& ftdi = devices[2];
  EXPECT_EQ(ftdi.device, "/dev/ttyUSB0");
  // The bus is that of the adapter, not the usb-serial of its port.
  EXPECT_EQ(ftdi.bus, "usb");
  EXPECT_EQ(ftdi.vendor_id, "0403");
  EXPECT_EQ(ftdi.product_id, "6001");
  EXPECT_EQ(ftdi.serial, "A9XK3C1B");
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.by_id,
            std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0"});
}

TEST_F(CliSerialListing, AMachineWithoutSysfsHasNone) {
  // A root that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(cli::list_serial_devices(root_ / "nothing").empty());
}

}  // namespace
}  // namespace krx::test
