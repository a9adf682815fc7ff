// The commands of krx, one row each, in the manner of a command table: a row names the
// command, its module (the help groups the commands as krx.h groups the library's
// modules), what must be set up before its handler runs, and brings its arguments and
// its handler. Dispatch, help, the completion and the JSON "command" field all come
// from here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "backup_file.h"
#include "completion.h"
#include "krx/krx.h"
#include "report.h"

namespace krx::cli {

// What must be set up before a handler runs.
enum CommandFlags : unsigned {
  kNeedsPort = 1u,         // the port is open (at --baud, with --timeout and --trace)
  kNeedsServiceMode = 2u,  // ... and the phone answers in service mode
};

// The arguments of every command, bound by its row's `define` (one set per run).
struct Args {
  bool all = false;                      // ports --all
  unsigned count = 1;                    // ping --count (0: until stopped)
  unsigned interval_ms = 0;              // ping --interval
  bool quiet = false, verbose = false;   // ping -q, -v
  bool fast = false, tdma = false;       // boot
  bool dsp = false;
  unsigned wait_ms = 0;
  std::vector<unsigned> info, data;      // ident --info, --data selectors
  std::uint64_t address = 0;             // peek, poke
  unsigned length = 16;
  bool word = false;                     // peek --word
  std::vector<unsigned> bytes;           // BYTE...
  std::string hex;                       // --hex: the bytes as hex digits
  std::string from;                      // --from FILE: the bytes of a file
  std::vector<std::uint8_t> payload;     // the bytes of BYTE..., --hex or --from
  std::string output;                    // -o FILE
  std::string store;                     // ee: lite or full
  unsigned block = 0;
  unsigned offset = 0;
  unsigned size = 0;                     // ee create
  unsigned version = 0;
  unsigned instance = 0;                 // ee invalidate
  bool yes = false;                      // ee erase, create, delete
  std::vector<unsigned> values;          // display contrast, iq write, dsp command
  bool store_contrast = false;           // display contrast --store
  std::string layout = "generic";        // iq
  std::string image;                     // dsp load
  std::string trace_file;                // trace FILE
  std::string backup_file;               // backup, restore, diff FILE
  Backup backup;                         // restore, diff: FILE as read
  std::vector<std::string> only;         // restore --only
  bool dry_run = false, force = false;   // restore
  bool replace = false;                  // backup --replace
  unsigned service = 0, opcode = 0;      // frame
  bool no_answer = false;
  std::string mode;                      // switch
  Choices choices;                       // the fixed values of options, for the completion
};

// What a handler gets: its arguments, its report and, with kNeedsPort, the open port.
struct Session {
  const Args& args;
  const CLI::App& command;  // its parsed arguments, for count() of optional ones
  Report& report;
  const Io& io;
  PortHandle port = KRX_INVALID_HANDLE;
  int com = 1;         // the COM number, 1 to 10
  std::string device;  // the device it resolves to
  std::uint32_t baud = 0;
};

struct Command {
  const char* name;     // "ping"; "ee read" is "read" under the group "ee"
  const char* module;   // the help's heading: the library's module it reaches
  const char* summary;  // one line for the help
  // Adds the command's arguments and checks of how they combine (which fail the parse,
  // so that bad arguments never reach the phone); nullptr when it takes none.
  void (*define)(CLI::App& command, Args& args);
  // The exit status; nullptr for a group row, whose commands are the rows named after it.
  int (*run)(Session& session);
  unsigned flags;
};

std::span<const Command> commands();

// The handlers, by family (port_commands.cpp, phone_commands.cpp, ...).
void define_ports(CLI::App&, Args&);
int run_ports(Session&);
void define_ping(CLI::App&, Args&);
int run_ping(Session&);
int run_mode(Session&);
void define_boot(CLI::App&, Args&);
int run_boot(Session&);
void define_ident(CLI::App&, Args&);
int run_ident(Session&);
int run_off(Session&);
int run_kill(Session&);
void define_peek(CLI::App&, Args&);
int run_peek(Session&);
void define_poke(CLI::App&, Args&);
int run_poke(Session&);
void define_ee_info(CLI::App&, Args&);
int run_ee_info(Session&);
void define_ee_read(CLI::App&, Args&);
int run_ee_read(Session&);
void define_ee_write(CLI::App&, Args&);
int run_ee_write(Session&);
void define_ee_create(CLI::App&, Args&);
int run_ee_create(Session&);
void define_ee_delete(CLI::App&, Args&);
int run_ee_delete(Session&);
void define_ee_erase(CLI::App&, Args&);
int run_ee_erase(Session&);
int run_ee_gc(Session&);
void define_ee_invalidate(CLI::App&, Args&);
int run_ee_invalidate(Session&);
void define_display_contrast(CLI::App&, Args&);
int run_display_contrast(Session&);
int run_display_type(Session&);
void define_display_pattern(CLI::App&, Args&);
int run_display_pattern(Session&);
void define_iq_read(CLI::App&, Args&);
int run_iq_read(Session&);
void define_iq_write(CLI::App&, Args&);
int run_iq_write(Session&);
void define_dsp_load(CLI::App&, Args&);
int run_dsp_load(Session&);
int run_dsp_version(Session&);
void define_dsp_command(CLI::App&, Args&);
int run_dsp_command(Session&);
void define_backup(CLI::App&, Args&);
int run_backup(Session&);
void define_restore(CLI::App&, Args&);
int run_restore(Session&);
void define_diff(CLI::App&, Args&);
int run_diff(Session&);
void define_frame(CLI::App&, Args&);
int run_frame(Session&);
void define_on(CLI::App&, Args&);
int run_on(Session&);
void define_switch(CLI::App&, Args&);
int run_switch(Session&);
void define_trace(CLI::App&, Args&);
int run_trace(Session&);

// The phone's mode as WTestServiceMode tells it: no answer, or the mode word 0
// (service mode) or any other (normal).
enum class Mode { none, normal, service };
Mode phone_mode(PortHandle h);

// Milliseconds between two readings of the session's clock, e.g. "2.604 ms".
std::string elapsed_text(std::int64_t from_ns, std::int64_t to_ns);
double elapsed_ms(std::int64_t from_ns, std::int64_t to_ns);

// Arguments shared by several commands (arguments.cpp).
// BYTE... with --hex HEX and --from FILE: exactly one of the three gives the bytes
// (`required`), or none. take_payload() puts them into args.payload; it runs in the
// command's final check and throws CLI::ValidationError for a bad --hex or --from.
void add_bytes(CLI::App& command, Args& args, const char* what);
void take_payload(const CLI::App& command, Args& args, bool required);
// Takes one of `values` only (and the completion offers them).
CLI::Option* add_choices(CLI::Option* option, Args& args, std::vector<std::string> values);
// -o FILE: where the bytes read go instead of a dump.
void add_output(CLI::App& command, Args& args);
// Writes the bytes to args.output; false after reporting why not.
bool write_output(Session& s, std::span<const std::uint8_t> bytes, int* status);

}  // namespace krx::cli
