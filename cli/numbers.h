// Numbers as the user types them (decimal or 0x hex) and bytes as the tool shows them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace krx::cli {

// Decimal ("4096", "010" is ten) or hex after 0x or 0X ("0x1000"); nothing else: no
// sign, no blank, no suffix. False also for a value above `max`.
bool parse_number(std::string_view text, std::uint64_t max, std::uint64_t* value);

// An argument transform for CLI11: the value must be a number from `min` to `max`; it
// is handed on in decimal, so that CLI11's own conversion (which would read "010" as
// octal) never sees anything else.
CLI::Validator number_from(std::uint64_t min, std::uint64_t max);

// Bytes as one string of hex digits, two a byte, with or without blanks or colons
// between them and an optional 0x in front: "48656c6c6f", "48 65 6C", "48:65:6c".
// False, with *why, for anything else (an odd number of digits, another character).
bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t>* bytes, std::string* why);

// "2C 2C"
std::string spaced_hex(std::span<const std::uint8_t> bytes);
// "2c2c", for JSON
std::string packed_hex(std::span<const std::uint8_t> bytes);
// "0x002C" with `digits` hex digits
std::string hex_value(std::uint64_t value, int digits);

// A hex dump of 16 bytes a line: the address of the line's first byte, the bytes in two
// groups of eight, and their ASCII between bars ('.' for what does not print):
//   00001000  48 65 6C 6C 6F 00 00 00  00 00 00 00 00 00 00 00  |Hello...........|
// The last line is padded so that its ASCII column stands under the others. Each line
// ends with '\n'.
std::string hex_dump(std::uint64_t first_address, std::span<const std::uint8_t> bytes);

}  // namespace krx::cli
