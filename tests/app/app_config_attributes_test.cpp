// The port dialog's OK makes default.ini hidden and a system file. On Windows a
// write that re-created the file with normal attributes would then be refused: a
// second OK must still save the port, and the attributes must stay.
#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/app/app_fixture.h"

namespace krx::test {
namespace {

int button(int port) { return app::kPortButtons[port - 1]; }

void choose_in_dialog(int port) {
  rte::script::click(2, button(port));
  rte::script::click(2, app::kOkButton);
  EXPECT_EQ(app::serialconfig(app::kNormalCall), app::kDialogEnded);
}

TEST_F(AppTest, SecondOkStillSavesThePortOfAHiddenSystemFile) {
  write_ini("[Mobile]\nComPort = 0\n\n[Devices]\nCOM2 = sim:second\n");
  start_main_panel();
  choose_in_dialog(2);
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 2\n\n[Devices]\nCOM2 = sim:second\n");
#ifdef _WIN32
  const DWORD hidden_system = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  EXPECT_EQ(::GetFileAttributesA("default.ini") & hidden_system, hidden_system);
#endif
  choose_in_dialog(1);
  EXPECT_TRUE(popups().empty());
  EXPECT_EQ(rte::script::last_value(1, app::kComPortControl, 0), 1);
  EXPECT_EQ(read_ini(), "[Mobile]\nComPort = 1\n\n[Devices]\nCOM2 = sim:second\n");
#ifdef _WIN32
  EXPECT_EQ(::GetFileAttributesA("default.ini") & hidden_system, hidden_system);
#endif
}

}  // namespace
}  // namespace krx::test
