// The bootstrap loader's bytes, counts and boot-block positions, and the start bytes
// the service-mode entries and switch-on operations give it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krx/krx.h"

namespace krx::servicemode {

constexpr std::uint8_t kTrigger = 0x55;       // to the phone, until the loader answers
constexpr std::uint8_t kLoaderAck = 0xA0;     // the loader waits for a block
constexpr std::uint8_t kBlockAck = 0xA5;      // the loader received the block

constexpr int kTriggerPasses = 2;
constexpr int kTriggersPerPass = 8;
constexpr int kBlockAnswerReads = 3;

constexpr std::uint32_t kLoaderBaud = 19200;
constexpr std::uint8_t kParityNone = 0;
constexpr std::uint8_t kParityEven = 2;

// Positions of the start bytes in the boot block.
constexpr std::size_t kStartModeAt = 50;
constexpr std::size_t kStartModeAgainAt = 70;
constexpr std::size_t kSystemByteAt = 78;
constexpr std::size_t kOptionByteAt = 86;

struct StartBytes {
  std::uint8_t mode;
  std::uint8_t system;
  std::uint8_t option;
};

constexpr std::uint8_t kServiceStart = 7;
constexpr std::uint8_t kNormalStart = 2;
constexpr std::uint8_t kGsmSystem = 0x80;
constexpr std::uint8_t kTdmaSystem = 0x81;

constexpr StartBytes kServiceModeStart{kServiceStart, kGsmSystem, 1};
constexpr StartBytes kTdmaServiceModeStart{kServiceStart, kTdmaSystem, 1};
constexpr StartBytes kMobileOnStart{kNormalStart, kGsmSystem, 1};
constexpr StartBytes kMobileOnTdmaStart{kNormalStart, kTdmaSystem, 1};
constexpr StartBytes kMobOnStart{kNormalStart, kGsmSystem, 0};

inline int boot(PortHandle h, const StartBytes& s) { return WBoot(h, s.mode, s.system, s.option); }

}  // namespace krx::servicemode
