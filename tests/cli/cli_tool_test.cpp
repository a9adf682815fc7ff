// The krx tool as a whole, in process against the virtual phone in virtual time:
// one JSON object per command, exit statuses and their messages, which device a
// port is, the trace, help and version.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_table.h"
#include "link/port_table.h"
#include "tests/cli/cli_fixture.h"
#ifndef _WIN32
#include "tests/support/machine_tree.h"
#endif
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the library's own handle table, which works because the tool runs in this process. A
// handle of 0 means the port is closed, so one left over by a command shows up here.
bool every_port_closed() {
  for (const PortHandle h : link::ghDevice)
    if (h != 0) return false;
  return true;
}

// One command line and one field to look for in its answer. The args leave out --json, which the
// loop puts in front.
struct JsonCase {
  std::vector<std::string> args;
  const char* command;
  // Written as a JSON pointer, so that it can reach into arrays: /pings/1/ms is the time of the
  // second ping.
  const char* key;    // a field the object must have...
  // Parsed before it is compared, so a string needs its own quotes inside the raw literal, while a
  // number or an array stands bare.
  const char* value;  // ... with this value, as JSON
  std::function<void(phonesim::PhoneState&)> setup = nullptr;
};

// Gives the iq rows the block they work on. Its 48 bytes are zero, which is why iq read is
// expected to report [0,0].
void with_iq_block(phonesim::PhoneState& s) { s.ee.eelite().blocks[65].data.assign(48, 0); }

// Every command with --json writes exactly one object, with the command's name, "ok"
// and its own fields, and leaves no port open.
TEST_F(CliTest, EveryCommandWritesOneJsonObject) {
  const JsonCase cases[] = {
      {{"ports"}, "ports", "/ports/0/device", R"("sim:")"},
      {{"ping", "--count", "2"}, "ping", "/pings/1/ms", "2.562"},
      {{"mode"}, "mode", "/mode", R"("service")"},
      {{"boot"}, "boot", "/stages/0/detail", R"("service mode")"},
      {{"ident"}, "ident", "/identification", "30"},
      {{"peek", "16", "2"}, "peek", "/data", R"("0000")"},
      {{"poke", "16", "1"}, "poke", "/length", "1"},
      {{"ee", "info", "lite"}, "ee info", "/store", R"("lite")"},
      {{"ee", "read", "full", "5007"}, "ee read", "/data", R"("0000")"},
      {{"ee", "write", "full", "5007", "1", "9"}, "ee write", "/written", "1"},
      {{"ee", "create", "lite", "3", "2"}, "ee create", "/size", "2"},
      {{"ee", "delete", "full", "5007", "--yes"}, "ee delete", "/block", "5007"},
      {{"ee", "erase", "full", "--yes"}, "ee erase", "/store", R"("full")"},
      {{"ee", "gc"}, "ee gc", "/device", R"("sim:")"},
      {{"ee", "invalidate", "1"}, "ee invalidate", "/instance", "1"},
      {{"display", "contrast", "5"}, "display contrast", "/applied", "5"},
      {{"display", "type"}, "display type", "/type", "1"},
      {{"display", "pattern", "2"}, "display pattern", "/pattern", "2"},
      {{"iq", "read"}, "iq read", "/bytes", "[0,0]", with_iq_block},
      {{"iq", "write", "1", "2", "3", "4", "5", "6"}, "iq write", "/words", "[1,2,3,4]", with_iq_block},
      {{"dsp", "load", "vp0"}, "dsp load", "/length", "2524"},
      {{"dsp", "version"}, "dsp version", "/version", "261"},
      {{"dsp", "command", "11", "1"}, "dsp command", "/words", "[11,1]"},
      {{"off"}, "off", "/port", "1"},
      {{"kill"}, "kill", "/port", "1"},
  };
  for (const JsonCase& c : cases) {
    // Rows such as ee erase, off and kill change the bench, so each row starts from a fresh one.
    // The row's setup has to come after this, or the reset would wipe what it prepared.
    phonesim::reset_bench();
    if (c.setup) c.setup(state());
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = krx(args);
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    // Counting line ends proves there is one object on one line with no other text around it,
    // which a script reading line by line relies on.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.command << ": " << r.out;
    const json j = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << c.command << ": " << r.out;
    EXPECT_EQ(j.value("command", ""), c.command);
    EXPECT_EQ(j.value("ok", false), true) << c.command;
    // A missing field yields null instead of throwing, so the row fails with its command and
    // output shown and the loop goes on.
    EXPECT_EQ(j.value(json::json_pointer(c.key), json()), json::parse(c.value)) << c.command << " " << r.out;
    EXPECT_TRUE(every_port_closed()) << c.command;
  }
}

