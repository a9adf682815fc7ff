// The bootstrap loader in the phone's ROM and the start of its firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "phonesim/phone.h"

namespace krx::phonesim {

// The only line the loader hears: bytes sent otherwise arrive garbled and are ignored.
constexpr LineSettings kLoaderLine{19200, 8, serial::Parity::even, serial::StopBits::one};

constexpr std::uint8_t kLoaderTrigger = 0x55;
constexpr std::uint8_t kLoaderAck = 0xA0;
constexpr std::uint8_t kLoaderBlockAck = 0xA5;

// Where the firmware finds its start bytes in the block the loader ran.
constexpr std::size_t kStartModeAt = 50;
constexpr std::size_t kStartModeAgainAt = 70;
constexpr std::size_t kSystemByteAt = 78;
constexpr std::size_t kOptionByteAt = 86;

enum class TriggerAnswer : std::uint8_t { ack, wrong_byte, none };
enum class BlockAnswer : std::uint8_t { at_once, late, none };

struct StartBytes {
  std::uint8_t mode = 0;
  std::uint8_t system = 0;
  std::uint8_t option = 0;
  friend bool operator==(const StartBytes&, const StartBytes&) = default;
};

struct BootArea {
  // --- Settings ---
  TriggerAnswer trigger_answer = TriggerAnswer::ack;
  std::uint8_t wrong_byte = 0x5A;
  BlockAnswer block_answer = BlockAnswer::at_once;
  Nanos ack_delay = clock::millis(1);
  Nanos late_ack_delay = clock::millis(45);  // lands in the PC's third 20 ms read
  Nanos start_delay = clock::millis(50);     // block acknowledged to firmware running
  // Sent by the firmware when it has started, at its own line settings.
  std::vector<std::uint8_t> start_up_bytes = std::vector<std::uint8_t>(8, 0xFF);
  // Characters the PC's transmitter holds: a write returns once no more than this many
  // wait to go out, as a synchronous write to a UART with a 16-character FIFO does.
  // Unset: a write returns at once, whatever is still on its way.
  std::optional<std::size_t> pc_tx_fifo = 16;

  // --- The loader's progress through one exchange ---
  enum class Stage : std::uint8_t { trigger, length, block, checksum };
  Stage stage = Stage::trigger;
  std::size_t expected = 0;
  std::vector<std::uint8_t> block;

  // --- Record ---
  int triggers_heard = 0;                     // 0x55 received on the loader line
  std::vector<std::vector<std::uint8_t>> blocks;  // every block acknowledged, as received
  std::vector<StartBytes> starts;             // every firmware start, with its start bytes
  std::vector<LineSettings> pc_lines;         // the PC's settings, each time its writes changed them
};

inline void note_pc_line(BootArea& boot, const LineSettings& pc) {
  if (boot.pc_lines.empty() || !(boot.pc_lines.back() == pc)) boot.pc_lines.push_back(pc);
}

}  // namespace krx::phonesim
