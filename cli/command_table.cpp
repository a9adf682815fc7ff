/*
 * Keeps the constant table that ties each command's name to its help line, argument setup, handler
 * and the conditions to meet before the handler runs. A row's argument function serves the parsing
 * of the command line, and its handler then gets the parsed values through the session. A row
 * without a handler is a group, and the rows whose names begin with its name and a space are its
 * commands. The time helpers at the end share no state with the table; the text form formats what
 * the numeric form computes.
 */
#include "command_table.h"

#include <array>
#include <cstdio>

namespace krx::cli {
namespace {

constexpr unsigned kPort = kNeedsPort;
// The phone can only answer over an open port, so this includes the port flag, and a test for
// kNeedsPort alone finds these rows too.
constexpr unsigned kService = kNeedsPort | kNeedsServiceMode;

// The array size is deduced from the rows, so a new row needs no count changed. A null argument
// function beside a handler marks a command without arguments, such as mode.
constexpr std::array kCommands{
    Command{"ports", "COM1 to COM10: the device of each and whether it opens now", define_ports,
            run_ports, 0},
    Command{"ping", "ping the phone: each ping's outcome and round-trip time", define_ping,
            run_ping, kPort},
    Command{"mode", "service mode or not, and the security mode", nullptr, run_mode, kPort},
    Command{"boot", "bring the phone into service mode through its bootstrap loader",
            define_boot, run_boot, kPort},
    Command{"ident", "hardware identification, information bytes, hardware data", define_ident,
            run_ident, kService},
    Command{"peek", "read phone memory: a hex dump", define_peek, run_peek, kService},
    Command{"poke", "write bytes into phone memory", define_poke, run_poke, kService},
    Command{"ee", "the EELITE and EEFULL stores", nullptr, nullptr, 0},
    Command{"ee info", "highest block id and space of a store", define_ee_info, run_ee_info,
            kService},
    Command{"ee read", "read a block, or part of it", define_ee_read, run_ee_read, kService},
    Command{"ee write", "write bytes into a block from an offset on", define_ee_write,
            run_ee_write, kService},
    Command{"ee create", "make a block of zero bytes (replacing one of that id)",
            define_ee_create, run_ee_create, kService},
    Command{"ee delete", "delete a block", define_ee_delete, run_ee_delete, kService},
    Command{"ee erase", "erase a whole store", define_ee_erase, run_ee_erase, kService},
    Command{"ee gc", "force a garbage collection of EEFULL", nullptr, run_ee_gc, kService},
    Command{"ee invalidate", "invalidate a user data instance", define_ee_invalidate,
            run_ee_invalidate, kService},
    Command{"display", "the display", nullptr, nullptr, 0},
    Command{"display contrast", "the stored contrast, or set it", define_display_contrast,
            run_display_contrast, kService},
    Command{"display type", "the display type", nullptr, run_display_type, kService},
    Command{"display pattern", "show a test pattern", define_display_pattern,
            run_display_pattern, kService},
    Command{"iq", "IQ offset and amplitude values (EELITE block 65)", nullptr, nullptr, 0},
    Command{"iq read", "read the values", define_iq_read, run_iq_read, kService},
    Command{"iq write", "write the values", define_iq_write, run_iq_write, kService},
    Command{"dsp", "the phone's DSP", nullptr, nullptr, 0},
    Command{"dsp load", "load an image the library carries and start the DSP on it",
            define_dsp_load, run_dsp_load, kService},
    Command{"dsp version", "the DSP firmware version", nullptr, run_dsp_version, kService},
    Command{"dsp command", "send a DSP command (code and parameters)", define_dsp_command,
            run_dsp_command, kService},
    Command{"off", "switch the phone off", nullptr, run_off, kPort},
    Command{"kill", "send the kill request (the phone does not answer it)", nullptr, run_kill,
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
