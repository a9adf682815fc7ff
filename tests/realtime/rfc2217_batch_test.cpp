// The complete contrast adjustment over rfc2217:// as a batch-mode process, in real
// time, against krx-phonesim --rfc2217: the phone starts silent, so the run goes
// through the bootstrap loader with its ignition line carried over the network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/phonesim_process.h"
#include "tests/support/scratch.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRunBoundMs = 30000;  // a run takes about 2 s here

TEST(Rfc2217BatchTest, AdjustsASilentPhoneThroughItsBootstrapLoader) {
  const fs::path dir = scratch_path("rfc2217-batch");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path report = dir / "phone";
  PhonesimProcess phone(PhonesimProcess::Rfc2217{}, KRX_PHONESIM_BIN,
                        {"--phone", "power=off,ident=0x1E,eefull_block=5007:2", "--report",
                         peer_path(report)});
  ASSERT_TRUE(phone.started());
  ASSERT_NE(phone.port(), 0) << phone.path();
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(phone.port());
  ::setenv("KRX_COM1", name.c_str(), 1);

  PhonesimProcess run(PhonesimProcess::Command{{KRX_CONTRAST_ADJUST_BIN, "--batch", "--port", "1",
                                                "--contrast", "300", "--ini",
                                                (dir / "default.ini").string()}});
  EXPECT_EQ(run.path(), "result: success");
  EXPECT_EQ(run.wait_exit(kRunBoundMs), 0);

  phone.stop();  // the phone has reported what it holds once the client left
  const std::string held = file_text(report);
  EXPECT_NE(held.find("eefull 5007: 2C 2C\n"), std::string::npos) << held;
  EXPECT_NE(held.find("display contrast: 0x2C\n"), std::string::npos) << held;
  EXPECT_NE(held.find("power: off\n"), std::string::npos) << held;
  EXPECT_NE(held.find("port closes: 1\n"), std::string::npos) << held;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace krx::test
