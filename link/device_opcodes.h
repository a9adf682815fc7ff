// Opcodes of the device service (link/services.h): the first data byte of its
// requests, echoed by their answers. In order of their values.
#pragma once

#include <cstdint>

namespace krx::link::op::device {

constexpr std::uint8_t kGetDispBuffAdr = 0x07;
constexpr std::uint8_t kDispUpdate = 0x08;
constexpr std::uint8_t kGetL1Trace = 0x09;
constexpr std::uint8_t kDisplayState = 0x09;  // the same opcode, with a state byte
constexpr std::uint8_t kRedirectDisp = 0x0D;
constexpr std::uint8_t kRestoreDisp = 0x0E;
constexpr std::uint8_t kGetDisplay = 0x0F;  // sent by the phone unasked
constexpr std::uint8_t kSetContrast = 0x10;
constexpr std::uint8_t kToneOn = 0x11;
constexpr std::uint8_t kToneOff = 0x12;
constexpr std::uint8_t kDspBoot = 0x13;
constexpr std::uint8_t kDispType = 0x14;
constexpr std::uint8_t kSendKillMobile = 0x15;
constexpr std::uint8_t kReadSensors = 0x16;
constexpr std::uint8_t kSetEnvTemp = 0x17;
constexpr std::uint8_t kGetDispColorAdr = 0x1C;
constexpr std::uint8_t kGetPseudoRegAddress = 0x20;
constexpr std::uint8_t kGetHardwareIdent = 0x21;
constexpr std::uint8_t kDspPrepareToBoot = 0x22;
constexpr std::uint8_t kGetHardwareInf = 0x24;
constexpr std::uint8_t kGetHardwareDat = 0x25;
constexpr std::uint8_t kDspCommand = 0x30;
constexpr std::uint8_t kQmrToNormal = 0x3D;
constexpr std::uint8_t kGetMobileMode = 0x3F;
constexpr std::uint8_t kSwitchOffDisp = 0x40;
constexpr std::uint8_t kToneOV = 0x41;
constexpr std::uint8_t kActivateTiming = 0x45;
constexpr std::uint8_t kSendTestVibra = 0x4B;
constexpr std::uint8_t kClickVorlanKey = 0x52;
constexpr std::uint8_t kDspFirmwareVersion = 0x53;
constexpr std::uint8_t kSendCpuSpeedCommand = 0x62;
constexpr std::uint8_t kEnablePciSapi = 0x63;
constexpr std::uint8_t kDisablePciSapi = 0x64;
constexpr std::uint8_t kQmrToGsm = 0x65;
constexpr std::uint8_t kQmrToTdma = 0x66;
constexpr std::uint8_t kSwitchQmr = 0x67;
constexpr std::uint8_t kRestartQmr = 0x68;
constexpr std::uint8_t kGenerateDispPattern = 0x78;

}  // namespace krx::link::op::device
