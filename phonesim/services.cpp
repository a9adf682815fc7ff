/*
 * Decides which handler, if any, answers a request, by looking up its service and opcode in one
 * constant table. Each entry also names the state the phone must be in, and the lookup tests that
 * against the current power state and mode word. The search changes nothing and sends nothing; it
 * only hands back the entry. Handlers such as answer_switch_off() and answer_qmr() change the
 * state tested here, so one request can decide whether the next finds an entry.
 */
#include "phonesim/services.h"

#include <array>

namespace krx::phonesim {
namespace {

// This service carries both the ping and the memory requests, told apart by opcode, so its entries
// each name one.
constexpr std::uint8_t kServicePingMemory = 0x02;
constexpr std::uint8_t kOpPing = 0x14;
// The same number as kOpPing, but in the service field: service 0x02 with opcode 0x14 is a ping,
// while service 0x14 with any opcode goes to answer_ee().
constexpr std::uint8_t kServiceEe = 0x14;
constexpr std::uint8_t kServiceDevice = 0x05;
constexpr std::uint8_t kServicePower = 0x0E;
constexpr std::uint8_t kServiceGbs = 0x07;

// First match wins: put an entry for one opcode before a kAnyOpcode entry of its service.
constexpr std::array kServices{
    ServiceEntry{kServicePingMemory, kOpPing, Needs::service_mode, answer_ping},
    ServiceEntry{kServiceEe, kAnyOpcode, Needs::service_mode, answer_ee},
    ServiceEntry{kServiceDevice, 0x07, Needs::service_mode, answer_display_buffer},
    ServiceEntry{kServiceDevice, 0x08, Needs::service_mode, answer_display_refresh},
    ServiceEntry{kServiceDevice, 0x0D, Needs::service_mode, answer_display_redirect},
    ServiceEntry{kServiceDevice, 0x0E, Needs::service_mode, answer_display_restore},
    ServiceEntry{kServiceDevice, 0x10, Needs::service_mode, answer_display_contrast},
    ServiceEntry{kServiceDevice, 0x14, Needs::service_mode, answer_display_type},
    ServiceEntry{kServiceDevice, 0x40, Needs::service_mode, answer_display_off},
    ServiceEntry{kServiceDevice, 0x78, Needs::service_mode, answer_display_pattern},
    // Memory, identification, and the device commands answered with an echo.
    ServiceEntry{kServicePingMemory, 0x02, Needs::service_mode, answer_memory_read},
    ServiceEntry{kServicePingMemory, 0x30, Needs::service_mode, answer_memory_write_byte},
    ServiceEntry{kServicePingMemory, 0x31, Needs::service_mode, answer_memory_write_word},
    ServiceEntry{kServicePingMemory, 0x01, Needs::service_mode, answer_memory_write_block},
    ServiceEntry{kServiceDevice, 0x21, Needs::service_mode, answer_hardware_ident},
    ServiceEntry{kServiceDevice, 0x24, Needs::service_mode, answer_hardware_info},
    ServiceEntry{kServiceDevice, 0x25, Needs::service_mode, answer_hardware_data},
    ServiceEntry{kServiceDevice, 0x09, Needs::service_mode, answer_echo},  // L1 trace, state
    ServiceEntry{kServiceDevice, 0x11, Needs::service_mode, answer_echo},  // tone on
    ServiceEntry{kServiceDevice, 0x12, Needs::service_mode, answer_echo},  // tone off
    ServiceEntry{kServiceDevice, 0x16, Needs::service_mode, answer_echo},  // sensors
    ServiceEntry{kServiceDevice, 0x17, Needs::service_mode, answer_echo},  // temperature
    ServiceEntry{kServiceDevice, 0x1C, Needs::service_mode, answer_echo},  // colour address
    ServiceEntry{kServiceDevice, 0x20, Needs::service_mode, answer_echo},  // pseudo registers
    ServiceEntry{kServiceDevice, 0x41, Needs::service_mode, answer_echo},  // tone OV
    ServiceEntry{kServiceDevice, 0x4B, Needs::service_mode, answer_echo},  // vibra
    ServiceEntry{kServiceDevice, 0x52, Needs::service_mode, answer_echo},  // key click
    ServiceEntry{kServiceDevice, 0x62, Needs::service_mode, answer_echo},  // CPU speed
    ServiceEntry{kServiceDevice, 0x63, Needs::service_mode, answer_echo},  // PCI SAPI on
    ServiceEntry{kServiceDevice, 0x64, Needs::service_mode, answer_echo},  // PCI SAPI off
    ServiceEntry{kServicePower, 0x10, Needs::service_mode, answer_echo},   // PCI information
    // Modes, QMR, DSP and the Gbs allocator.
    ServiceEntry{kServiceDevice, 0x3F, Needs::firmware, answer_mobile_mode},
    ServiceEntry{kServicePower, 0x04, Needs::firmware, answer_switch_off},
    ServiceEntry{kServiceDevice, 0x15, Needs::firmware, answer_kill},
    ServiceEntry{kServiceDevice, 0x3D, Needs::service_mode, answer_qmr},  // QMR to normal
    ServiceEntry{kServiceDevice, 0x65, Needs::service_mode, answer_qmr},  // QMR to GSM
    ServiceEntry{kServiceDevice, 0x66, Needs::service_mode, answer_qmr},  // QMR to TDMA
    ServiceEntry{kServiceDevice, 0x67, Needs::service_mode, answer_qmr},  // switch QMR
    ServiceEntry{kServiceDevice, 0x68, Needs::service_mode, answer_qmr},  // restart QMR
    ServiceEntry{kServiceDevice, 0x13, Needs::service_mode, answer_dsp_boot},
    ServiceEntry{kServiceDevice, 0x30, Needs::service_mode, answer_dsp_command},
    ServiceEntry{kServiceDevice, 0x22, Needs::service_mode, answer_echo},  // prepare DSP boot
    ServiceEntry{kServiceDevice, 0x45, Needs::service_mode, answer_echo},  // activate timing
    ServiceEntry{kServiceDevice, 0x53, Needs::service_mode, answer_dsp_version},
    ServiceEntry{kServiceGbs, 0x01, Needs::service_mode, answer_gbs_alloc},
    ServiceEntry{kServiceGbs, 0x02, Needs::service_mode, answer_gbs_free},
    ServiceEntry{kServiceGbs, 0x28, Needs::service_mode, answer_gbs_redirect},
};

// Nothing is allowed unless the firmware runs, so a phone that is off or in its loader matches no
// entry. Needs::firmware then accepts any mode word, while the other entries need
// kServiceModeWord. After the QMR request 0x3D has set the normal mode word, for example, the mode
// query 0x3F still finds its handler but the ping no longer does.
bool mode_allows(const PhoneState& s, Needs needs) {
  if (s.power.power != Power::firmware) return false;
  return needs == Needs::firmware || s.power.mode_word == kServiceModeWord;
}

}  // namespace

// The entry lives in a static table, so the pointer stays valid for the whole run. A null pointer
// means either an unknown request or one the current mode forbids; the caller cannot tell which
// from the result.
const ServiceEntry* find_service(const PhoneState& s, const Request& r) {
  for (const ServiceEntry& e : kServices) {
    if (e.service != r.service) continue;
    // An entry with kAnyOpcode skips the opcode comparison. That is how EE opcodes without an
    // entry of their own, even unknown ones, reach answer_ee(), which refuses them with a status.
    if (e.opcode != kAnyOpcode && e.opcode != r.opcode()) continue;
    // The first match settles the result even when the mode forbids it: the search does not go on
    // to a later entry for the same request. A second entry for the same service and opcode with a
    // different need would therefore never be reached.
    return mode_allows(s, e.needs) ? &e : nullptr;
  }
  // Only requests that no entry names end up here, such as service 0x07 with opcode 0x03.
  return nullptr;
}

}  // namespace krx::phonesim
