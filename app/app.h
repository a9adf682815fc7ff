// The Contrast Adjust program: start-up, main panel, port dialog and the callbacks
// the panel file binds.
#pragma once

#include <array>
#include <span>
#include <string>

#include "platform/rte/rte.h"

namespace krx::app {

// Panel numbers in the panel file.
constexpr int kMainPanelNumber = 1;
constexpr int kConfigPanelNumber = 2;

// Main panel controls.
constexpr int kComPortControl = 2;
constexpr int kBusyLamp = 3;
constexpr int kStartButton = 4;
constexpr int kContrastControl = 7;
constexpr int kStatusLine = 8;  // the run's steps as they happen

// Port dialog controls.
constexpr int kOkButton = 2;
constexpr int kCancelButton = 3;
// The radio button of COM n is kPortButtons[n - 1].
constexpr std::array<int, 10> kPortButtons{8, 7, 13, 12, 11, 10, 9, 6, 5, 4};
// The ports the tool knows: COM1 to COM10.
constexpr int kPortCount = static_cast<int>(kPortButtons.size());
constexpr bool is_port_number(int n) { return n >= 1 && n <= kPortCount; }
constexpr int kFirstPortButton = 4;
constexpr int kLastPortButton = 13;
// The serial devices of this computer beside the ports, one radio button each (the
// first ones the machine has; the others are hidden), with their heading; and the
// text that says why greyed ports did not open.
constexpr int kDevicesHeading = 15;
constexpr std::array<int, 10> kDeviceButtons{16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
constexpr int kProbeReasons = 26;

// Background colours of the main panel, 0xRRGGBB.
constexpr int kColourWorking = 0xC0C0C0;
constexpr int kColourSuccess = 0x008000;
constexpr int kColourFailure = 0xFF0000;

// serialconfig modes and results.
constexpr int kFirstCall = 1;
constexpr int kNormalCall = 0;
constexpr int kDialogEnded = 1;
constexpr int kDialogFailed = -1;

constexpr std::size_t kErrorTextSize = 512;

// Process-wide state of the application.
extern int panelHandle;    // the main panel
extern int iComPort;       // the port number last read or chosen by the dialog
extern int iErrStatus;     // results a run does not examine
extern char cErrorText[kErrorTextSize];  // why the dialog failed; never shown
extern std::string gIniPath;             // the configuration file

// Program entry. `backend` forces a UI backend (tests); nullptr picks FLTK, or
// the console for --batch.
int contrast_adjust(int argc, char** argv, const rte::UiBackend* backend);

// A file the program ships (the panel file, the template default.ini): beside the
// program, else in ../share/krx/ from its folder.
std::string shared_file_path(const char* name);
std::string panel_file_path();

// Names the device of each port from the "Devices" section of the file. A file that
// is not there names none; false, with *why set, for one that cannot be read.
bool apply_device_names(const char* ini_path, std::string* why);

int serialconfig(int mode);

int Quit(int panel, int control, int event, void* data, int data1, int data2);
int PanelExit(int panel, int event, void* data, int data1, int data2);
int SCONFIG(int panel, int control, int event, void* data, int data1, int data2);
int Comavailable(int panel, int control, int event, void* data, int data1, int data2);
int BootMobile(int panel, int control, int event, void* data, int data1, int data2);
// The adjustment run behind the start button: 1 success, 0 failure. The buffer is
// not read.
int Boot_Mobile(char* buffer);
// The radio-group rule of the port buttons; event and data are not used.
int chskgui_ToggleRadioButtons(int panel, int control, int event, void* data);

std::span<const rte::CallbackEntry> callback_table();

}  // namespace krx::app
