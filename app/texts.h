// Every text the application shows or records, in one place.
#pragma once

namespace krx::app::text {

constexpr const char* kTitleFormat = "Contrast Adjust R7x V%2.2f (KDF TR GA P L)";
constexpr double kVersion = 1.0;

constexpr const char* kErrorTitle = "Error";
constexpr const char* kFirstCallTitle = "First Call";

constexpr const char* kCantReadComPort = "Can't read ComPort in INI-File";
constexpr const char* kSelectFirst = "Please select serial configuration first";
constexpr const char* kCheckboxError = "Error in reading checkbox (1 is ok)";
constexpr const char* kPortNotAvailable = "Chosen ComPort not available!";

// Recorded in the application error text only.
constexpr const char* kNoProjectDir =
    "ERROR: GetProjectDir the current project doesn`t exist or  has no pathname";
constexpr const char* kBadPathname = "ERROR: MakePathname invalid parameter(s)";
constexpr const char* kIniReadError = "ERROR: Ini_ReadFromFile File Error";
constexpr const char* kIniPutError = "ERROR: Ini_PutString File Error";
constexpr const char* kIniWriteError = "ERROR: Ini_WriteToFile File Error";
constexpr const char* kNoMoreEvents = "ERROR: the user interface ended while the dialog was open";

// Configuration file.
constexpr const char* kDefaultIniName = "default.ini";
constexpr const char* kMobileSection = "Mobile";
constexpr const char* kComPortKey = "ComPort";
constexpr const char* kDevicesSection = "Devices";
constexpr const char* kUnreadMarker = "xxx";

constexpr const char* kPanelFileName = "test.uir";

}  // namespace krx::app::text
