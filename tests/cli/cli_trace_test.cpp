// --trace FILE, in process against the virtual phone in virtual time: the library's
// trace of the port goes to a file that is a trace already or new, never through a
// symbolic link and never over something else; a path that cannot be a trace fails
// before the port opens; "-" is standard error.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

constexpr const char* kTraceOfOurs = "1: T:0 S:02 L:01 C:03 D:14\r\n2: T:2 S:02 L:02 C:00 D:14,AA\r\n";

struct RefusedCase {
  const char* what;
  void (*setup)(const fs::path& path, const fs::path& other);  // makes `path` what it is
  const char* reason;  // after "krx: --trace PATH: "
};

const RefusedCase kRefused[] = {
    {"a notes file", [](const fs::path& p, const fs::path&) { write(p, "notes of the repair\n"); },
     "Holds something other than a trace (--replace-trace replaces it)"},
    {"an INI file", [](const fs::path& p, const fs::path&) { write(p, "[Devices]\nCOM1 = sim:\n"); },
     "Holds something other than a trace (--replace-trace replaces it)"},
    {"a symbolic link to a trace",
     [](const fs::path& p, const fs::path& other) {
       write(other, kTraceOfOurs);
       fs::create_symlink(other, p);
     },
     "Is a symbolic link (a trace is never written through one)"},
    {"a dangling symbolic link", [](const fs::path& p, const fs::path& other) { fs::create_symlink(other, p); },
     "Is a symbolic link (a trace is never written through one)"},
    {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, "Is a directory"},
    {"a path in a missing folder", [](const fs::path&, const fs::path&) {}, "No such file or directory"},
};

// Nothing is written, the port never opens: the phone sees no byte and no modem line
// change, and what the path named is as it was.
TEST_F(CliTest, TracePathThatCannotBeATraceFailsBeforeThePortOpens) {
  for (const RefusedCase& c : kRefused) {
    phonesim::reset_bench();
    const fs::path dir = scratch_path("trace-dir");
    fs::remove_all(dir);
    fs::create_directory(dir);
    const bool missing_folder = std::string(c.what) == "a path in a missing folder";
    const fs::path path = missing_folder ? dir / "no-such-folder" / "trace" : dir / "trace";
    const fs::path other = dir / "other";
    c.setup(path, other);
    const std::string before = file_text(path, std::ios::binary), other_before = file_text(other, std::ios::binary);
    const ToolRun r = krx({"--trace", path.string(), "ping"});
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "krx: --trace " + path.string() + ": " + c.reason) << c.what;
    EXPECT_TRUE(phone().received_bytes().empty()) << c.what;
    EXPECT_EQ(state().modem.rts_changed, 0) << c.what << ": the port was opened";
    EXPECT_EQ(file_text(path, std::ios::binary), before) << c.what;
    EXPECT_EQ(file_text(other, std::ios::binary), other_before) << c.what;
    EXPECT_EQ(fs::exists(other), !other_before.empty()) << c.what << ": a link's target was made";
    fs::remove_all(dir);
  }
}

