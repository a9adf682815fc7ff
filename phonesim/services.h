// The table of the phone's services: which handler answers which request.
//
// A service family lives in its own file (service_ping.cpp, ...) and declares its
// handlers here; services.cpp lists them in one constexpr table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "phonesim/phone.h"
#include "phonesim/phone_state.h"

namespace krx::phonesim {

// A complete request Frame as the firmware received it.
struct Request {
  std::uint8_t service;
  std::span<const std::uint8_t> data;  // 1 to 33 bytes; data[0] is the opcode
  Nanos at;                            // end of its last byte

  std::uint8_t opcode() const { return data[0]; }
};

// What a handler answers: Frames, sent one after the other from the answer delay on.
struct Answer {
  struct Frame {
    std::uint8_t service;
    std::vector<std::uint8_t> data;
    Nanos delay = 0;  // from the end of the previous Frame (or the answer delay) to its start
  };
  void frame(std::uint8_t service, std::initializer_list<std::uint8_t> data) {
    frames.push_back({service, data});
  }
  void frame(std::uint8_t service, std::span<const std::uint8_t> data) {
    frames.push_back({service, {data.begin(), data.end()}});
  }
  // A Frame that starts `delay` after the previous one ended.
  void frame_after(Nanos delay, std::uint8_t service, std::span<const std::uint8_t> data) {
    frames.push_back({service, {data.begin(), data.end()}, delay});
  }
  std::vector<Frame> frames;
};

using ServiceHandler = void (*)(PhoneState&, const Request&, Answer&);

// In which firmware mode a handler answers.
enum class Needs : std::uint8_t { firmware, service_mode };

constexpr std::uint16_t kAnyOpcode = 0x100;

struct ServiceEntry {
  std::uint8_t service;
  std::uint16_t opcode;  // or kAnyOpcode: every opcode of the service
  Needs needs;
  ServiceHandler handler;
};

// The entry that answers `r` in state `s`, or nullptr: the firmware ignores the request.
const ServiceEntry* find_service(const PhoneState& s, const Request& r);

// --- Handlers, one block per service family ---

// service_ping.cpp
void answer_ping(PhoneState&, const Request&, Answer&);

// service_mode.cpp
void answer_mobile_mode(PhoneState&, const Request&, Answer&);
void answer_switch_off(PhoneState&, const Request&, Answer&);
void answer_kill(PhoneState&, const Request&, Answer&);
void answer_qmr(PhoneState&, const Request&, Answer&);

// service_dsp.cpp
void answer_gbs_alloc(PhoneState&, const Request&, Answer&);
void answer_gbs_free(PhoneState&, const Request&, Answer&);
void answer_gbs_redirect(PhoneState&, const Request&, Answer&);
void answer_dsp_boot(PhoneState&, const Request&, Answer&);
void answer_dsp_command(PhoneState&, const Request&, Answer&);
void answer_dsp_version(PhoneState&, const Request&, Answer&);

// service_ee.cpp
void answer_ee(PhoneState&, const Request&, Answer&);

// service_display.cpp
void answer_display_buffer(PhoneState&, const Request&, Answer&);
void answer_display_refresh(PhoneState&, const Request&, Answer&);
void answer_display_redirect(PhoneState&, const Request&, Answer&);
void answer_display_restore(PhoneState&, const Request&, Answer&);
void answer_display_contrast(PhoneState&, const Request&, Answer&);
void answer_display_type(PhoneState&, const Request&, Answer&);
void answer_display_off(PhoneState&, const Request&, Answer&);
void answer_display_pattern(PhoneState&, const Request&, Answer&);

// service_memory.cpp
void answer_memory_read(PhoneState&, const Request&, Answer&);
void answer_memory_write_byte(PhoneState&, const Request&, Answer&);
void answer_memory_write_word(PhoneState&, const Request&, Answer&);
void answer_memory_write_block(PhoneState&, const Request&, Answer&);

// service_ident.cpp
void answer_hardware_ident(PhoneState&, const Request&, Answer&);
void answer_hardware_info(PhoneState&, const Request&, Answer&);
void answer_hardware_data(PhoneState&, const Request&, Answer&);

// service_echo.cpp
void answer_echo(PhoneState&, const Request&, Answer&);

}  // namespace krx::phonesim
