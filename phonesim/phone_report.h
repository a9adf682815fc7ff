// krx-phonesim's report: what the phone holds, written to a file the program's
// caller names (--report PATH), for tests and scripts that run a client in another
// process. The library's sim: device writes no file.
//
//   eefull 5007: 2C 2C        (or "eefull 5007: none")
//   display contrast: 0x2C    (or "display contrast: none")
//   power: off|loader|firmware
//   port closes: 1
//
// Block 5007 is the contrast record of a phone of type 0x1E (phone_types.cpp).
#pragma once

#include <string>

#include "phonesim/phone_state.h"

namespace krx::phonesim {

class PhoneReport {
 public:
  explicit PhoneReport(std::string path) : path_(std::move(path)) {}

  // The client's port closed: counts it and writes the report.
  void port_closed(const PhoneState& s);
  // Writes the report (the server ends): nothing when no path was given. The file is
  // replaced whole, so a reader sees the old report or the new one, never a part.
  void write(const PhoneState& s) const;

 private:
  std::string path_;
  int closes_ = 0;
};

}  // namespace krx::phonesim
