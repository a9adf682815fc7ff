// The phone's DSP, its Gbs memory allocator, and the firmware's mode requests.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "phonesim/phone.h"

namespace krx::phonesim {

struct DspArea {
  // --- Settings ---
  std::uint32_t next_address = 0x00200000;  // where the allocator hands out memory
  bool alloc_returns_zero = false;          // the allocator has no memory: address 0
  Nanos alloc_answer_delay = 0;             // on top of the answer delay (the PC waits 1000 ms)
  int alloc_answer_cut = 0;                 // bytes cut from the allocation answer's end
  int boot_commands_unanswered = 0;         // the next N boot commands get no answer
  int dsp_commands_unanswered = 0;          // the next N DSP commands get no answer
  std::uint16_t firmware_version = 0x0105;
  int version_answer_cut = 0;               // bytes cut from the version answer's end
  int mode_answer_extra = 0;                // bytes added to (negative: cut from) the mode answer

  // --- Record ---
  std::map<std::uint32_t, std::uint16_t> allocated;  // address -> size, while held
  std::vector<std::uint16_t> alloc_sizes;
  std::vector<std::uint32_t> freed;
  std::vector<std::uint32_t> boot_addresses;         // every boot command received
  std::vector<std::uint8_t> image;                   // what the DSP was last started with
  bool running = false;
  std::vector<std::vector<std::uint16_t>> commands;  // every DSP command's words
  std::vector<std::uint8_t> qmr_requests;            // opcodes of QMR switches and restarts
  std::vector<std::uint8_t> redirects;               // bytes of Gbs redirects, in pairs
};

}  // namespace krx::phonesim
