// Telnet with the COM-PORT-OPTION: the byte codes, a bounded decoder, the encoders
// and a loop-free option negotiator, shared by the rfc2217:// client and the
// virtual phone's network server.
//
// Everything a decoder is fed comes from the network: a subnegotiation longer than
// kMaxSubnegotiation is dropped whole, never stored past its buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace krx::serial::telnet {

// ---- Telnet commands (the byte after IAC) -------------------------------------
constexpr std::uint8_t kSe = 240;    // end of subnegotiation
constexpr std::uint8_t kSb = 250;    // start of subnegotiation
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kIac = 255;   // interpret as command; doubled in data

// ---- Telnet options -------------------------------------------------------------
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;

// ---- COM-PORT-OPTION commands, client to server; the server answers with +100 ----
enum class ComPort : std::uint8_t {
  signature = 0,
  set_baudrate = 1,
  set_datasize = 2,
  set_parity = 3,
  set_stopsize = 4,
  set_control = 5,
  notify_linestate = 6,
  notify_modemstate = 7,
  flowcontrol_suspend = 8,
  flowcontrol_resume = 9,
  set_linestate_mask = 10,
  set_modemstate_mask = 11,
  purge_data = 12,
};
constexpr std::uint8_t kServerOffset = 100;
constexpr std::size_t kComPortCommands = 13;

// SET-PARITY values, indexed by the Parity code (none, odd, even, mark, space).
constexpr std::array<std::uint8_t, 5> kParityValues{1, 2, 3, 4, 5};
// SET-STOPSIZE values, indexed by the StopBits code (one, one and a half, two).
constexpr std::array<std::uint8_t, 3> kStopSizeValues{1, 3, 2};

// SET-CONTROL values used here.
constexpr std::uint8_t kControlRequestFlow = 0;
constexpr std::uint8_t kControlNoFlow = 1;
constexpr std::uint8_t kControlRequestBreak = 4;
constexpr std::uint8_t kControlBreakOn = 5;
constexpr std::uint8_t kControlBreakOff = 6;
constexpr std::uint8_t kControlRequestDtr = 7;
constexpr std::uint8_t kControlDtrOn = 8;
constexpr std::uint8_t kControlDtrOff = 9;
constexpr std::uint8_t kControlRequestRts = 10;
constexpr std::uint8_t kControlRtsOn = 11;
constexpr std::uint8_t kControlRtsOff = 12;
constexpr std::uint8_t kControlRequestInboundFlow = 13;
constexpr std::uint8_t kControlNoInboundFlow = 14;

// PURGE-DATA values: the server's receive buffer (data on its way to the client),
// its transmit buffer (data on its way to the line), or both.
constexpr std::uint8_t kPurgeReceive = 1;
constexpr std::uint8_t kPurgeTransmit = 2;
constexpr std::uint8_t kPurgeBoth = 3;

// Longest subnegotiation kept, option byte included (a signature text is the
// longest one of the COM-PORT-OPTION).
constexpr std::size_t kMaxSubnegotiation = 64;

// ---- Decoding -------------------------------------------------------------------

class Handler {
 public:
  virtual void on_data(std::uint8_t byte) = 0;
  // WILL, WONT, DO or DONT for `option`.
  virtual void on_option(std::uint8_t verb, std::uint8_t option) = 0;
  // The bytes between IAC SB and IAC SE, doubled IACs undone, option byte first.
  virtual void on_subnegotiation(std::span<const std::uint8_t> sub) = 0;

 protected:
  ~Handler() = default;
};

// Splits a Telnet byte stream into data, option verbs and subnegotiations. Other
// commands (NOP, GA, AYT, ...) are consumed. State carries over between calls.
class Decoder {
 public:
  void feed(std::span<const std::uint8_t> bytes, Handler& h);

 private:
  enum class State : std::uint8_t { data, iac, verb, sub, sub_iac };
  void sub_byte(std::uint8_t b);
  State state_ = State::data;
  std::uint8_t verb_ = 0;
  std::array<std::uint8_t, kMaxSubnegotiation> sub_{};
  std::size_t sub_len_ = 0;
  bool sub_overflow_ = false;
};

// ---- Encoding -------------------------------------------------------------------

// Appends `data` with every IAC doubled.
void append_data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data);
void append_option(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION command value... IAC SE, IACs in the value doubled.
void append_com_port(std::vector<std::uint8_t>& out, std::uint8_t command,
                     std::span<const std::uint8_t> value);

// Four bytes in network order, as SET-BAUDRATE carries its rate.
std::array<std::uint8_t, 4> be32(std::uint32_t v);
std::uint32_t from_be32(std::span<const std::uint8_t, 4> b);

// ---- Option negotiation -----------------------------------------------------------

// Which options this side enables for itself (WILL) and asks of the other (DO).
struct OptionPolicy {
  std::span<const std::uint8_t> local;   // options we accept to perform
  std::span<const std::uint8_t> remote;  // options we accept the peer to perform
};

// The state of each option on both sides, answered so that no two peers following
// these rules ever loop: a request is answered only when it changes the state. An
// option we do not accept is refused once per connection: a peer that asks for it
// again and again gets no further answer, so what we owe it stays bounded.
class Options {
 public:
  explicit Options(OptionPolicy policy) : policy_(policy) {}
  // Asks to enable `option` for ourselves (WILL) or for the peer (DO).
  void request_local(std::uint8_t option, std::vector<std::uint8_t>& out);
  void request_remote(std::uint8_t option, std::vector<std::uint8_t>& out);
  // Takes the peer's WILL/WONT/DO/DONT and appends the answer, if one is due.
  void receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
  bool local_on(std::uint8_t option) const { return local_[option] == State::on; }
  bool local_refused(std::uint8_t option) const { return local_[option] == State::refused; }
  bool remote_on(std::uint8_t option) const { return remote_[option] == State::on; }

 private:
  // refused: the peer refused our request; declined: we refused the peer's.
  enum class State : std::uint8_t { off, requested, on, refused, declined };
  static void receive_side(std::array<State, 256>& side, bool accepted, bool yes,
                           std::uint8_t yes_verb, std::uint8_t no_verb, std::uint8_t option,
                           std::vector<std::uint8_t>& out);
  OptionPolicy policy_;
  std::array<State, 256> local_{};
  std::array<State, 256> remote_{};
};

}  // namespace krx::serial::telnet
