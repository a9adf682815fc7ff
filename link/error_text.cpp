// The two text tables of the ErrorCode and the functions that read them.
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/message_box.h"
#include "platform/stop/stop_request.h"

namespace krx::link {

// Keeps the last error as one number and turns its two halves into text. The low 16 bits of a code
// select a row of cErrMsg and the high 16 bits a row of cErrSrc, both looked up through row(). C
// callers get the text copied into their buffer or shown in a message box, C++ callers get a view
// of the literal. The one last error serves the whole port table, so a later failure replaces an
// earlier one.
ErrorCode dwError = 0;

namespace {

constexpr std::array<const char*, kMessageCount> cErrMsg{
    "No error description available",
    "Could not open serial device",
    "Could not read serial device configuration",
    "Could not read timeout parameters",
    "Could not configure serial device",
    "Could not set timeout parameters",
    "Could not write to serial device",
    "Write timeout",
    "No KRX header received",
    "KRX message length = 0",
    "Incomplete KRX message",
    "Wrong checksum in KRX message",
    "Old serial configuration active",
    "Serial connection to Mobile lost",
    "Nothing to do",
    "Could not set RTS",
    "Could not allocate memory in Mobile",
    "Could not read from serial device",
    "Could not start communication with Mobile",
    "Could not send boot string",
    "Could not boot DSP",
    "EES not initialised",
    "Could not ping Mobile",
    "No space in directory",
    "No space in data area",
    "No acknowledge on write",
    "Unknown flash",
    "Unknown EES version",
    "Logical block is valid twice",
    "Invalid state of block",
    "Could not format flash",
    "Block does not exist",
    "Error reading block",
    "Error reading information",
    "Invalid power ramp given",
    "Block has invalid size",
    "Only even values from -10 dB to +70 dB allowed",
    "Channel 0 not supported",
    "Invalid channel",
    "Error reseting EXIT code",
    "Error reseting EXIT string",
    "Could not determine Brem version",
    "Could not determine color buffer address",
    "Could not determine display buffer address",
    "Could not read configuration of serial device",
    "Only even values from -40 dB to +58 dB allowed",
    "Flash already contains EEFULL",
    "Already in continuous mode",
    "Unknown HighBrem Version",
    "KRX Message length overflow",
    "Could not setup powerramp",
    "Could not send dsp command",
    "Could not free memory",
    "Invalid top value given",
    "Device already in use",
    "Invalid Handle for COMPort",
    "Could not close serial device",
    "KRX-Comm.: Input buffer overflow",
    "IrDA-Comm.: Input buffer overflow",
    "Memory allocation failed",
    "Internal automation error",
    "KRX-Comm.: No response for \"close loop\"",
    "KRX-Comm.: No response for \"start loop 1\"",
    "KRX-Comm.: No response for \"start loop 2\"",
    "Could not set timing scenario",
    "Could not read operating time",
    "Wrong display pattern",
    "Wrong mobile identifier",
    "Invalid nullpointer",
    "Parameter description table is empty",
    "Selected parameter invalid",
    "Invalid description identifier",
    "KRX unexpected message len",
    "Could not send level1 cmd",
    "Erroneous response for level1 cmd",
    "Unexpected response",
    "Unsupported HW info",
    "Invalid Band",
    "Invalid gain",
    "Invalid LNA",
    "Value not accepted by mobile",
    "Index out ouf bounds",
    "Interrupted by a stop request",
};

constexpr std::array<const char*, kFunctionCount> cErrSrc{
    "WComPrintLastError", "WComOpen", "WComWrite", "WComRead", "WComConfigure",
    "WMobileComConfigure", "WPeekMemory", "WPokeMemory", "WReadEEPROM", "WWriteEEPROM",
    "WComParity", "WComPut", "WComGet", "WComGetWithTimeOut", "WInitServiceMode",
    "WBootDSP", "WComSetTimeOut", "WEesInit", "WEesDeact", "WEesReadBlock",
    "WEesWriteBlock", "WEesDeleteBlock", "WEesDeleteBlockWithPhysicalNr", "WEesGiveMaxLogBlock",
    "WEesGiveMaxSpaceValues", "WEesDoesBlockExist", "WReadRampFromFlash", "WWriteRampToFlash",
    "WSetStandardAGC", "WSetSynth2306", "WSetSynth2305", "WSetSynth2346", "WDeleteExitCode",
    "WSetDualBandAGC", "WSetAFC", "WGetColorBufferAddress", "WGetDisplayBufferAddress",
    "WGetComConfiguration", "WSetSynthLMX2336", "WSetBrightAGC", "WSetJ93ContTX",
    "WSetJ93ContRX", "WMobileOn", "WInitBurninMode", "WSetRampBid", "WSetZ44PCNRamp",
    "WSetZ44GSMRamp", "WComGetTimeOut", "WComClose", "WInitIrDA", "WTestIrDA",
    "WSetTimingScenario", "WReadOperateAndTalkTime", "WWriteDisplayPattern",
    "WGiveParameterDescription", "WSetChannel", "WGetIQMeanValues", "WGetIQDriftValues",
    "WReadPowerAsicProject", "WReadDSPFirmwareVersion", "WTestVibraCall",
    "WSetPowerManagement", "WControlLight", "WTestKarvel", "WGetHardwareInfo", "WReadAFC",
    "WInitTdmaServiceMode", "WConfigPowerSaverInKRXMode", "WSetBandWithChannel",
    "WSETCELINEIP2", "WSETCELINECAPA", "WSETCELINEIP2ONOFF", "WGetHardwareData",
    "WReadGainDevPgcValue", "WReadGainDevPgcIndex", "WComInterrupt",
};

// Callers of the two C string functions must supply this many bytes, because copy_padded fills
// them however short the text is.
constexpr std::size_t kTextBufferSize = 80;

template <std::size_t N>
const char* row(const std::array<const char*, N>& table, std::uint32_t index) {
  // The index is unsigned, so one comparison covers the range: of the 82 messages, 81 is the last
  // row and 82 gives row 0.
  return table[index < N ? index : 0];
}

// Copies the text and pads with zero bytes up to exactly 80 characters.
void copy_padded(char* out, const char* text) {
  std::size_t n = std::strlen(text);
  // Cutting at 79 keeps at least one zero at the end; the 13 characters of "Write timeout" are
  // followed by 67 zeros.
  if (n >= kTextBufferSize) n = kTextBufferSize - 1;
  std::memcpy(out, text, n);
  std::memset(out + n, 0, kTextBufferSize - n);
}

}  // namespace

ErrorCode last_error() { return dwError; }
void set_error(ErrorCode c) { dwError = stop::requested() ? kInterrupted : c; }

// The view points at a string literal, so it stays valid for the whole run; code 0x0003000A gives
// row 10, "Incomplete KRX message".
std::string_view message_text(ErrorCode c) { return row(cErrMsg, c & 0xFFFFu); }
std::string_view function_text(ErrorCode c) { return row(cErrSrc, c >> 16); }

}  // namespace krx::link

using namespace krx::link;

extern "C" {

KRX_API uint32_t WComGetLastError(void) { return dwError; }

// Decodes the code it is given, not dwError, so a code saved earlier can still be turned into
// text. A null buffer is left alone.
KRX_API void WComGetErrorString(uint32_t code, char* text) {
  if (text != nullptr) copy_padded(text, row(cErrMsg, code & 0xFFFFu));
}

KRX_API void WComGetErrorFunction(uint32_t code, char* text) {
  if (text != nullptr) copy_padded(text, row(cErrSrc, code >> 16));
}

KRX_API int WComPrintLastError(void* owner) {
  return krx::link::message_box(owner, row(cErrSrc, dwError >> 16), row(cErrMsg, dwError & 0xFFFFu));
}

}  // extern "C"
