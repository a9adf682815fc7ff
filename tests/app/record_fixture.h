// A run record with every field set, for the suites of its forms (the run-log line,
// JSON): 2024-03-05 06:07:08.123 UTC, 1234 ms, COM3, a pass.
#pragma once

#include <cstdint>
#include <vector>

#include "app/run_record.h"

namespace krx::test {

inline app::RunRecord full_record() {
  app::RunRecord r;
  r.started = 1709618828123;
  r.ended = r.started + 1234;
  r.port = 3;
  r.device = "/dev/ttyUSB0";
  r.ident = 0x1E;
  r.contrast = 0x2C;
  r.success = true;
  r.outcome = app::Outcome::pass;
  r.run_id = "0f8e3a52-6c1d-4b7e-9a2f-31c5d7e9b604";
  r.station = "line 3 \"north\"";
  r.operator_name = "J. Doe";
  r.usb_serial = "A9XK3C1B";
  r.program = "contrast-adjust 1.1.0";
  r.library = "1.1.0";
  r.identity = {{3, std::vector<std::uint8_t>{0x01, 0x02, 0xA0}}, {5, std::nullopt}};
  r.dut_id = "SN 0042";
  r.contrast_written = 0x2C;
  r.contrast_read = 0x2C;
  return r;
}

}  // namespace krx::test
