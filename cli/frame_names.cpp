#include "frame_names.h"

#include <array>

namespace krx::cli {
namespace {

struct ServiceName {
  std::uint8_t service;
  const char* name;
};

constexpr std::array kServices{
    ServiceName{0x02, "memory"},
    ServiceName{0x05, "test commands"},
    ServiceName{0x07, "phone memory"},
    ServiceName{0x0E, "power"},
    ServiceName{kEeService, "EE"},
};

// Every request of the library outside the EE service, with the function that sends it.
constexpr std::array kRequests{
    RequestName{0x02, 0x01, "write memory", "WAWriteMemoryBlock"},
    RequestName{0x02, 0x02, "read memory", "WReadMemory"},
    RequestName{0x02, 0x14, "ping", "WPing"},
    RequestName{0x02, 0x30, "write memory byte", "WAWriteMemoryByte"},
    RequestName{0x02, 0x31, "write memory word", "WAWriteMemoryWord"},
    RequestName{0x05, 0x07, "display buffer address", "WGetDispBuffAdr"},
    RequestName{0x05, 0x08, "display update", "WDispUpdate"},
    RequestName{0x05, 0x09, "level-1 trace or display state", "WGetL1Trace"},
    RequestName{0x05, 0x0D, "redirect display", "WRedirectDisp"},
    RequestName{0x05, 0x0E, "restore display", "WRestoreDisp"},
    RequestName{0x05, 0x0F, "display contents", "WGetDisplay"},
    RequestName{0x05, 0x10, "display contrast", "WSetContrast"},
    RequestName{0x05, 0x11, "tone on", "WToneOn"},
    RequestName{0x05, 0x12, "tone off", "WToneOff"},
    RequestName{0x05, 0x13, "start DSP", "WBootCommandDSP"},
    RequestName{0x05, 0x14, "display type", "WDispType"},
    RequestName{0x05, 0x15, "kill", "WSendKillMobile"},
    RequestName{0x05, 0x16, "sensors", "WReadSensors"},
    RequestName{0x05, 0x17, "environment temperature", "WSetEnvTemp"},
    RequestName{0x05, 0x1C, "display colour address", "WGetDispColorAdr"},
    RequestName{0x05, 0x20, "pseudo-register address", "WGetPseudoRegAddress"},
    RequestName{0x05, 0x21, "hardware identification", "WGetHardwareIdent"},
    RequestName{0x05, 0x22, "prepare DSP boot", "WDSPPrepareToBoot"},
    RequestName{0x05, 0x24, "hardware information", "WGetHardwareInf"},
    RequestName{0x05, 0x25, "hardware data", "WGetHardwareDat"},
    RequestName{0x05, 0x30, "DSP command", "WSendCommandDSP"},
    RequestName{0x05, 0x3D, "QMR to normal mode", "WSwitchFromQMRToNormalMode"},
    RequestName{0x05, 0x3F, "mode", "WGetMobileMode"},
    RequestName{0x05, 0x40, "display off", "WSwitchOffDisp"},
    RequestName{0x05, 0x41, "tone", "WToneOV"},
    RequestName{0x05, 0x45, "DSP timing", "WActivateTimingCommand"},
    RequestName{0x05, 0x4B, "vibra", "WSendTestVibra"},
    RequestName{0x05, 0x52, "key click", "WClickVorlanKey"},
    RequestName{0x05, 0x53, "DSP firmware version", "WReadDSPFirmwareVersionCommand"},
    RequestName{0x05, 0x62, "CPU speed", "WSendCpuSpeedCommand"},
    RequestName{0x05, 0x63, "PCI SAPI on", "WEnablePciSapi"},
    RequestName{0x05, 0x64, "PCI SAPI off", "WDisablePciSapi"},
    RequestName{0x05, 0x65, "QMR to GSM mode", "WSwitchFromQMRToGsmMode"},
    RequestName{0x05, 0x66, "QMR to TDMA mode", "WSwitchFromQMRToTdmaMode"},
    RequestName{0x05, 0x67, "switch QMR", "WSwitchQMR"},
    RequestName{0x05, 0x68, "restart QMR", "WRestartQMR"},
    RequestName{0x05, 0x78, "display pattern", "WGenerateDispPattern"},
    RequestName{0x07, 0x01, "allocate", "WGbsAlloc"},
    RequestName{0x07, 0x02, "free", "WGbsFree"},
    RequestName{0x07, 0x28, "redirect allocator", "WGbsRedirect"},
    RequestName{0x0E, 0x04, "switch off", "WSwitchMobileOff"},
    RequestName{0x0E, 0x10, "PCI information", "WGetPciInf"},
};

// The EE operations by EELITE opcode; EEFULL's are 0x10 higher where both have one.
struct EeOpcode {
  std::uint8_t opcode;
  const char* name;
  bool both_stores;
};
constexpr std::uint8_t kEefullOffset = 0x10;
constexpr std::array kEeOpcodes{
    EeOpcode{0x01, "generate-empty", true}, EeOpcode{0x02, "write-data", true},
    EeOpcode{0x03, "close", true},          EeOpcode{0x04, "read-data", true},
    EeOpcode{0x05, "version-and-size", true}, EeOpcode{0x06, "max-block-id", true},
    EeOpcode{0x07, "delete", true},         EeOpcode{0x08, "space-info", true},
    EeOpcode{0x09, "erase", true},          EeOpcode{0x1A, "write-in-place", false},
    EeOpcode{0x1B, "garbage-collection", false}, EeOpcode{0x51, "invalidate", false},
};

struct EeStatus {
  std::uint8_t status;
  int ee_error;
};
constexpr int kEeUnknownStatus = 8;
constexpr std::array kEeStatuses{
    EeStatus{' ', 3}, EeStatus{'0', 0}, EeStatus{'1', 1}, EeStatus{'2', 2}, EeStatus{'3', 9},
    EeStatus{'4', 10}, EeStatus{'5', 7}, EeStatus{'6', 5}, EeStatus{'7', 6},
};

struct LoaderByte {
  int direction;
  std::uint8_t byte;
  const char* name;
};
constexpr std::array kLoaderBytes{
    LoaderByte{1, 0x55, "loader trigger"},
    LoaderByte{2, 0xA0, "loader answer"},
    LoaderByte{2, 0xA5, "block acknowledged"},
};

}  // namespace

const char* service_name(std::uint8_t service) {
  for (const ServiceName& s : kServices)
    if (s.service == service) return s.name;
  return "";
}

const RequestName* request_name(std::uint8_t service, std::uint8_t opcode) {
  for (const RequestName& r : kRequests)
    if (r.service == service && r.opcode == opcode) return &r;
  return nullptr;
}

std::optional<EeOperation> ee_operation(std::uint8_t opcode) {
  for (const EeOpcode& e : kEeOpcodes) {
    if (e.opcode == opcode) return EeOperation{e.name, e.both_stores ? "EELITE" : e.opcode == 0x51 ? "" : "EEFULL"};
    if (e.both_stores && e.opcode + kEefullOffset == opcode) return EeOperation{e.name, "EEFULL"};
  }
  return std::nullopt;
}

int ee_error_of_status(std::uint8_t status) {
  for (const EeStatus& s : kEeStatuses)
    if (s.status == status) return s.ee_error;
  return kEeUnknownStatus;
}

bool ee_check_holds(std::span<const std::uint8_t> data) {
  if (data.empty()) return false;
  std::uint8_t x = 0;
  for (std::size_t i = 0; i + 1 < data.size(); ++i) x ^= data[i];
  return x == data.back();
}

const char* loader_byte_name(int direction, std::uint8_t byte) {
  for (const LoaderByte& b : kLoaderBytes)
    if (b.direction == direction && b.byte == byte) return b.name;
  return "";
}

}  // namespace krx::cli
