// ErrorCodes: function index in bits 31..16 (row of the function-name table),
// message index in bits 15..0 (row of the message table), and the last error.
#pragma once

#include <cstdint>
#include <string_view>

namespace krx::link {

using ErrorCode = std::uint32_t;

// Rows of the function-name table (error_text.cpp holds the texts).
enum class Fn : std::uint16_t {
  WComPrintLastError = 0, WComOpen = 1, WComWrite = 2, WComRead = 3, WComConfigure = 4,
  WMobileComConfigure = 5, WPeekMemory = 6, WPokeMemory = 7, WReadEEPROM = 8,
  WWriteEEPROM = 9, WComParity = 10, WComPut = 11, WComGet = 12, WComGetWithTimeOut = 13,
  WInitServiceMode = 14, WBootDSP = 15, WComSetTimeOut = 16, WGetColorBufferAddress = 35,
  WGetDisplayBufferAddress = 36, WGetComConfiguration = 37, WMobileOn = 42,
  WComGetTimeOut = 47, WComClose = 48, WWriteDisplayPattern = 53,
  WReadDSPFirmwareVersion = 59, WGetHardwareInfo = 64, WInitTdmaServiceMode = 66,
  WGetHardwareData = 72, WComInterrupt = 75,
};

// Rows of the message table (error_text.cpp holds the texts).
enum class Msg : std::uint16_t {
  NoDescription = 0, CouldNotOpen = 1, CouldNotReadConfig = 2, CouldNotReadTimeouts = 3,
  CouldNotConfigure = 4, CouldNotSetTimeouts = 5, CouldNotWrite = 6, WriteTimeout = 7,
  NoHeader = 8, LengthZero = 9, Incomplete = 10, WrongChecksum = 11, OldConfig = 12,
  ConnectionLost = 13, NothingToDo = 14, CouldNotSetRts = 15, CouldNotAllocate = 16,
  CouldNotRead = 17, CouldNotStartCommunication = 18, CouldNotSendBootString = 19,
  CouldNotBootDsp = 20, CouldNotPing = 22, CouldNotDetermineColorBuffer = 42,
  CouldNotDetermineDisplayBuffer = 43, CouldNotReadDeviceConfig = 44, LengthOverflow = 49,
  CouldNotSendDspCommand = 51, CouldNotFreeMemory = 52, DeviceInUse = 54, InvalidHandle = 55,
  CouldNotClose = 56, WrongDisplayPattern = 66, UnexpectedLength = 72, CouldNotSendLevel1 = 73,
  ErroneousLevel1Response = 74, UnexpectedResponse = 75, UnsupportedHwInfo = 76,
  Interrupted = 82,
};

constexpr std::uint16_t kMessageCount = 83;
constexpr std::uint16_t kFunctionCount = 76;

constexpr ErrorCode code(Fn f, Msg m) {
  return (static_cast<ErrorCode>(f) << 16) | static_cast<ErrorCode>(m);
}

// The code every call leaves that a stop ended (krx.h: KRX_ERROR_INTERRUPTED).
constexpr ErrorCode kInterrupted = code(Fn::WComInterrupt, Msg::Interrupted);

// The library-wide last error: 0 at start, never cleared, only set on failure. While
// a stop is requested (and no step that must not be cut runs), a failure is the
// stop's: set_error leaves kInterrupted, whatever code the failing step names.
extern ErrorCode dwError;
ErrorCode last_error();
void set_error(ErrorCode c);
inline void set_error(Fn f, Msg m) { set_error(code(f, m)); }

// Sets the last error and gives the failure result 0, for `return fail(...)`.
inline int fail(Fn f, Msg m) {
  set_error(f, m);
  return 0;
}

// Leaves kInterrupted and gives 0: for a call that a stop ended where no step of it
// failed (a fixed wait cut short).
inline int fail_interrupted() {
  set_error(kInterrupted);
  return 0;
}

// Texts of a code's two halves; an index beyond its table reads row 0.
std::string_view message_text(ErrorCode c);
std::string_view function_text(ErrorCode c);

}  // namespace krx::link
