// contrast-adjust [--batch] [--port N]... [--ports LIST] [--contrast C] [--ini FILE]
//                 [--log FILE] [--json] [--operator NAME] [--dut-id N=TEXT]...
//                 [--continuous [--runs N]] [--db TARGET]... [--user-config]
// and, for the station's own children only, --station-child.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "krx/krx.h"

namespace krx::app {

struct Options {
  bool batch = false;
  bool help = false;
  bool version = false;
  bool user_config = false;     // work in the user's configuration folder (the menu's start)
  std::vector<int> ports;       // 1..10 each, in the order named; one sets main-panel
                                // control 2, several make a station run (station.h)
  std::optional<int> contrast;  // 0..1000, sets main-panel control 7
  std::string ini_path;         // empty: default.ini in the working directory
  std::string log_path;         // empty: the configuration file's, if any
  bool json = false;            // records and counts as JSON Lines on stdout
  std::string operator_name;    // in every record
  std::map<int, std::string> dut_ids;  // port: the operator's id of its phone (batch)
  bool continuous = false;      // each port cycles: wait for the next phone, adjust it
  std::optional<int> runs;      // with continuous: each port ends after this many runs
  bool station_child = false;   // --station-child: one port of a station (station.h)
  std::vector<std::string> databases;  // --db: SQLite files, postgresql:// URLs
};

// The longest operator name and DUT id taken.
constexpr std::size_t kMaxIdText = 128;

constexpr int kExitBadArguments = 2;
// The run (every port) ended, but its record could not be written to the run log;
// the last line still says how the phone's run went.
constexpr int kExitNotRecorded = 3;
constexpr const char* kUsage =
    "Usage: contrast-adjust [OPTION]...\n"
    "Store and apply the display contrast of the phone on the configured serial port.\n"
    "Without --batch a window opens; its Start button runs the adjustment.\n"
    "\n"
    "  --batch         run one adjustment without a window; steps and popups go to\n"
    "                  stderr, the last line on stdout is \"result: success\" or\n"
    "                  \"result: failure\"\n"
    "  --port N        COM port 1 to 10 (instead of the configured one); with\n"
    "                  --batch it may be given again for more ports\n"
    "  --ports LIST    with --batch: several ports at once, e.g. 1,3-4; each is\n"
    "                  adjusted by a process of its own, progress lines start with\n"
    "                  the port (COM3: ...), a table of the ports ends the run and\n"
    "                  the last line is \"result: success\" only if every port\n"
    "                  succeeded, else \"result: failure (K of N ports)\"\n"
    "  --contrast C    contrast value 0 to 1000 (its low 8 bits reach the phone)\n"
    "  --ini FILE      configuration file (default: default.ini in the working\n"
    "                  directory)\n"
    "  --log FILE      append one line per run (per port) to FILE (default: key\n"
    "                  File of section Log of the configuration file; without\n"
    "                  either, no log); - is standard output\n"
    "  --json          write each run's record as one JSON object per line on\n"
    "                  stdout (JSON Lines), and the counts of the outcomes last,\n"
    "                  instead of the table and the result line\n"
    "  --operator NAME the operator's name, in every record\n"
    "  --dut-id N=TEXT with --batch: the id of the phone on port N (a label, a\n"
    "                  serial number), in its record\n"
    "  --continuous    with --batch: each port runs a shift; when a run ends it\n"
    "                  waits for the next phone on its fixture (one that answers,\n"
    "                  or bytes of one powering on) and adjusts it, until Ctrl-C or\n"
    "                  SIGTERM; the counts and the yield show as runs end\n"
    "  --runs N        with --continuous: each port ends after N runs\n"
    "  --db TARGET     also write each record to a database: an SQLite file, or\n"
    "                  postgresql://[USER@]HOST[:PORT]/DB (its password from\n"
    "                  PGPASSFILE, a service file or PGPASSWORD); may be given\n"
    "                  again (default: key Database of section Station)\n"
    "  --user-config   work in the user's configuration folder, $XDG_CONFIG_HOME/krx\n"
    "                  (~/.config/krx), where the first start puts a default.ini\n"
    "                  with no port chosen yet (the desktop's menu starts it so)\n"
    "  -h, --help      display this help and exit\n"
    "      --version   output version information and exit\n"
    "An option's value may also follow an equals sign: --port=3.\n"
    "\n"
    "COM n is the device named by the environment variable KRX_COM<n>, else by key\n"
    "COM<n> of section Devices, else /dev/ttyS<n-1>; \"sim:\" is the virtual phone.\n"
    "\n"
    "Exit status: 0 success (of every port), 1 a failed or interrupted run or no\n"
    "port configured, 2 bad arguments, 3 the run log could not be written (the last\n"
    "line still says how the run went).\n";
constexpr const char* kTryHelp = "Try 'contrast-adjust --help' for more information.\n";
// The first line of --version carries the version of the package (krx.h's), the
// second the one of the window title.
constexpr const char* kVersionFormat =
    "contrast-adjust (KRX) " KRX_VERSION_STRING "\n"
    "Contrast Adjust R7x V%2.2f: the one-button display contrast adjustment over the KRX\n"
    "service protocol.\n";

// False with *error set for an unknown option, a missing or bad value.
bool parse_command_line(int argc, char** argv, Options* out, std::string* error);

}  // namespace krx::app
