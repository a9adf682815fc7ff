#include "numbers.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace krx::cli {

bool parse_number(std::string_view text, std::uint64_t max, std::uint64_t* value) {
  int base = 10;
  // A bare "0x" is too short for this branch; it is read as decimal, stops at the 'x' and is
  // refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // The empty test comes first because front() needs a character. The sign test follows the
  // prefix, so "0x-5" is refused too.
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // Text left over, as in "12k", and overflow of 64 bits both fail here, and `*value` is then left
  // untouched.
  if (ec != std::errc{} || end != text.data() + text.size() || v > max) return false;
  *value = v;
  return true;
}

CLI::Validator number_from(std::uint64_t min, std::uint64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max) +
                            " (decimal, or hex after 0x)";
  // The lambda holds copies of the bounds and the text, since it runs after this function has
  // returned. To CLI11 an empty result means the value is accepted.
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        std::uint64_t v = 0;
        if (!parse_number(text, max, &v) || v < min) return "'" + text + "' is not a number from " + range;
        text = std::to_string(v);
        return {};
      },
      "NUMBER", "number");
}

bool parse_hex_bytes(std::string_view text, std::vector<std::uint8_t>* bytes, std::string* why) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  std::string digits;
  for (const char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      *why = std::string("'") + c + "' is no hex digit";
      return false;
    }
    digits += c;
  }
  if (digits.empty()) return *why = "no hex digits", false;
  if (digits.size() % 2 != 0) return *why = "an odd number of hex digits (two make a byte)", false;
  bytes->clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    unsigned v = 0;
    std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
    bytes->push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

std::string hex_value(std::uint64_t value, int digits) {
  std::array<char, 24> text{};
  // `digits` is a minimum: 0x2C with 4 gives "0x002C", while 0x12345 with 4 keeps its five digits.
  std::snprintf(text.data(), text.size(), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text.data();
}

namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

void append_byte(std::string& out, std::uint8_t b, const char* digits) {
  out += digits[b >> 4];
  out += digits[b & 0x0F];
}

}  // namespace

std::string spaced_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    append_byte(out, bytes[i], kUpper);
  }
  return out;
}

std::string packed_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) append_byte(out, b, kLower);
  return out;
}

std::string hex_dump(std::uint64_t first_address, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPerLine = 16;
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += kPerLine) {
    const auto row = bytes.subspan(at, std::min(kPerLine, bytes.size() - at));
    std::array<char, 24> address{};
    std::snprintf(address.data(), address.size(), "%08llX ",
                  static_cast<unsigned long long>(first_address + at));
    out += address.data();
    std::string ascii;
    for (std::size_t i = 0; i < kPerLine; ++i) {
      out += i == kPerLine / 2 ? "  " : " ";
      // A short last row gets blanks for its missing bytes: with 20 bytes in all, the second row
      // has 4 values and 12 blank places.
      if (i >= row.size()) {
        out += "  ";
        continue;
      }
      append_byte(out, row[i], kUpper);
      ascii += row[i] >= 0x20 && row[i] < 0x7F ? static_cast<char>(row[i]) : '.';
    }
    out += "  |" + ascii + "|\n";
  }
  return out;
}

}  // namespace krx::cli
