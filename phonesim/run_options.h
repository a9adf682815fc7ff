// sim: options for whole adjustment runs against a phone the caller cannot reach
// in process (a contrast-adjust process, krx-phonesim --pty):
//
//   eefull_block=ID:SIZE   the EEFULL store holds block ID of SIZE zero bytes
//   report=PATH            when a sim: port of the phone closes, PATH is rewritten with
//                          what the phone holds: EEFULL block 5007, the display
//                          contrast, the power state and how often its port closed
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krx::phonesim {

class Phone;
struct PhoneOptions;
struct PhoneState;

struct EefullBlockOption {
  std::uint16_t id;
  std::uint16_t size;
};

// Where the phone reports its state when its port closes; empty: nowhere.
struct ReportArea {
  std::string path;
  int closes = 0;  // sim: ports of the phone closed so far
};

bool set_eefull_block_option(std::string_view value, PhoneOptions& o);
bool set_report_option(std::string_view value, PhoneOptions& o);
void apply_run_options(Phone& phone, const PhoneOptions& o);

// Called when a sim: port of the phone closes: counts the close and rewrites the
// phone's report path, if it has one:
//   eefull 5007: 2C 2C        (or "eefull 5007: none")
//   display contrast: 0x2C    (or "display contrast: none")
//   power: off|loader|firmware
//   port closes: 1
void write_report(PhoneState& s);

}  // namespace krx::phonesim
