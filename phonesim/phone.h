// The virtual phone: a deterministic, event-driven model of a phone on a serial line.
//
// The model is fed the bytes the PC sends, each with its send time and the line
// settings it was sent with, and changes of DTR and RTS; it answers with bytes and
// their arrival times at the PC. It never reads a clock of its own: the drivers
// (the in-process sim: device, the pty and network servers) bring the time.
//
// A byte fed to the model is acted on at once; everything it causes carries the
// times at which it happens on the line (arrival of the byte, answer delay, wire time).
//
// The model has its own frame codec and shares no code with the library's protocol
// layers, so that one misreading of the protocol cannot hide on both sides.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/device.h"

namespace krx::phonesim {

using clock::Nanos;
using serial::LineSettings;

struct TimedByte {
  Nanos at;  // time the byte's last bit was complete at the receiver
  std::uint8_t value;
  // The receiver's settings differed from the sender's: the value is garbled.
  bool line_error = false;
  friend bool operator==(const TimedByte&, const TimedByte&) = default;
};

// A Frame as the phone saw it or sent it.
struct SimFrame {
  std::uint8_t service = 0;
  std::vector<std::uint8_t> data;
  Nanos at = 0;  // time the last byte was complete
  friend bool operator==(const SimFrame&, const SimFrame&) = default;
};

enum class Power : std::uint8_t { off, loader, firmware };

// The mode word of firmware started in service mode.
constexpr std::uint16_t kServiceModeWord = 7;
// The mode word of firmware switched on normally.
constexpr std::uint16_t kNormalModeWord = 2;

// One scripted reaction: sent instead of the phone's own answer to the next
// complete request Frame. The first chunk starts `delay` after the end of the
// request; each further chunk starts `gap` after the end of the previous one.
struct ScriptedReply {
  std::vector<std::vector<std::uint8_t>> chunks;
  Nanos delay = 0;
  Nanos gap = 0;
};

// Wire time of one character: start bit, data bits, parity bit, stop bits.
// Rounded down to whole nanoseconds; the lines themselves keep no rounding error.
Nanos byte_time(const LineSettings& s);

// How a receiver set to `read` decodes a character sent with `sent`.
std::uint8_t garble(std::uint8_t value, const LineSettings& sent, const LineSettings& read);

// The line settings the phone listens and answers with until told otherwise.
constexpr LineSettings kDefaultListen{57600, 8, serial::Parity::none, serial::StopBits::one};
constexpr Nanos kDefaultAnswerDelay = clock::millis(1);

struct PhoneState;  // phonesim/phone_state.h: what the phone holds, area by area

class Phone {
 public:
  Phone();
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // --- What the PC does to the line ---
  // Returns when the PC's write call is done: at once, or, with a transmit FIFO set
  // (BootArea::pc_tx_fifo), when no more than the FIFO's characters wait to go out.
  Nanos feed(const std::uint8_t* bytes, std::size_t n, Nanos send_time, const LineSettings& pc);
  // How many of `n` bytes a write handed over at `send_time` has put on the line by
  // `deadline`: those the transmit FIFO takes, then one more each time a character
  // leaves. All of them without a FIFO (the write returns at once).
  std::size_t fed_by(Nanos send_time, Nanos deadline, std::size_t n, const LineSettings& pc) const;
  void set_dtr(bool on, Nanos t);
  void set_rts(bool on, Nanos t);
  // The PC's receive side: bytes that reached the PC by time `until`, in order,
  // as a UART set to `pc` reads them (other settings than the phone's garble them).
  std::vector<TimedByte> take_output(Nanos until, const LineSettings& pc);
  // Arrival time of the next byte still on its way, or -1.
  Nanos next_output_time() const;
  // When the last character on each direction of the line has ended (it may lie in
  // the future): what the PC has sent, what the phone has sent. A driver that holds
  // the PC back as a line does reads no more than these leave room for.
  Nanos input_free_at() const;
  Nanos output_free_at() const;

  // --- Settings of the phone ---
  void reset();  // back to a new phone: defaults, empty lines, empty record
  void set_power(Power p);
  void set_mode_word(std::uint16_t w);  // kServiceModeWord = service mode
  void set_listen(const LineSettings& s);
  const LineSettings& listen() const;
  void set_answer_delay(Nanos d);
  void set_silent(bool on);
  void script(ScriptedReply r);
  // Bytes the phone sends unasked, starting at `t`, one after the other.
  void inject(std::vector<std::uint8_t> bytes, Nanos t);
  void set_unplugged(bool on);
  // The cable is pulled now when state().line.unplug_at has come (the drivers call it
  // with their time; a write and a read of the PC's do).
  void pull_cable_if_due(Nanos now);
  // Bounds the record for a phone that serves for long: each list of received_bytes,
  // received_frames, sent_frames, sent_bytes and of the areas' records keeps at
  // least its last `entries` (at most twice as many). 0, the default: the full record.
  void set_record_limit(std::size_t entries);
  // The next phone on the bench: from now on, a phone switched off by a request
  // (switch-off, kill) is taken away, and `pause` after that a new one is put in its
  // place, in the state this one has now, with an empty record. Until then the line
  // is silent. The PC's modem lines and what is on the wire stay as they are.
  void set_next_phone(Nanos pause);
  // Phones put on the bench in place of a switched-off one so far.
  int next_phones() const;
  // Every phone on the bench from now on has its own serial number in the hardware
  // data of `selector`: 1 + next_phones(), 4 bytes, most significant first.
  void set_serial_selector(std::uint8_t selector);

  // --- What tests read back ---
  Power power() const;
  std::uint16_t mode_word() const;
  bool dtr() const;
  bool rts() const;
  bool unplugged() const;
  const std::vector<TimedByte>& received_bytes() const;  // as the phone decoded them
  const std::vector<SimFrame>& received_frames() const;
  const std::vector<SimFrame>& sent_frames() const;     // Frames of the phone's own answers
  const std::vector<TimedByte>& sent_bytes() const;     // every byte put on the line, at arrival
  // The whole state, for services and for tests of what a service changed.
  PhoneState& state();
  const PhoneState& state() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The phones on the bench, by name: "sim:" alone is the phone named "default".
// Phones outlive the devices that open them, as a phone stays on the bench
// while the PC opens and closes its port. A device opened before reset_bench()
// keeps the phone it had, which is then no longer on the bench.
Phone& bench(const std::string& name = "default");
bool on_bench(const std::string& name);
void reset_bench();

}  // namespace krx::phonesim
