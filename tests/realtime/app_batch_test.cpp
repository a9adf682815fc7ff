// contrast-adjust --batch as a process, in real time: against the virtual phone in
// its own process (sim:), and against krx-phonesim over RFC 2217 (which carries DTR,
// so a silent phone boots) and on a pseudo terminal. krx-phonesim's report says what
// the phone holds after the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/phonesim_process.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRunBoundMs = 30000;  // a run takes about 1 s here

using Outcome = ProgramRun;

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = krx::test::scratch_path("batch");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs contrast-adjust in the test's folder with COM1 on `device`.
  Outcome run(const std::string& device, std::vector<std::string> args) {
    return run_copy(KRX_CONTRAST_ADJUST_BIN, device, std::move(args));
  }
  // Runs `program` (contrast-adjust, or a copy of it) in the test's folder with COM1 on
  // `device`.
  Outcome run_copy(const std::string& program, const std::string& device,
                   std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return run_program(args, kRunBoundMs, ProgramSetting{dir_.string(), {{"KRX_COM1", device}}});
  }

  fs::path dir_;
};

// krx-phonesim serving a phone with `options` over RFC 2217, its report in `report`.
class RemotePhone {
 public:
  RemotePhone(const std::string& options, fs::path report)
      : report_(std::move(report)),
        process_(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN,
                 {"--phone", options, "--report", report_.string()}) {}
  bool started() const { return process_.started() && process_.port() != 0; }
  std::string device() const { return "rfc2217://127.0.0.1:" + std::to_string(process_.port()); }
  // What the phone holds, once the server has ended (and with it the client's session).
  std::string report() {
    process_.stop();
    return file_text(report_);
  }

 private:
  fs::path report_;
  PhonesimProcess process_;
};

TEST_F(BatchTest, AdjustsTheVirtualPhoneInProcess) {
  const Outcome o = run("sim:", {"--batch", "--port", "1", "--contrast", "300"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.last_out_line(), "result: success");
  EXPECT_EQ(o.err.find("Error:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("... writing contrast 0x2C twice to EEFULL block 5007\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("... reading EEFULL block 5007 back\n"), std::string::npos) << o.err;
}

TEST_F(BatchTest, AdjustsKrxPhonesimOverRfc2217) {
  RemotePhone phone("power=service", dir_ / "phone");
  ASSERT_TRUE(phone.started());
  const Outcome o = run(phone.device(), {"--batch", "--port", "1", "--contrast", "300"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.last_out_line(), "result: success");
  EXPECT_EQ(o.err.find("Error:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("... writing contrast 0x2C twice to EEFULL block 5007\n"), std::string::npos) << o.err;
  EXPECT_EQ(phone.report(), "eefull 5007: 2C 2C\ndisplay contrast: 0x2C\npower: off\nport closes: 1\n");
}

TEST_F(BatchTest, SilentPhoneIsBootedOverRfc2217) {
  RemotePhone phone("power=off", dir_ / "phone");
  ASSERT_TRUE(phone.started());
  const Outcome o = run(phone.device(), {"--batch", "--port", "1", "--contrast", "300"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.last_out_line(), "result: success");
  EXPECT_NE(o.err.find("... no answer: starting the phone through its bootstrap loader\n"), std::string::npos)
      << o.err;
  EXPECT_EQ(phone.report(), "eefull 5007: 2C 2C\ndisplay contrast: 0x2C\npower: off\nport closes: 1\n");
}

struct FailureCase {
  const char* options;
  const char* popup;  // as the console prints it
};

TEST_F(BatchTest, FailedRunsPrintTheirPopupAndExitOne) {
  const FailureCase cases[] = {
      {"ident=0x20", "Error: Mobile Type Switch not defined !!\n"},
      {"power=normal", "Error: Mobile is in NormalMode, turn off !!!\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.options);
    RemotePhone phone(c.options, dir_ / "phone");
    ASSERT_TRUE(phone.started());
    const Outcome o = run(phone.device(), {"--batch", "--port", "1"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.last_out_line(), "result: failure");
    EXPECT_NE(o.err.find(c.popup), std::string::npos) << o.err;
    EXPECT_NE(phone.report().find("display contrast: none\n"), std::string::npos);
  }
  const Outcome o = run("/nonexistent/tty", {"--batch", "--port", "1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.last_out_line(), "result: failure");
  EXPECT_NE(o.err.find("Error: Can't Open Com Port\n"), std::string::npos) << o.err;
}

// A panel file whose main panel lacks the start button: the program names what is
// missing before its "result: failure". The program finds its panel file beside
// itself, so a copy of it runs beside the broken file.
TEST_F(BatchTest, PanelWithoutTheStartButtonSaysWhy) {
  const fs::path bin = fs::path(KRX_CONTRAST_ADJUST_BIN).parent_path();
  fs::create_directories(dir_ / "bin");
  fs::copy_file(KRX_CONTRAST_ADJUST_BIN, dir_ / "bin" / "contrast-adjust");
  std::string panels = file_text(bin / "test.uir");
  const std::size_t start = panels.find("control 4 button");
  ASSERT_NE(start, std::string::npos);
  panels.erase(start, panels.find("control 6 button") - start);
  std::ofstream(dir_ / "bin" / "test.uir") << panels;
  const std::string copy = (dir_ / "bin" / "contrast-adjust").string();
  Outcome o = run_copy(copy, "sim:", {"--batch", "--port", "1"});
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.last_out_line(), "result: failure");
  EXPECT_NE(o.err.find("the main panel has no control 4 (the start button)"), std::string::npos) << o.err;
}

// A pseudo terminal has no DTR, so the phone is already in service mode.
TEST_F(BatchTest, AdjustsKrxPhonesimOnAPseudoTerminal) {
  const fs::path report = dir_ / "phone";
  PhonesimProcess sim_process(KRX_PHONESIM_BIN, {"--phone", "power=service", "--report", report.string()});
  ASSERT_TRUE(sim_process.started());
  const Outcome o = run(sim_process.path(), {"--batch", "--port", "1", "--contrast", "300"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.last_out_line(), "result: success");
  EXPECT_EQ(o.err.find("Error:"), std::string::npos) << o.err;
  sim_process.stop();  // the terminal closes with the server, which then reports
  EXPECT_EQ(file_text(report), "eefull 5007: 2C 2C\ndisplay contrast: 0x2C\npower: off\nport closes: 1\n");
}

}  // namespace
}  // namespace krx::test