TEST_F(CliTest, FailuresInJsonCarryTheLibrarysCodeFunctionAndText) {
  // With a silent phone the port opens but the read runs out, so the error comes from the library
  // and not from the tool's own checks.
  phone().set_silent(true);
  ToolRun r = krx({"--json", "ping"});
  EXPECT_EQ(r.status, 1);
  json j = json::parse(r.out);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"]["code"], 0x00030008u);
  EXPECT_EQ(j["error"]["function"], "WComRead");
  EXPECT_EQ(j["error"]["text"], "No KRX header received");
  // The ping that failed is still listed, so a reader can tell which one it was.
  EXPECT_EQ(j["pings"][0]["answered"], false);

  phone().set_silent(false);
  // Block 12 is not in the store, so this time the phone answers with a refusal. That adds
  // ee_error and ee_text to the error object.
  r = krx({"ee", "read", "full", "12", "--json"});  // global options after the command too
  j = json::parse(r.out);
  EXPECT_EQ(j["command"], "ee read");
  EXPECT_EQ(j["error"]["ee_error"], 2);
  EXPECT_EQ(j["error"]["ee_text"], "Data-Block doesnt exist");
}

// A command line that must be refused, with both lines it must print. The message leaves out the
// "krx: " in front, which the loop adds.
struct UsageCase {
  std::vector<std::string> args;
  const char* message;  // the first line on stderr
  const char* help;     // the command its second line sends to --help
};

// Bad arguments exit 2 before any port opens, with CLI11's message or the tool's own.
TEST_F(CliTest, BadArgumentsExitTwoWithTheirMessage) {
  // The help column holds the deepest command that was recognised: a wrong word after ee leads to
  // krx ee, a wrong first word to krx itself. For the range row, 0xFFFFFFF0 plus 16 bytes would
  // end exactly at 0xFFFFFFFF, so 17 is the first length that is too long.
  const UsageCase cases[] = {
      {{}, "'krx' needs a command", "krx"},
      {{"frob"}, "'frob' is not a command of 'krx'", "krx"},
      {{"ee", "frob"}, "'frob' is not a command of 'krx ee'", "krx ee"},
      {{"--port", "11", "ping"}, "--port: '11' is not a number from 1 to 10 (decimal, or hex after 0x)", "krx ping"},
      {{"peek", "0x1G"}, "ADDR: '0x1G' is not a number from 0 to 4294967295 (decimal, or hex after 0x)", "krx peek"},
      {{"peek", "-1"}, "ADDR: '-1' is not a number from 0 to 4294967295 (decimal, or hex after 0x)", "krx peek"},
      {{"peek", "0xFFFFFFF0", "17"}, "LEN: the range runs past the end of the address space (0xFFFFFFFF)", "krx peek"},
      {{"poke", "0", "256"}, "BYTE: '256' is not a number from 0 to 255 (decimal, or hex after 0x)", "krx poke"},
      {{"ee", "read", "eeprom", "1"}, "STORE: 'eeprom' is not one of lite, full", "krx ee read"},
      {{"ee", "read", "full", "1", "0"}, "OFFSET requires LEN", "krx ee read"},
      {{"ee", "erase", "lite"}, "ee erase: every block of the store is lost: give --yes to erase it", "krx ee erase"},
      {{"boot", "--wait", "10"}, "--wait requires --dsp", "krx boot"},
      {{"boot", "--fast", "--tdma"}, "--fast excludes --tdma", "krx boot"},
      {{"--device", "sim:", "--port", "2", "ping"}, "--port excludes --device", "krx ping"},
      {{"iq", "write", "--layout", "t61n", "1", "2", "3"}, "VALUE: layout t61n takes 2 words and 2 bytes", "krx iq write"},
      {{"iq", "write", "1", "2", "3", "4", "256", "0"}, "VALUE: byte 1 is above 255", "krx iq write"},
      {{"dsp", "command", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"},
       "WORD: a DSP command holds at most 14 words", "krx dsp command"},
      {{"display", "contrast", "--store"}, "--store: needs a VALUE to store", "krx display contrast"},
      {{"--ini", "/nonexistent/krx.ini", "ping"}, "--ini /nonexistent/krx.ini: No such file or directory", "krx"},
  };
  for (const UsageCase& c : cases) {
    const ToolRun r = krx(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    // The whole of stderr is compared, so an extra line, such as a library error after the usage
    // message, would fail the row.
    EXPECT_EQ(r.err, std::string("krx: ") + c.message + "\nTry '" + c.help + " --help' for more information.\n");
    EXPECT_TRUE(phone().received_bytes().empty()) << c.message;
  }
  // With --json the same message moves into the object on stdout. Its "usage" flag tells a caller
  // that the command line was wrong. Comparing the whole error object also proves that it has no
  // library code or function.
  std::vector<std::string> args{"--json", "peek", "0x1G"};
  const json j = json::parse(krx(args).out);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], json::parse(R"j({"message":"ADDR: '0x1G' is not a number from 0 to 4294967295 (decimal, or hex after 0x)","usage":true})j"));
}

