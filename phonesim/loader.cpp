/*
 * Plays the loader's side of a boot: a trigger byte, a length byte, that many block bytes, then
 * their XOR as checksum. The stage in BootArea carries the position from one loader_receive call
 * to the next, and a rising DTR sets it back to the trigger. Answers are returned with their start
 * times for the caller to send, while the state changes at once.
 */
#include "phonesim/loader.h"

#include <numeric>

namespace krx::phonesim {
namespace {

void restart_loader(BootArea& boot) {
  boot.stage = BootArea::Stage::trigger;
  boot.block.clear();
}

std::vector<ByteRun> answer(std::uint8_t b, Nanos at) { return {{{b}, at, kLoaderLine}}; }

std::vector<ByteRun> on_trigger(PhoneState& s, std::uint8_t b, Nanos at) {
  BootArea& boot = s.boot;
  if (b != kLoaderTrigger || !s.modem.dtr) return {};
  ++boot.triggers_heard;
  switch (boot.trigger_answer) {
    case TriggerAnswer::ack:
      boot.stage = BootArea::Stage::length;
      return answer(kLoaderAck, at + boot.ack_delay);
    // The stage stays at trigger, so the PC can try again.
    case TriggerAnswer::wrong_byte:
      return answer(boot.wrong_byte, at + boot.ack_delay);
    case TriggerAnswer::none:
      return {};
  }
  return {};
}

// The firmware starts with the start bytes of the block the loader ran. A block too
// short to hold them starts nothing.
std::vector<ByteRun> start_firmware(PhoneState& s, Nanos at) {
  const std::vector<std::uint8_t>& block = s.boot.block;
  // This one check covers all three reads only while kOptionByteAt is the largest of the offsets.
  if (block.size() <= kOptionByteAt) return {};
  const StartBytes start{block[kStartModeAt], block[kSystemByteAt], block[kOptionByteAt]};
  s.boot.starts.push_back(start);
  s.power.power = Power::firmware;
  s.power.mode_word = start.mode;
  return {{s.boot.start_up_bytes, at + s.boot.start_delay, s.port.listen}};
}

std::vector<ByteRun> on_checksum(PhoneState& s, std::uint8_t b, Nanos at) {
  BootArea& boot = s.boot;
  // Block bytes 0x12 and 0x34 need checksum 0x26; an empty block needs 0.
  const std::uint8_t sum = std::accumulate(boot.block.begin(), boot.block.end(), std::uint8_t{0},
                                           [](std::uint8_t x, std::uint8_t y) { return x ^ y; });
  std::vector<ByteRun> runs;
  if (sum == b && boot.block_answer != BlockAnswer::none) {
    const Nanos delay = boot.block_answer == BlockAnswer::late ? boot.late_ack_delay : boot.ack_delay;
    runs = answer(kLoaderBlockAck, at + delay);
    boot.blocks.push_back(boot.block);
    for (ByteRun& r : start_firmware(s, at + delay)) runs.push_back(std::move(r));
  }
  // Reached after a wrong checksum too, which gets no answer. It has to come last, since it clears
  // the block that start_firmware reads.
  restart_loader(boot);
  return runs;
}

}  // namespace

const LineSettings& line_of(const PhoneState& s) {
  return s.power.power == Power::loader ? kLoaderLine : s.port.listen;
}

void loader_on_dtr(PhoneState& s, bool on) {
  // Only a rising edge counts, so the caller must store the new DTR level after this call.
  if (!on || s.modem.dtr) return;
  s.power.power = Power::loader;
  restart_loader(s.boot);
}

std::vector<ByteRun> loader_receive(PhoneState& s, std::uint8_t b, Nanos at) {
  BootArea& boot = s.boot;
  switch (boot.stage) {
    case BootArea::Stage::trigger:
      return on_trigger(s, b, at);
    case BootArea::Stage::length:
      boot.expected = b;
      // Length 0 skips the block stage, whose size test comes after a push and would never match
      // 0.
      boot.stage = b == 0 ? BootArea::Stage::checksum : BootArea::Stage::block;
      return {};
    case BootArea::Stage::block:
      boot.block.push_back(b);
      if (boot.block.size() == boot.expected) boot.stage = BootArea::Stage::checksum;
      return {};
    case BootArea::Stage::checksum:
      return on_checksum(s, b, at);
  }
  return {};
}

}  // namespace krx::phonesim
