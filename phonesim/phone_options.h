// Options of a virtual phone as text: "key=value,key=value".
//
//   power=off|loader|normal|service   power state (off: silent until DTR rises and
//                                     the loader runs; normal: firmware, mode word 2;
//                                     service: firmware, mode word 7)
//   baud=N                            speed the phone listens and answers at
//   parity=none|odd|even|mark|space   parity the phone listens and answers with
//   answer_delay_us=N                 time from a request's end to its answer
//   ident=N                           hardware identification (decimal or 0x hex);
//                                     the phone is new of that type (phone_types.h)
//   hw_info=SEL:N                     information byte N of selector SEL (each key
//                                     adds one selector)
//   hw_data=SEL:HEX                   hardware data of selector SEL, as hex digits
//                                     ("0102A0": 3 bytes, at most 29, what one
//                                     answer the library takes carries)
//   secure=on|off                     security mode: memory reads are refused
//   start_up_bytes=N                  bytes (0xFF) the firmware sends when it starts
//   eefull_block=ID:SIZE              EEFULL also holds block ID of SIZE zero bytes
//                                     (each key adds one block)
//   tx_fifo=N                         the PC's transmit FIFO: a write returns once at
//                                     most N characters wait to go out
//   next_phone_ms=N                   a phone switched off is replaced, N ms later,
//                                     by a new one as these options made it (the
//                                     operator puts the next phone on the bench)
//   serial_data=SEL                   each phone's own serial number, 1 for the
//                                     first, 2 for the next: the hardware data of
//                                     selector SEL, 4 bytes, most significant first
//   late_answers_ms=MIN:MAX           every answer goes out later than usual by a
//                                     time drawn from MIN to MAX ms (a phone busy
//                                     elsewhere; the answers stay in order)
//   record=full|N                     what the phone's record keeps: every entry, or
//                                     the latest N to 2N of each list (sim: phones
//                                     keep kSimRecordLimit unless told; the servers
//                                     keep their own bound whatever is given)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "phonesim/phone.h"

namespace krx::phonesim {

// The record a phone that a sim: open puts on the bench keeps by default, as the
// servers do: the latest 4096 to 8192 entries of each list.
constexpr std::size_t kSimRecordLimit = 4096;

struct PhoneOptions {
  std::optional<Power> power;
  std::optional<std::uint16_t> mode_word;
  std::optional<std::uint32_t> baud;
  std::optional<serial::Parity> parity;
  std::optional<Nanos> answer_delay;
  std::optional<std::uint16_t> identification;
  std::map<std::uint8_t, std::uint8_t> hw_info;
  std::map<std::uint8_t, std::vector<std::uint8_t>> hw_data;
  std::optional<bool> secure;
  std::optional<std::uint32_t> start_up_bytes;
  std::optional<std::uint32_t> tx_fifo;
  std::optional<Nanos> next_phone_pause;
  std::optional<std::uint8_t> serial_selector;
  std::map<std::uint16_t, std::uint16_t> eefull_blocks;  // id: size
  std::optional<std::pair<Nanos, Nanos>> late_answers;   // the least and most lateness
  std::optional<std::size_t> record_limit;               // 0: the full record
  // write-data requests answered, then the number lost (EeFaults)
  std::optional<std::pair<int, int>> write_data_lost;
};

// Nothing on an unknown key or a bad value; then *why (if given) says which, for
// the operator. An empty text is no options.
std::optional<PhoneOptions> parse_phone_options(std::string_view text, std::string* why = nullptr);
void apply_phone_options(Phone& phone, const PhoneOptions& options);

}  // namespace krx::phonesim
