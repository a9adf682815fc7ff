// What krx tells its user, in process against the virtual phone in virtual time:
// output that cannot be written fails the run, help and version as JSON, one error
// key, what a failed transfer did, bytes from files and hex strings, and the guards of
// the commands that lose data.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_fixture.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Standard output on a full disk: it takes `room` bytes, then every write fails with
// ENOSPC, as /dev/full does from the first byte.
class FullDisk : public std::streambuf {
 public:
  explicit FullDisk(std::size_t room) : room_(room) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::size_t k = std::min<std::size_t>(room_, static_cast<std::size_t>(n));
    taken.append(s, k);
    room_ -= k;
    if (k < static_cast<std::size_t>(n)) errno = ENOSPC;
    return static_cast<std::streamsize>(k);
  }

 private:
  std::size_t room_;
};

TEST_F(CliTest, OutputThatCannotBeWrittenFailsTheRunWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    std::size_t room;  // bytes the output takes before the disk is full
  };
  const Case cases[] = {
      {{"--json", "ping"}, 0},
      {{"ping", "--count", "3"}, 0},
      {{"ee", "read", "full", "5007"}, 10},
      {{"peek", "0", "4096"}, 1000},  // the disk fills in the middle of the dump
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"--json", "ports"}, 20},
  };
  for (const Case& c : cases) {
    phonesim::reset_bench();
    FullDisk disk(c.room);
    std::ostream out(&disk);
    const ToolRun r = krx_to(out, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.err.find("krx: could not write to standard output: No space left on device\n"), std::string::npos)
        << c.args[0] << ": " << r.err;
  }
  // A run whose output went out is not touched.
  FullDisk roomy(1u << 20);
  std::ostream out(&roomy);
  EXPECT_EQ(krx_to(out, {"ping"}).status, 0);
}

TEST_F(CliTest, HelpAndVersionWithJsonAreOneObject) {
  ToolRun r = krx({"--json", "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(json::parse(r.out), json::parse(std::string(R"({"ok":true,"version":")") + KRX_VERSION_STRING +
                                            R"(","library":")" + WGetLibraryVersion() + R"("})"));
  r = krx({"ee", "read", "--help", "--json"});
  EXPECT_EQ(r.status, 0);
  const json j = json::parse(r.out);
  EXPECT_EQ(j["command"], "ee read");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["help"].get<std::string>().substr(0, 22), "Usage: krx ee read [OP");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

// Usage errors say what is wrong in the tool's words, not the parser's; the JSON
// object holds the text under "message" as every failure does.
TEST_F(CliTest, UsageErrorsSpeakTheToolsWords) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"ping", "--count"}, "--count needs a value"},
      {{"ping", "-c", "1", "-c", "2"}, "--count is given more than once"},
      {{"display", "pattern", "1", "2"}, "PATTERN: at most 1 value, 2 given"},
      {{"ping", "extra"}, "'extra' is not an argument of 'krx ping'"},
      {{"ports", "--trace", "t"}, "--trace: 'krx ports' sends nothing to a phone, so there is nothing to trace"},
      {{"poke", "0", "--hex", "4"}, "--hex: '4': an odd number of hex digits (two make a byte)"},
      {{"poke", "0"}, "BYTE: the bytes are missing: give them, or --hex HEX, or --from FILE"},
      {{"ee", "delete", "lite", "3"}, "ee delete: the block's bytes are lost: give --yes to delete it"},
  };
  for (const Case& c : cases) {
    const ToolRun r = krx(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("krx: ") + c.message);
    EXPECT_TRUE(phone().received_bytes().empty()) << c.message;
  }
  std::vector<std::string> args{"--json", "ping", "extra"};
  EXPECT_EQ(json::parse(krx(args).out)["error"],
            json::parse(R"({"message":"'extra' is not an argument of 'krx ping'","usage":true})"));
  // "--" ends the options before the command, as getopt has it.
  EXPECT_EQ(krx({"--", "ping"}).status, 0);
  EXPECT_EQ(krx({"--device", "sim:", "--", "ping"}).status, 0);
}

