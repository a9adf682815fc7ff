// What the virtual phone holds, one struct per area.
//
// A new area (memory, display, EE stores, the bootstrap loader) is a struct of its
// own in its own header, and one member line in PhoneState. Services read and
// change the state through this struct; tests read it back with Phone::state().
#pragma once

#include <cstdint>
#include <deque>

#include "phonesim/answer_faults.h"
#include "phonesim/display_area.h"
#include "phonesim/ee_store.h"
#include "phonesim/boot_area.h"
#include "phonesim/dsp_area.h"
#include "phonesim/ident_area.h"
#include "phonesim/line_faults.h"
#include "phonesim/memory_image.h"
#include "phonesim/phone.h"
#include "phonesim/unanswered_area.h"

namespace krx::phonesim {

struct PowerArea {
  Power power = Power::firmware;
  std::uint16_t mode_word = kServiceModeWord;
};

// The PC's modem-control outputs as the phone sees them.
struct ModemArea {
  bool dtr = false;
  bool rts = false;
  Nanos dtr_changed = 0;
  Nanos rts_changed = 0;
};

// How the phone's serial port is set and how fast its firmware answers.
struct PortArea {
  LineSettings listen = kDefaultListen;
  Nanos answer_delay = kDefaultAnswerDelay;
};

// Faults set by a test.
struct FaultArea {
  bool silent = false;
  bool unplugged = false;
  std::deque<ScriptedReply> scripts;
};

struct PhoneState {
  PowerArea power;
  ModemArea modem;
  PortArea port;
  FaultArea faults;
  LineFaults line;
  MemoryArea memory;
  IdentArea ident;
  BootArea boot;
  DspArea dsp;
  EeArea ee;
  DisplayArea display;
  UnansweredArea unanswered;  // requests ignored by service and opcode
  AnswerFaults answer_faults;  // answers late, doubled, out of order, whatever their service
};

}  // namespace krx::phonesim
