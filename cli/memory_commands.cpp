// Phone memory: peek and poke, by byte, by word or by range.
#include <cstdint>
#include <string>
#include <vector>

#include "command_table.h"
#include "numbers.h"
#include "stop_signal.h"

namespace krx::cli {
namespace {

constexpr std::uint64_t kAddressEnd = 0x1'0000'0000;  // the phone's 32-bit address space
constexpr std::uint32_t kTop = 0xFFFF'FFFF;
constexpr unsigned kMaxPeek = 65536;
constexpr std::size_t kReadPiece = 31;   // what one read request carries
constexpr std::size_t kWritePiece = 25;  // what one write request carries

// The library's ranges are [start, end) in 32 bits: a piece that reaches the top of
// the address space would end at 0 there ("nothing to do"), so its last byte goes
// alone through the byte request.
bool read_piece(PortHandle h, std::uint32_t from, std::size_t n, std::uint8_t* out) {
  if (from + std::uint64_t{n} < kAddressEnd)
    return WPeekMemory(h, from, static_cast<std::uint32_t>(from + n), out) == 1;
  return (n == 1 || WPeekMemory(h, from, kTop, out) == 1) && WPeekByte(h, kTop, out + n - 1) == 1;
}

bool write_piece(PortHandle h, std::uint32_t from, std::size_t n, const std::uint8_t* in) {
  if (n == 1) return WPokeByte(h, from, in[0]) == 1;
  if (from + std::uint64_t{n} < kAddressEnd)
    return WPokeMemory(h, from, static_cast<std::uint32_t>(from + n), in) == 1;
  return WPokeMemory(h, from, kTop, in) == 1 && WPokeByte(h, kTop, in[n - 1]) == 1;
}

// Runs `piece(from, n, offset)` over [start, start + total) in pieces of `step` bytes,
// each done before the next; returns the bytes done before the first that failed.
template <typename Piece>
std::size_t in_pieces(Session& s, const char* what, std::uint32_t start, std::size_t total,
                      std::size_t step, Piece piece) {
  std::size_t done = 0;
  while (done < total) {
    const std::size_t n = std::min(step, total - done);
    if (!piece(static_cast<std::uint32_t>(start + done), n, done)) break;
    done += n;
    if (total > step) s.report.progress(what, done, total);
  }
  s.report.end_progress();
  return done;
}

void check_range(std::uint64_t address, std::uint64_t n, const char* name) {
  if (address + n > kAddressEnd)
    throw CLI::ValidationError(name, "the range runs past the end of the address space (0xFFFFFFFF)");
}

void add_address(CLI::App& command, Args& args) {
  command.add_option("ADDR", args.address, "phone address")
      ->required()
      ->transform(number_from(0, kAddressEnd - 1));
}

int peek_word(Session& s) {
  const std::uint32_t at = static_cast<std::uint32_t>(s.args.address);
  std::uint16_t word = 0;
  if (WPeekWord(s.port, at, &word) == 0)
    return s.report.fail_line("could not read the word at " + hex_value(at, 8));
  s.report.line(hex_value(at, 8) + ": " + hex_value(word, 4));
  Json& d = s.report.data();
  d["address"] = at;
  d["word"] = word;
  return kExitOk;
}

int poke_word(Session& s) {
  const std::uint32_t at = static_cast<std::uint32_t>(s.args.address);
  const auto word = static_cast<std::uint16_t>(s.args.values.front());
  Json& d = s.report.data();
  d["address"] = at;
  if (WPokeWord(s.port, at, word) == 0) {
    d["written"] = 0;
    return s.report.fail_line("could not write the word " + hex_value(word, 4) + " at " + hex_value(at, 8));
  }
  s.report.line("wrote the word " + hex_value(word, 4) + " at " + hex_value(at, 8));
  d["word"] = word;
  d["written"] = 2;
  return kExitOk;
}

}  // namespace

void define_peek(CLI::App& command, Args& args) {
  add_address(command, args);
  CLI::Option* length = command.add_option("LEN", args.length, "bytes to read, 1 to 65536 (default 16)")
                            ->transform(number_from(1, kMaxPeek));
  command.add_flag("-w,--word", args.word, "read the 16-bit word at ADDR instead (little-endian)")
      ->excludes(length);
  add_output(command, args);
  command.final_callback([&args] { check_range(args.address, args.word ? 2 : args.length, "LEN"); });
}

int run_peek(Session& s) {
  if (s.args.word) return peek_word(s);
  const std::uint32_t start = static_cast<std::uint32_t>(s.args.address);
  std::vector<std::uint8_t> bytes(s.args.length);
  const std::size_t read = in_pieces(s, "peek", start, bytes.size(), kReadPiece,
                                     [&](std::uint32_t from, std::size_t n, std::size_t at) {
                                       return read_piece(s.port, from, n, bytes.data() + at);
                                     });
  Json& d = s.report.data();
  d["address"] = start;
  d["length"] = bytes.size();
  d["read"] = read;
  if (read != bytes.size()) {  // what was read goes where the output goes
    bytes.resize(read);
    d["data"] = packed_hex(bytes);
    int status = kExitOk;
    const bool to_file = !s.args.output.empty() && !bytes.empty();
    if (to_file && !write_output(s, bytes, &status)) return status;
    if (!to_file && !bytes.empty()) s.report.text(hex_dump(start, bytes));
    s.report.note("read the first " + std::to_string(read) + " of " + std::to_string(s.args.length) +
                  " bytes at " + hex_value(start, 8) +
                  (read == 0 ? "" : to_file ? " (in " + s.args.output + ")" : " (shown)"));
    if (stop_requested()) return kExitOk;
    return s.report.fail_line("could not read " + std::to_string(s.args.length) + " bytes at " +
                              hex_value(start, 8));
  }
  if (!s.args.output.empty()) {
    int status = kExitOk;
    if (!write_output(s, bytes, &status)) return status;
    s.report.line("read " + std::to_string(read) + " bytes at " + hex_value(start, 8) + " into " +
                  s.args.output);
    return kExitOk;
  }
  s.report.text(hex_dump(start, bytes));
  d["data"] = packed_hex(bytes);
  return kExitOk;
}

void define_poke(CLI::App& command, Args& args) {
  add_address(command, args);
  add_bytes(command, args, "the bytes to write");
  CLI::Option* word = command.add_option("-w,--word", args.values, "write this 16-bit word instead (little-endian)")
                          ->option_text("VALUE")
                          ->expected(1)
                          ->transform(number_from(0, 65535));
  for (const char* other : {"BYTE", "--hex", "--from"}) word->excludes(command.get_option(other));
  command.final_callback([&args, &command] {
    if (!args.values.empty()) return check_range(args.address, 2, "--word");
    take_payload(command, args, true);
    check_range(args.address, args.payload.size(), "BYTE");
  });
}

int run_poke(Session& s) {
  if (!s.args.values.empty()) return poke_word(s);
  const std::uint32_t start = static_cast<std::uint32_t>(s.args.address);
  const std::vector<std::uint8_t>& bytes = s.args.payload;
  const std::size_t written = in_pieces(s, "poke", start, bytes.size(), kWritePiece,
                                        [&](std::uint32_t from, std::size_t n, std::size_t at) {
                                          return write_piece(s.port, from, n, bytes.data() + at);
                                        });
  Json& d = s.report.data();
  d["address"] = start;
  d["length"] = bytes.size();
  d["written"] = written;
  if (written != bytes.size()) {
    s.report.note("wrote the first " + std::to_string(written) + " of " + std::to_string(bytes.size()) +
                  " bytes at " + hex_value(start, 8) + "; the rest is not written");
    return s.report.fail_line("could not write " + std::to_string(bytes.size()) + " bytes at " +
                              hex_value(start, 8));
  }
  s.report.line("wrote " + std::to_string(written) + " bytes at " + hex_value(start, 8));
  return kExitOk;
}

}  // namespace krx::cli