TEST_F(CliTest, TraceGoesToANewFileAnEarlierTraceOrWhatReplaceTraceAllows) {
  const fs::path path = scratch_path("trace");
  fs::remove(path);
  ASSERT_EQ(krx({"--trace", path.string(), "ping"}).status, 0);
  EXPECT_EQ(file_text(path).substr(0, 28), "1: T:0 S:02 L:01 C:03 D:14\r\n");
  write(path, kTraceOfOurs);  // an earlier trace is replaced
  ASSERT_EQ(krx({"--trace", path.string(), "ping", "--count", "2"}).status, 0);
  const std::string two_pings = file_text(path);
  EXPECT_EQ(std::count(two_pings.begin(), two_pings.end(), '\n'), 4);
  write(path, "");  // so is an empty file
  ASSERT_EQ(krx({"--trace", path.string(), "ping"}).status, 0);
  write(path, "notes\n");
  ASSERT_EQ(krx({"--trace", path.string(), "--replace-trace", "ping"}).status, 0);
  EXPECT_EQ(file_text(path).substr(0, 5), "1: T:");
  fs::remove(path);
  // A trace that could not start leaves no file behind that it made.
  ToolRun r = krx({"--trace", path.string(), "--device", "/nonexistent/tty", "ping"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(CliTest, TraceToStandardErrorComesInWholeLines) {
  const ToolRun r = krx({"--trace", "-", "ping", "--count", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "1: T:0 S:02 L:01 C:03 D:14\r\n2: T:2 S:02 L:02 C:00 D:14,AA\r\n"
            "1: T:2 S:02 L:01 C:03 D:14\r\n2: T:4 S:02 L:02 C:00 D:14,AA\r\n");
  EXPECT_EQ(r.out.substr(0, 27), "ping 1: answer in 2.562 ms\n");
}

// A Frame whose data never came leaves its line open in the library's file: the run
// ends it, so that the file ends on a whole line.
TEST_F(CliTest, TraceFileEndsOnAWholeLine) {
  const fs::path path = scratch_path("trace");
  fs::remove(path);
  // The phone's answer stops after its header: the trace holds the header alone.
  phone().script(phonesim::ScriptedReply{{{0x02, 0x02, 0x00}}});
  const ToolRun r = krx({"--trace", path.string(), "ping"});
  EXPECT_EQ(r.status, 1);
  const std::string text = file_text(path, std::ios::binary);
  EXPECT_EQ(text.substr(0, 28), "1: T:0 S:02 L:01 C:03 D:14\r\n");
  EXPECT_EQ(text.substr(28), "2: T:1 S:02 L:02 C:00 D:\r\n");
  fs::remove(path);
}

// krx trace reads back what --trace wrote: each transfer named, with the function that
// sends such a request, an answer's time since its request, and the bytes.
TEST_F(CliTest, TraceReaderNamesEachTransferOfARun) {
  const fs::path path = scratch_path("trace");
  fs::remove(path);
  ASSERT_EQ(krx({"--trace", path.string(), "ee", "read", "full", "5007"}).status, 0);
  const ToolRun r = krx({"trace", path.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "      0 ms  PC -> phone  mode request (WGetMobileMode): 05: 3F\n"
            "      2 ms  phone -> PC  mode answer, 2 ms after its request: 05: 3F 07 00\n"
            "      2 ms  PC -> phone  EEFULL version-and-size request: 14: 15 8F 13 89\n"
            "      5 ms  phone -> PC  EEFULL version-and-size answer, 3 ms after its request: 14: 15 02 00 00 17\n"
            "      6 ms  PC -> phone  EEFULL read-data request: 14: 14 8F 13 00 00 02 00 8A\n"
            "      9 ms  phone -> PC  EEFULL read-data answer, 3 ms after its request: 14: 14 00 00 14\n"
            "6 transfers, 0 problems, 0 unreadable lines\n");
  fs::remove(path);
}

// A trace a customer sends may be damaged: each fault is told at its transfer, a line
// that is none is shown with its number, and a long silence gets a line of its own.
TEST_F(CliTest, TraceReaderTellsWhatIsWrongInATrace) {
  struct Case {
    const char* what;
    const char* trace;
    const char* out;  // the lines after the transfer's own, or the whole output
  };
  const Case cases[] = {
      {"a wrong check byte", "1: T:0 S:02 L:01 C:07 D:14\r\n",
       "      0 ms  PC -> phone  ping request (WPing): 02: 14\n"
       "              ! check byte 0x07 where 0x03 belongs (service XOR length)\n"
       "1 transfers, 1 problems, 0 unreadable lines\n"},
      {"fewer bytes than the length", "1: T:0 S:02 L:02 C:00 D:14\r\n",
       "      0 ms  PC -> phone  ping request (WPing): 02: 14\n"
       "              ! 1 data bytes where the length says 2\n"
       "1 transfers, 1 problems, 0 unreadable lines\n"},
      {"a Frame whose data never came", "1: T:0 S:02 L:01 C:03 D:14\r\n2: T:1 S:02 L:02 C:00 D:\r\n",
       "      0 ms  PC -> phone  ping request (WPing): 02: 14\n"
       "      1 ms  phone -> PC  Frame of service 0x02, opcode 0x00: 02: (no data)\n"
       "              ! its data did not arrive (the read failed after the header)\n"
       "2 transfers, 1 problems, 0 unreadable lines\n"},
      {"an EE refusal and a long gap",
       "1: T:0 S:14 L:04 C:10 D:15,8F,13,89\r\n2: T:1500 S:14 L:02 C:16 D:32,32\r\n",
       "      0 ms  PC -> phone  EEFULL version-and-size request: 14: 15 8F 13 89\n"
       "          ... 1500 ms without a transfer\n"
       "   1500 ms  phone -> PC  EEFULL version-and-size refused: Data-Block doesnt exist (status 0x32, EE "
       "error 2), 1500 ms after its request: 14: 32 32\n"
       "2 transfers, 0 problems, 0 unreadable lines\n"},
      {"a line that is none", "1: T:0 S:02 L:01 C:03 D:14\r\nnotes of the repair\r\n",
       "      0 ms  PC -> phone  ping request (WPing): 02: 14\n"
       "line 2 is no transfer of a trace: notes of the repair\n"
       "1 transfers, 0 problems, 1 unreadable lines\n"},
  };
  const fs::path path = scratch_path("trace");
  for (const Case& c : cases) {
    write(path, c.trace);
    const ToolRun r = krx({"trace", path.string()});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
  write(path, "notes of the repair\n");
  const ToolRun r = krx({"--json", "trace", path.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: " + path.string() + " is no trace of the library\n");
  fs::remove(path);
}

}  // namespace
}  // namespace krx::test
