// Every text the application shows or records, in one place.
#pragma once

namespace krx::app::text {

constexpr const char* kTitleFormat = "Contrast Adjust R7x V%2.2f (KDF TR GA P L)";
constexpr double kVersion = 1.0;

constexpr const char* kErrorTitle = "Error";
constexpr const char* kFirstCallTitle = "First Call";

constexpr const char* kCantReadComPort = "Can't read ComPort in INI-File";
// The same popup with the file's full path and why: it cannot be read, or holds no port.
constexpr const char* kCantReadComPortIn = "Can't read ComPort in INI-File %s: %s";
constexpr const char* kNoComPortItem = "it has no item ComPort in section Mobile";
constexpr const char* kComPortUnread = "its ComPort is \"%s\"";  // a value that begins with "xx"
// --user-config where no folder can be named: the program does not start.
constexpr const char* kNoUserConfigDir = "neither XDG_CONFIG_HOME nor HOME names a folder";
// The file, why: the ports' devices could not be read, so no port is run.
constexpr const char* kCantReadDevices = "Can't read Devices in INI-File %s: %s";
constexpr const char* kSelectFirst = "Please select serial configuration first";
constexpr const char* kCheckboxError = "Error in reading checkbox (1 is ok)";
constexpr const char* kPortNotAvailable = "Chosen ComPort not available!";
// The file, the reason, the port.
constexpr const char* kPortNotSaved =
    "Chosen ComPort not saved in %s: %s. COM%d is used until the program ends.";
constexpr const char* kProbing = "Trying COM1 to COM10 ...";  // the probe button meanwhile
// The heading of the machine's devices when it has none.
constexpr const char* kNoMachineDevices = "No serial devices found on this computer.";
// Why a greyed port did not open where its trial gave no reason: it did not end in time.
constexpr const char* kProbeNoAnswer = "no answer within a second";

// The contrast adjustment run.
constexpr const char* kCantOpenPort = "Can't Open Com Port";
constexpr const char* kNormalMode = "Mobile is in NormalMode, turn off !!!";
constexpr const char* kNoServiceMode = "Can't Switch Mobile Into Service Mode";
constexpr const char* kNoIdentification = "Can't get Hardware Identification";
constexpr const char* kContrastRefused = "not possible to change contrast";
constexpr const char* kTypeUndefined = "Mobile Type Switch not defined !!";
constexpr const char* kCantWriteEefull = "Can't write contrast to EEFULL: ";  // + the EE error's text
// The write was acknowledged; what the read-back found.
constexpr const char* kReadBackFailed =
    "Contrast written to EEFULL, but reading it back failed: ";  // + the EE error's text
constexpr const char* kReadBackDiffers =
    "Contrast written to EEFULL, but the record read back differs: 0x%02X 0x%02X, not 0x%02X 0x%02X";
constexpr const char* kCantSetContrast = "Can't set display contrast";
constexpr const char* kCantSwitchOff = "Can't switch Mobile off";
constexpr const char* kCantClosePort = "Can't close COM-Port";
constexpr const char* kInterrupted = "Run interrupted";  // a stop signal during the run

// The run's steps as they start, for an operator watching a batch run.
constexpr const char* kStepOpen = "opening COM%d at 57600 Bd";
constexpr const char* kStepMode = "asking the phone's mode";
constexpr const char* kStepBoot = "no answer: starting the phone through its bootstrap loader";
constexpr const char* kStepSettle = "waiting 1.0 s";
constexpr const char* kStepPing = "ping %d of %d";
constexpr const char* kStepIdentify = "reading the hardware identification";
constexpr const char* kStepIdentified = "hardware identification 0x%X";
constexpr const char* kStepIdentityData = "reading the hardware data of selector %d";
constexpr const char* kStepWriteEefull = "writing contrast 0x%02X twice to EEFULL block %d";
constexpr const char* kStepVerifyEefull = "reading EEFULL block %d back";
constexpr const char* kStepSetContrast = "setting the display contrast to 0x%02X";
constexpr const char* kStepSwitchOff = "switching the phone off";
constexpr const char* kStepClose = "closing the port";
constexpr const char* kStepCleanUp = "cleaning up: phone off, port closed";
constexpr const char* kStepCleanUpGone = "cleaning up: port closed (the line is gone)";
// A shift (--continuous) between two runs.
constexpr const char* kStepWaitPhone = "waiting for the next phone on COM%d";
constexpr const char* kStepWaitLine = "COM%d does not open: trying again each second";
constexpr const char* kStepOldPhoneGone = "the last phone is gone";
// The status line after a run: the outcome, and after a failure its reason (the run
// record's): the failure's popup, after the line gone or before why the port did not
// open.
constexpr const char* kStatusSuccess = "result: success";
constexpr const char* kStatusFailure = "result: failure: %s";
constexpr const char* kReasonLineGone = "line gone: ";  // + the line that said so
constexpr const char* kReasonSeparator = "; ";
// After the outcome when its record could not be written; the popup says it once per
// program run. The log's path, why.
constexpr const char* kStatusNotRecorded = "; not recorded: can't write the run log %s: %s";
constexpr const char* kRunNotRecorded =
    "Can't write the run log %s: %s. This run is not recorded, nor is any later one while the "
    "log cannot be written.";
// The device layer found the port's device gone during the run.
constexpr const char* kStepGone =
    "COM%d (%s) went away: the device was unplugged or its connection closed";
// Why the port did not open, after kStepOpen.
constexpr const char* kStepOpenFailed = "COM%d (%s) did not open: %s";
constexpr const char* kStepJoinGroup =
    "%s belongs to group %s: join it with \"sudo usermod -aG %s $USER\", then log in again";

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

// The run log.
constexpr const char* kLogSection = "Log";
constexpr const char* kLogFileKey = "File";
constexpr const char* kLogNone = "none";
constexpr const char* kLogPopupSeparator = " | ";
constexpr const char* kLogWriteFailed = "contrast-adjust: cannot write the run log %s: %s\n";

// The station's section of the configuration file, and why it cannot be used.
constexpr const char* kStationSection = "Station";
constexpr const char* kStationNameKey = "Name";
constexpr const char* kIdentityDataKey = "IdentityData";
constexpr const char* kDatabaseKey = "Database";
constexpr const char* kSpoolKey = "Spool";
constexpr const char* kSpoolFolder = "krx-spool";  // beside the configuration file
constexpr const char* kCantReadStation = "Can't read Station in INI-File %s: %s";

// The database of runs: its redacted target, why, the spool folder.
constexpr const char* kDatabaseDown =
    "contrast-adjust: the database %s cannot take records (%s): they wait in %s and are sent"
    " when it is back; the run log has them all";
constexpr const char* kDatabaseBack = "contrast-adjust: the database %s is back: the waiting records are sent";
constexpr const char* kSpoolFailed =
    "contrast-adjust: a record for the database %s cannot wait in %s either (%s): it is in the run"
    " log only";

// A station run: several ports at once.
constexpr const char* kStationStopping =
    "contrast-adjust: stopping: every port switches its phone off and closes (again to end them at once)";
constexpr const char* kStationKilling = "contrast-adjust: ending every port now";
constexpr const char* kStationNotStarted = "the port's run did not start: ";  // + the reason
constexpr const char* kStationEndedBySignal = "the port's run ended by signal %d without a result";
constexpr const char* kStationEndedWithout = "the port's run ended (exit status %d) without a result";

constexpr const char* kPanelFileName = "test.uir";

}  // namespace krx::app::text
