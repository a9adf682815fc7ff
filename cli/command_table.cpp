#include "command_table.h"

#include <array>
#include <cstdio>

namespace krx::cli {
namespace {

constexpr unsigned kPort = kNeedsPort;
// The phone can only answer over an open port, so this includes the port flag, and a test for
// kNeedsPort alone finds these rows too.
constexpr unsigned kService = kNeedsPort | kNeedsServiceMode;

// The help's headings, one per module of krx.h, in its order.
constexpr const char* kPorts = "Ports and the line";
constexpr const char* kRequests = "Requests, memory and identification";
constexpr const char* kServiceMode = "Service mode, bootstrap loader and DSP";
constexpr const char* kStores = "EEPROM stores, display and IQ records";

constexpr std::array kCommands{
    Command{"ports", kPorts, "COM1 to COM10: the device of each and whether it opens now", define_ports,
            run_ports, 0},
    Command{"trace", kPorts, "read a trace file: each transfer named and checked, with its timing",
            define_trace, run_trace, 0},
    Command{"ping", kRequests, "ping the phone: each ping's outcome and round-trip time", define_ping,
            run_ping, kPort},
    Command{"mode", kServiceMode, "service mode or not, and the security mode", nullptr, run_mode, kPort},
    Command{"boot", kServiceMode, "bring the phone into service mode through its bootstrap loader",
            define_boot, run_boot, kPort},
    Command{"frame", kRequests, "send a raw request Frame (service, opcode, bytes) and show its answer",
            define_frame, run_frame, kPort},
    Command{"ident", kRequests, "hardware identification, information bytes, hardware data", define_ident,
            run_ident, kService},
    Command{"peek", kRequests, "read phone memory: a hex dump", define_peek, run_peek, kService},
    Command{"poke", kRequests, "write bytes into phone memory", define_poke, run_poke, kService},
    Command{"ee", kStores, "the EELITE and EEFULL stores", nullptr, nullptr, 0},
    Command{"ee info", kStores, "highest block id and space of a store", define_ee_info, run_ee_info,
            kService},
    Command{"ee read", kStores, "read a block, or part of it", define_ee_read, run_ee_read, kService},
    Command{"ee write", kStores, "write bytes into a block from an offset on", define_ee_write,
            run_ee_write, kService},
    Command{"ee create", kStores, "make a block of zero bytes (replacing one of that id)",
            define_ee_create, run_ee_create, kService},
    Command{"ee delete", kStores, "delete a block", define_ee_delete, run_ee_delete, kService},
    Command{"ee erase", kStores, "erase a whole store", define_ee_erase, run_ee_erase, kService},
    Command{"ee gc", kStores, "force a garbage collection of EEFULL", nullptr, run_ee_gc, kService},
    Command{"ee invalidate", kStores, "invalidate a user data instance", define_ee_invalidate,
            run_ee_invalidate, kService},
    Command{"backup", kStores, "every block of EELITE and EEFULL into FILE", define_backup, run_backup,
            kService},
    Command{"restore", kStores, "write the blocks of a backup back, each read back and compared",
            define_restore, run_restore, kService},
    Command{"diff", kStores, "the blocks that differ between a backup and the phone", define_diff, run_diff,
            kService},
    Command{"display", kStores, "the display", nullptr, nullptr, 0},
    Command{"display contrast", kStores, "the stored contrast, or set it", define_display_contrast,
            run_display_contrast, kService},
    Command{"display type", kStores, "the display type", nullptr, run_display_type, kService},
    Command{"display pattern", kStores, "show a test pattern", define_display_pattern,
            run_display_pattern, kService},
    Command{"iq", kStores, "IQ offset and amplitude values (EELITE block 65)", nullptr, nullptr, 0},
    Command{"iq read", kStores, "read the values", define_iq_read, run_iq_read, kService},
    Command{"iq write", kStores, "write the values", define_iq_write, run_iq_write, kService},
    Command{"dsp", kServiceMode, "the phone's DSP", nullptr, nullptr, 0},
    Command{"dsp load", kServiceMode, "load an image the library carries and start the DSP on it",
            define_dsp_load, run_dsp_load, kService},
    Command{"dsp version", kServiceMode, "the DSP firmware version", nullptr, run_dsp_version, kService},
    Command{"dsp command", kServiceMode, "send a DSP command (code and parameters)", define_dsp_command,
            run_dsp_command, kService},
    Command{"on", kServiceMode, "switch a phone that is off on through its bootstrap loader", define_on, run_on,
            kPort},
    Command{"switch", kServiceMode, "leave service mode: normal, GSM or TDMA mode; or switch QMR",
            define_switch, run_switch, kService},
    Command{"off", kServiceMode, "switch the phone off", nullptr, run_off, kPort},
    Command{"kill", kServiceMode, "send the kill request (the phone does not answer it)", nullptr, run_kill,
            kPort},
};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const Command> commands() { return kCommands; }

}  // namespace krx::cli

namespace krx::cli {

double elapsed_ms(std::int64_t from_ns, std::int64_t to_ns) {
  // Adding 500 before the division rounds to the nearest microsecond when to_ns is not before
  // from_ns: 2603700 ns gives 2604200 / 1000 = 2604, that is 2.604 ms.
  const std::int64_t micros = (to_ns - from_ns + 500) / 1000;  // to the microsecond
  return static_cast<double>(micros) / 1000.0;
}

std::string elapsed_text(std::int64_t from_ns, std::int64_t to_ns) {
  // Even the largest 64-bit difference needs only 13 digits before the point, so the text fits.
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.3f ms", elapsed_ms(from_ns, to_ns));
  return text.data();
}

}  // namespace krx::cli