TEST_F(CliTest, PortThatDoesNotOpenTellsTheReason) {
  ::setenv("KRX_COM3", "/nonexistent/tty3", 1);
  // Port 3 takes its device from KRX_COM3, set just above to a path that does not exist. The
  // status is 1 and not 2, because the command line itself was right.
  ToolRun r = krx({"--port", "3", "ping"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The first line gives the system's reason for this device, the second the library's more
  // general last error.
  EXPECT_EQ(r.err,
            "krx: COM3 (/nonexistent/tty3) did not open: no such device\n"
            "krx: last error 0x00010001 in WComOpen: Could not open serial device\n");
  const json j = json::parse(krx({"--json", "--port", "3", "ping"}).out);
  EXPECT_EQ(j["error"]["reason"], "no such device");
  EXPECT_EQ(j["error"]["device"], "/nonexistent/tty3");
  ::unsetenv("KRX_COM3");
}

// A line pulled during a command is told as a device that went away, in the
// application's words, not as a phone that does not answer.
TEST_F(CliTest, ALineThatWentAwayIsToldSo) {
  state().line.unplug_after = 8;  // the first ping goes through, the second does not
  ToolRun r = krx({"ping", "--count", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("krx: COM1 (sim:) went away: the device was unplugged or its connection closed\n"),
            std::string::npos)
      << r.err;
  // The second ping did get no answer, but calling it unanswered would send the user to look at
  // the phone instead of the cable.
  EXPECT_EQ(r.err.find("unanswered"), std::string::npos) << r.err;
  phone().reset();
  // The limit is set anew for the JSON run, so that it loses its line at the same point as the
  // text run.
  state().line.unplug_after = 8;
  const json j = json::parse(krx({"--json", "ping", "--count", "3"}).out);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"]["gone"], true);
  EXPECT_EQ(j["error"]["message"], "COM1 (sim:) went away: the device was unplugged or its connection closed");
  // A phone that is only silent is still told as one.
  phone().reset();
  phone().set_silent(true);
  r = krx({"ping"});
  EXPECT_EQ(r.err.find("went away"), std::string::npos) << r.err;
  // "gone" is left out altogether for a silent phone, so a caller can test for the key alone.
  EXPECT_FALSE(json::parse(krx({"--json", "ping"}).out)["error"].contains("gone"));
}

// A device name of any length is shown whole (WComGetDeviceName takes a buffer of the
// caller's size, and says only whether the name fitted).
TEST_F(CliTest, LongDeviceNameIsShownWhole) {
  // At 3004 characters the name is far longer than a usual fixed buffer, so a tool that did not
  // retry with a larger one would cut it.
  const std::string name = "sim:" + std::string(3000, 'n');
  const ToolRun r = krx({"--json", "--device", name, "ping"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["device"], name);
  const std::string missing = "/nonexistent/" + std::string(1500, 'd');
  const ToolRun m = krx({"--device", missing, "ping"});
  // The 14 is the fixed text around the name: 11 characters of "krx: COM1 (" and 3 of ") d", the
  // start of "did not open". A name cut short would shift the closing bracket and fail the
  // comparison.
  EXPECT_EQ(m.err.substr(0, 14 + missing.size()), "krx: COM1 (" + missing + ") d");
}

TEST_F(CliTest, DeviceWinsOverTheEnvironmentForThisRunOnly) {
  ASSERT_EQ(krx({"--device", "sim:bench3", "ping"}).status, 0);
  // The simulated phone is chosen by the name after "sim:", so the frames show which device was
  // really used.
  EXPECT_FALSE(phone("bench3").received_frames().empty());
  EXPECT_TRUE(phone().received_frames().empty()) << "KRX_COM1's phone";
  // The option must work without changing the environment, and the library must give the old name
  // again afterwards. Its port index counts from 0, so 0 is COM1.
  EXPECT_STREQ(std::getenv("KRX_COM1"), "sim:");
  char name[64] = "";
  ASSERT_EQ(WComGetDeviceName(0, name, sizeof name), 1);
  EXPECT_STREQ(name, "sim:");
}

TEST_F(CliTest, IniNamesThePortsUnlessTheEnvironmentDoes) {
  const fs::path ini = scratch_path("ini");
  {
    std::ofstream f(ini);
    // Holds three traps around the one right entry: COM3 in another section, a section name with
    // blanks and in lower case, and the same key twice. Only the first entry under devices counts,
    // so the answer is sim:fromini.
    f << "[Mobile]\nCOM3 = sim:wrong\n; a comment\n[ devices ]\ncom3 = sim:fromini\nCOM3 = sim:second_item\n";
  }
  ::unsetenv("KRX_COM3");
  // KRX_COM3 has to be unset before this run, since the environment would win over the file.
  ASSERT_EQ(krx({"--ini", ini.string(), "--port", "3", "ping"}).status, 0);
  EXPECT_FALSE(phone("fromini").received_frames().empty());
  ::setenv("KRX_COM3", "sim:fromenv", 1);
  // The same file is given again, so the only thing that changes which phone gets the ping is the
  // environment.
  ASSERT_EQ(krx({"--ini", ini.string(), "--port", "3", "ping"}).status, 0);
  EXPECT_FALSE(phone("fromenv").received_frames().empty());
  ::unsetenv("KRX_COM3");
  char name[64] = "";
  // Index 2 is COM3. KRX_COM3 is unset again by now, so a name from the file could only be here if
  // the run had left it behind.
  ASSERT_EQ(WComGetDeviceName(2, name, sizeof name), 1);
  EXPECT_STRNE(name, "sim:fromini") << "the file's names end with the run";
  fs::remove(ini);
}

TEST_F(CliTest, PortsTellTheDeviceOfEachAndWhetherItOpens) {
  // The remaining ports are pointed at paths that do not exist, so the result does not depend on
  // the serial devices of the machine that runs the test.
  for (int n = 3; n <= KRX_PORT_COUNT; ++n)
    ::setenv(("KRX_COM" + std::to_string(n)).c_str(), ("/nonexistent/tty" + std::to_string(n)).c_str(), 1);
  const ToolRun r = krx({"ports"});
  // The environment belongs to the whole process, so the names are removed right after the run,
  // before later tests can see them.
  for (int n = 3; n <= KRX_PORT_COUNT; ++n) ::unsetenv(("KRX_COM" + std::to_string(n)).c_str());
  EXPECT_EQ(r.status, 0);
  std::string expected = "COM1   sim:  opens\nCOM2   sim:second  opens\n";
  for (int n = 3; n <= KRX_PORT_COUNT; ++n) {
    std::string com = "COM" + std::to_string(n);
    // Pads the port name to seven columns: COM3 gets three blanks and COM10 two, so the device
    // names start in line.
    com.resize(7, ' ');
    expected += com + "/nonexistent/tty" + std::to_string(n) + "  does not open: no such device\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_TRUE(every_port_closed());
}

#ifndef _WIN32
// --all: the devices of a machine (a copy of its tree here), each with its hardware,
// whether it opens now and why not, and its stable name; as text and as JSON.
TEST_F(CliTest, PortsAllListsTheMachinesDevicesAndWhetherEachOpens) {
  MachineTree tree(scratch_path("machine"));
  // A pseudo-terminal stands behind ttyUSB0, which makes it the one device in the tree that really
  // opens. It has to live until the runs are over.
  Pty pty;
  ASSERT_FALSE(pty.slave().empty());
  tree.link("dev/ttyUSB0", pty.slave());
  const std::string acm = tree.device("ttyACM0"), s0 = tree.device("ttyS0"), usb = tree.device("ttyUSB0");
  // A stable name is printed on a line of its own, indented to where the second column starts: the
  // longest device name plus two blanks. ttyS0 is two characters shorter than the others, so it is
  // followed by four blanks.
  const std::string pad(acm.size() + 2, ' ');
  ToolRun r = krx({"ports", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, acm + "  usb 1546:01a7  does not open: no such device\n" +
                       pad + tree.device("serial/by-id/usb-u-blox_modem-if00") + "\n" +
                       s0 + "    pnp  does not open: no such device\n" +  // the column of the longest name
                       usb + "  usb 0403:6001 serial A9XK3C1B (FTDI FT232R USB UART)  opens\n" +
                       pad + tree.device("serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0") + "\n");

  r = krx({"--json", "ports", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  ASSERT_EQ(j["devices"].size(), 3u);
  // The whole object is compared: USB texts the device does not have are present as empty strings,
  // not left out.
  EXPECT_EQ(j["devices"][0], json::parse(R"({"device":")" + acm + R"(","bus":"usb","opens":false,)" +
                                         R"("reason":"no such device","by_id":[")" +
                                         tree.device("serial/by-id/usb-u-blox_modem-if00") + R"("],)" +
                                         R"("usb":{"vendor_id":"1546","product_id":"01a7","serial":"",)" +
                                         R"("manufacturer":"","product":""}})"));
  // A device that is not on USB has no "usb" key at all, while "by_id" stays as an empty array.
  EXPECT_EQ(j["devices"][1], json::parse(R"({"device":")" + s0 + R"(","bus":"pnp","opens":false,)" +
                                         R"("reason":"no such device","by_id":[]})"));
  EXPECT_EQ(j["devices"][2]["opens"], true);
  EXPECT_FALSE(j["devices"][2].contains("reason"));
  EXPECT_EQ(j["devices"][2]["usb"]["serial"], "A9XK3C1B");

  // Finding no devices is an answer and not a failure, so the status stays 0 and a line says so.
  serial::set_machine_root(tree.root() / "nothing");
  r = krx({"ports", "--all"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "no serial devices found\n");
  EXPECT_TRUE(every_port_closed());
}
#endif

TEST_F(CliTest, HelpNamesEveryCommandAndVersionItsRelease) {
  ToolRun r = krx({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Usage: krx [OPTIONS] COMMAND");
  // Goes through the tool's own command table, so a command added there is checked without a
  // change here.
  for (const cli::Command& c : cli::commands()) {
    const std::string name = c.name;
    // For "ee read" this gives "read". For a name of one word rfind returns npos, and npos + 1
    // wraps to 0, so the leaf is the whole name.
    const std::string leaf = name.substr(name.rfind(' ') + 1);
    // "ee read" becomes krx ee read --help. A name of one word has no leaf to add, so --help fills
    // that place too and is simply given twice.
    const ToolRun sub = krx({name.substr(0, name.find(' ')), name.find(' ') == std::string::npos ? "--help" : leaf, "--help"});
    EXPECT_EQ(sub.status, 0) << name;
    // The 11 is the length of "Usage: krx ", so the text compared ends with the command's full
    // name.
    EXPECT_EQ(sub.out.substr(0, 11 + name.size()), "Usage: krx " + name) << sub.out;
    EXPECT_NE(sub.out.find(c.summary), std::string::npos) << name;
  }
  r = krx({"--version"});
  EXPECT_EQ(r.status, 0);
  // This version is built into the tool, while the one on the next line is asked of the library at
  // run time, so the output can show when the two differ.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "krx (KRX) " KRX_VERSION_STRING);
  EXPECT_NE(r.out.find(std::string("(libkrx ") + WGetLibraryVersion() + " loaded)"), std::string::npos);
  EXPECT_TRUE(phone().received_bytes().empty());
}

}  // namespace
}  // namespace krx::test
