// Fixture for service-mode tests: a switched-off phone whose loader runs when DTR
// rises, a PC transmitter with the 16-character FIFO of a COM port, and COM1 open at
// 57600 Bd.
#pragma once

#include <cstdint>
#include <vector>

#include "krx/krx.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "phonesim/phone_state.h"
#include "platform/serial/device_table.h"
#include "tests/support/sim_fixture.h"

namespace krx::test {

using Bytes = std::vector<std::uint8_t>;
using phonesim::LineSettings;

constexpr LineSettings kLoaderLine = phonesim::kLoaderLine;
constexpr LineSettings line(std::uint32_t baud, serial::Parity p = serial::Parity::none) {
  return {baud, 8, p, serial::StopBits::one};
}
constexpr std::size_t kComFifo = 16;

class BootTest : public SimTest {
 public:
  using SimTest::phone;

  void SetUp() override {
    SimTest::SetUp();
    phone().set_power(phonesim::Power::off);
    boot().pc_tx_fifo = kComFifo;
    h_ = WComOpen(0, open_baud());
    ASSERT_NE(h_, KRX_INVALID_HANDLE);
    link_reset();
  }
  virtual std::uint32_t open_baud() const { return 57600; }
  // A new phone and port for the next case of a table.
  void fresh() {
    TearDown();
    SetUp();
  }

  // Forget what the open did: the stopwatch, the last error, the record of the line.
  void link_reset() {
    restart_stopwatch();
    WComSetTimeOut(h_, 250);
    boot().pc_lines.clear();
  }

  phonesim::BootArea& boot() { return phone().state().boot; }
  phonesim::DspArea& dsp() { return phone().state().dsp; }

  std::size_t answers(std::uint8_t service, std::uint8_t opcode) {
    std::size_t n = 0;
    for (const auto& f : phone().sent_frames())
      n += f.service == service && !f.data.empty() && f.data[0] == opcode;
    return n;
  }
  // What the device runs at now.
  LineSettings device_line() {
    LineSettings ls;
    serial::get_line(link_device(), &ls);
    return ls;
  }
  std::uint32_t link_device() const { return link::device_of(h_); }

  PortHandle h_ = 0;
};

}  // namespace krx::test
