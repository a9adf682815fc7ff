/*
 * Turns a Telnet byte stream into handler calls, builds outgoing Telnet sequences, and tracks
 * which options are on for each side. The decoder and the option table share no state: a handler
 * has to pass the verbs it gets on to the option table itself. Encoders and negotiation only
 * append to the caller's vector, so sending it is the caller's job. Data, option and
 * subnegotiation events reach the handler synchronously, in stream order.
 */
#include "platform/serial/telnet.h"

#include <algorithm>

namespace krx::serial::telnet {

// ---- Decoding -------------------------------------------------------------------

void Decoder::sub_byte(std::uint8_t b) {
  // With 64 bytes stored, the 65th only sets the flag, which makes feed drop the whole
  // subnegotiation instead of delivering a cut one.
  if (sub_len_ < sub_.size())
    sub_[sub_len_++] = b;
  else
    sub_overflow_ = true;
}

// A sequence may be split anywhere: 255 ending one call and 255 starting the next yield a single
// data byte 255. The span given to on_subnegotiation views sub_, which the next subnegotiation
// overwrites.
void Decoder::feed(std::span<const std::uint8_t> bytes, Handler& h) {
  for (const std::uint8_t b : bytes) {
    switch (state_) {
      case State::data:
        if (b == kIac)
          state_ = State::iac;
        else
          h.on_data(b);
        break;
      case State::iac:
        if (b == kIac) {
          h.on_data(b);
          // The four verbs are contiguous, 251 to 254, so a range check covers them; the option
          // byte follows.
          state_ = State::data;
        } else if (b >= kWill && b <= kDont) {
          verb_ = b;
          state_ = State::verb;
        } else if (b == kSb) {
          sub_len_ = 0;
          // Without this reset, one oversized subnegotiation would suppress all later ones.
          sub_overflow_ = false;
          state_ = State::sub;
        } else {
          state_ = State::data;  // NOP, GA, DM, AYT, a stray SE, ...: nothing to do
        }
        break;
      case State::verb:
        h.on_option(verb_, b);
        state_ = State::data;
        break;
      case State::sub:
        if (b == kIac)
          state_ = State::sub_iac;
        else
          sub_byte(b);
        break;
      case State::sub_iac:
        if (b == kIac) {
          // A doubled IAC counts as one byte towards the limit.
          sub_byte(b);
          state_ = State::sub;
        } else {
          // IAC SE ends it; any other command also ends a malformed one, unused.
          if (b == kSe && !sub_overflow_ && sub_len_ > 0)
            h.on_subnegotiation(std::span<const std::uint8_t>(sub_.data(), sub_len_));
          state_ = State::data;
        }
        break;
    }
  }
}

// ---- Encoding -------------------------------------------------------------------

void append_data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
  for (const std::uint8_t b : data) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
}

void append_option(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
  out.insert(out.end(), {kIac, verb, option});
}

void append_com_port(std::vector<std::uint8_t>& out, std::uint8_t command,
                     std::span<const std::uint8_t> value) {
  // Only the value is doubled, as the framing IACs must stay single: a value of 255 goes out as
  // 255 250 44 command 255 255 255 240.
  out.insert(out.end(), {kIac, kSb, kComPort, command});
  append_data(out, value);
  out.insert(out.end(), {kIac, kSe});
}

std::array<std::uint8_t, 4> be32(std::uint32_t v) {
  // 115200 is 0x0001C200 and becomes 00 01 C2 00.
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::uint32_t from_be32(std::span<const std::uint8_t, 4> b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
         std::uint32_t{b[3]};
}

// ---- Option negotiation -----------------------------------------------------------

namespace {
bool listed(std::span<const std::uint8_t> options, std::uint8_t option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}
}  // namespace

void Options::request_local(std::uint8_t option, std::vector<std::uint8_t>& out) {
  // A refused or declined option may be requested again; a pending one is not sent twice.
  if (local_[option] == State::on || local_[option] == State::requested) return;
  local_[option] = State::requested;
  append_option(out, kWill, option);
}

void Options::request_remote(std::uint8_t option, std::vector<std::uint8_t>& out) {
  if (remote_[option] == State::on || remote_[option] == State::requested) return;
  remote_[option] = State::requested;
  append_option(out, kDo, option);
}

// A "yes" switches an option on (answered unless it was our own request); a "no"
// switches it off (answered unless it refused our request). Anything that does not
// change the state gets no answer; a "yes" for an option we do not accept is refused
// the first time only.
void Options::receive_side(std::array<State, 256>& side, bool accepted, bool yes,
                           std::uint8_t yes_verb, std::uint8_t no_verb, std::uint8_t option,
                           std::vector<std::uint8_t>& out) {
  State& s = side[option];
  if (yes) {
    if (s == State::on) return;
    // The peer's yes answers our request, so replying to it could start a loop.
    if (s == State::requested) {
      s = State::on;
    } else if (accepted) {
      s = State::on;
      append_option(out, yes_verb, option);
    } else if (s != State::declined) {
      s = State::declined;
      append_option(out, no_verb, option);
    }
    return;
  }
  if (s == State::on) {
    s = State::off;
    append_option(out, no_verb, option);
  } else if (s == State::requested) {
    // The refusal needs no reply, and leaving requested lets a later request go out.
    s = State::refused;
  }
}

void Options::receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
  // DO and DONT concern our own side and are answered with WILL or WONT; WILL and WONT concern the
  // peer's.
  if (verb == kDo || verb == kDont)
    receive_side(local_, listed(policy_.local, option), verb == kDo, kWill, kWont, option, out);
  else
    receive_side(remote_, listed(policy_.remote, option), verb == kWill, kDo, kDont, option,
                 out);
}

}  // namespace krx::serial::telnet
