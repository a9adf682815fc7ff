// Phone memory: peek and poke.
#include <cstdint>
#include <string>
#include <vector>

#include "command_table.h"
#include "numbers.h"

namespace krx::cli {
namespace {

constexpr std::uint64_t kAddressEnd = 0x1'0000'0000;  // the phone's 32-bit address space
constexpr unsigned kMaxPeek = 65536;

// Runs `range(start, end)` over [start, start + n), n >= 1, with the library's 32-bit
// [start, end) ranges: a range that reaches the top of the address space would end at
// 0 there ("nothing to do"), so its last byte goes alone through `top_byte()`.
template <typename Range, typename TopByte>
bool over_range(std::uint64_t start, std::size_t n, Range range, TopByte top_byte) {
  // The sum is taken in 64 bits, so it can be 0x100000000 without wrapping. Reading 16 bytes at
  // 0xFFFFFFF0 gives exactly that: range() moves the 15 bytes up to 0xFFFFFFFF and top_byte() the
  // sixteenth. The final callbacks of both commands keep the end from going higher.
  const std::uint64_t end = start + n;
  if (end < kAddressEnd) return range(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)) == 1;
  const std::uint32_t top = static_cast<std::uint32_t>(kAddressEnd - 1);
  // With n == 1 the start is the top address itself and nothing is left for range(). A failed
  // range() skips top_byte(), so a poke that breaks off does not touch the last byte.
  return (n == 1 || range(static_cast<std::uint32_t>(start), top) == 1) && top_byte() == 1;
}

}  // namespace

void define_peek(CLI::App& command, Args& args) {
  command.add_option("ADDR", args.address, "phone address")
      ->required()
      ->transform(number_from(0, kAddressEnd - 1));
  command.add_option("LEN", args.length, "bytes to read, 1 to 65536 (default 16)")
      ->transform(number_from(1, kMaxPeek));
  // The transforms check each value by itself; the sum can be checked once both are parsed. A
  // range that ends exactly at 0x100000000 passes, one byte more is a usage error.
  command.final_callback([&args] {
    if (args.address + args.length > kAddressEnd)
      throw CLI::ValidationError("LEN", "the range runs past the end of the address space (0xFFFFFFFF)");
  });
}

int run_peek(Session& s) {
  const std::uint32_t start = static_cast<std::uint32_t>(s.args.address);
  std::vector<std::uint8_t> bytes(s.args.length);
  // range() fills the buffer from the front, so the byte at 0xFFFFFFFF belongs in its last slot.
  const bool ok = over_range(
      start, bytes.size(),
      [&](std::uint32_t from, std::uint32_t to) { return WPeekMemory(s.port, from, to, bytes.data()); },
      [&] { return WPeekByte(s.port, static_cast<std::uint32_t>(kAddressEnd - 1), &bytes.back()); });
  if (!ok)
    return s.report.fail_line("could not read " + std::to_string(bytes.size()) + " bytes at " +
                              hex_value(start, 8));
  std::string dump = hex_dump(start, bytes);
  // Report::line() adds its own line end; keeping the dump's last one would print a blank line.
  if (!dump.empty()) dump.pop_back();
  s.report.line(dump);
  Json& d = s.report.data();
  d["address"] = start;
  d["length"] = bytes.size();
  d["data"] = packed_hex(bytes);
  return kExitOk;
}

void define_poke(CLI::App& command, Args& args) {
  command.add_option("ADDR", args.address, "phone address")
      ->required()
      ->transform(number_from(0, kAddressEnd - 1));
  command.add_option("BYTE", args.bytes, "the bytes to write, 0 to 255 each")
      ->required()
      ->transform(number_from(0, 255));
  command.final_callback([&args] {
    if (args.address + args.bytes.size() > kAddressEnd)
      throw CLI::ValidationError("BYTE", "the bytes run past the end of the address space (0xFFFFFFFF)");
  });
}

int run_poke(Session& s) {
  const std::uint32_t start = static_cast<std::uint32_t>(s.args.address);
  // Narrowing to a byte loses nothing, as the transform caps each value at 255. The option is
  // required, so there is at least one byte and back() is valid.
  std::vector<std::uint8_t> bytes(s.args.bytes.begin(), s.args.bytes.end());
  const bool ok = over_range(
      start, bytes.size(),
      [&](std::uint32_t from, std::uint32_t to) { return WPokeMemory(s.port, from, to, bytes.data()); },
      [&] { return WPokeByte(s.port, static_cast<std::uint32_t>(kAddressEnd - 1), bytes.back()); });
  if (!ok)
    return s.report.fail_line("could not write " + std::to_string(bytes.size()) + " bytes at " +
                              hex_value(start, 8) + " (the pieces before the failure stay written)");
  s.report.line("wrote " + std::to_string(bytes.size()) + " bytes at " + hex_value(start, 8));
  Json& d = s.report.data();
  d["address"] = start;
  d["length"] = bytes.size();
  return kExitOk;
}

}  // namespace krx::cli
