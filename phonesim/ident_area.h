// The phone's hardware identification, information bytes and hardware data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace krx::phonesim {

constexpr std::uint16_t kDefaultIdentification = 0x1E;

struct IdentArea {
  std::uint16_t identification = kDefaultIdentification;
  // Information byte per selector; a selector not listed answers 0 (unsupported).
  std::map<std::uint8_t, std::uint8_t> info;
  // Hardware data per selector; a selector not listed answers no data bytes.
  std::map<std::uint8_t, std::vector<std::uint8_t>> data;

  // Faults of the three answers:
  // data length forced to this (cut, or padded with 0), the echo byte included;
  std::optional<std::uint8_t> answer_length;
  // the echo (first data byte) replaced by this;
  std::optional<std::uint8_t> echo;
  // the selector echo (second data byte of the info and data answers) replaced by this.
  std::optional<std::uint8_t> selector_echo;
};

}  // namespace krx::phonesim