// A transfer that fails half way tells how far it came, and what it read.
TEST_F(CliTest, FailedPeekAndPokeTellWhatWasDone) {
  state().memory.image.write(0x100, Bytes(100, 0x5A));
  // The mode request (4 bytes), then two reads of 31 bytes (10 bytes a request), then
  // the line is pulled.
  state().line.unplug_after = 4 + 2 * 10;
  ToolRun r = krx({"--json", "peek", "0x100", "100"});
  EXPECT_EQ(r.status, 1);
  json j = json::parse(r.out);
  EXPECT_EQ(j["read"], 62);
  EXPECT_EQ(j["length"], 100);
  std::string read_so_far;
  for (int i = 0; i < 62; ++i) read_so_far += "5a";
  EXPECT_EQ(j["data"], read_so_far);
  EXPECT_EQ(j["error"]["gone"], true);

  phonesim::reset_bench();
  // The mode request, then two writes of 25 bytes (35 bytes a request).
  state().line.unplug_after = 4 + 2 * 35;
  r = krx({"poke", "0x200", "--hex", std::string(60 * 2, '7')});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "krx: wrote the first 50 of 60 bytes at 0x00000200; the rest is not written");
  Bytes half_written(60, 0);
  std::fill_n(half_written.begin(), 50, 0x77);
  EXPECT_EQ(state().memory.image.read(0x200, 60), half_written);
}

TEST_F(CliTest, BytesComeAsNumbersHexDigitsOrAFileAndGoToAFile) {
  const fs::path in = scratch_path("in"), out = scratch_path("out");
  std::ofstream(in, std::ios::binary) << std::string("Hello\0\xFF", 7);
  const Bytes hello{'H', 'e', 'l', 'l', 'o'};
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"poke", "0x10", "72", "101", "108", "108", "111"},
           {"poke", "0x10", "--hex", "48656c6c6f"},
           {"poke", "0x10", "-x", "48 65 6C 6c 6F"},
           {"poke", "0x10", "--hex", "0x48:65:6c:6c:6f"}}) {
    phonesim::reset_bench();
    ASSERT_EQ(krx(args).status, 0) << args.back();
    EXPECT_EQ(state().memory.image.read(0x10, 5), hello) << args.back();
  }
  ASSERT_EQ(krx({"poke", "0x20", "--from", in.string()}).status, 0);
  EXPECT_EQ(state().memory.image.read(0x20, 7), Bytes({'H', 'e', 'l', 'l', 'o', 0, 0xFF}));
  ToolRun r = krx({"peek", "0x20", "7", "-o", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "read 7 bytes at 0x00000020 into " + out.string() + "\n");
  EXPECT_EQ(file_text(out, std::ios::binary), std::string("Hello\0\xFF", 7));

  ASSERT_EQ(krx({"ee", "write", "full", "5007", "0", "--hex", "2c2d"}).status, 0);
  ASSERT_EQ(krx({"ee", "read", "full", "5007", "-o", out.string()}).status, 0);
  EXPECT_EQ(file_text(out, std::ios::binary), ",-");
  ASSERT_EQ(krx({"ee", "create", "lite", "4", "7"}).status, 0);
  ASSERT_EQ(krx({"ee", "write", "lite", "4", "0", "--from", in.string()}).status, 0);
  EXPECT_EQ(state().ee.eelite().blocks.at(4).data, Bytes({'H', 'e', 'l', 'l', 'o', 0, 0xFF}));
  r = krx({"poke", "0", "--from", "/nonexistent/krx-bytes"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "krx: --from: /nonexistent/krx-bytes: No such file or directory");
  fs::remove(in);
  fs::remove(out);
}

TEST_F(CliTest, ReplacingABlockNeedsYes) {
  state().ee.eelite().blocks[3] = {1, Bytes(12, 0x11)};
  ToolRun r = krx({"ee", "create", "lite", "3", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "krx: EELITE block 3 exists (12 bytes, version 1): give --yes to replace it\n");
  EXPECT_EQ(state().ee.eelite().blocks.at(3).data, Bytes(12, 0x11));
  EXPECT_TRUE(requests(0x14, 0x01).empty()) << "no generate-empty";
  r = krx({"ee", "create", "lite", "3", "4", "--yes", "--block-version", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(state().ee.eelite().blocks.at(3), (phonesim::EeBlock{2, Bytes(4, 0)}));
  // A new block needs no --yes.
  EXPECT_EQ(krx({"ee", "create", "lite", "9", "4"}).status, 0);
}

TEST_F(CliTest, LongTransfersShowTheirProgressOnATerminal) {
  std::ostringstream out;
  ToolRun r = krx_to(out, {"peek", "0", "100"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("\rkrx: peek: 31 of 100"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\rkrx: peek: 100 of 100"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K") << "the progress line is cleared";
  r = krx_to(out, {"peek", "0", "100"}, false);
  EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, DspLoadTellsItsTimeAlsoInJson) {
  const json j = json::parse(krx({"--json", "dsp", "load", "vp0"}).out);
  EXPECT_GT(j["ms"].get<double>(), 100.0);  // the 100 ms before the memory is freed, at least
}

}  // namespace
}  // namespace krx::test
