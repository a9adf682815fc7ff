// The phone's memory: a sparse 32-bit address space, read and written by range.
// Bytes never written read as 0; addresses wrap at 2^32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace krx::phonesim {

class MemoryImage {
 public:
  void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void read(std::uint32_t address, std::span<std::uint8_t> out) const;
  std::vector<std::uint8_t> read(std::uint32_t address, std::size_t count) const;
  void clear() { pages_.clear(); }

 private:
  static constexpr std::uint32_t kPageSize = 256;
  using Page = std::array<std::uint8_t, kPageSize>;
  std::map<std::uint32_t, Page> pages_;  // by address / kPageSize
};

// Memory and the memory service's settings.
struct MemoryArea {
  MemoryImage image;
  // Security mode: a memory read is refused with an answer of the opcode alone.
  bool refuse_reads = false;
  // Read requests still answered before the phone goes quiet on reads; -1: all.
  int reads_answered = -1;
  // Bytes added to (negative: cut from) every read answer's data after the echo.
  int read_length_error = 0;
};

}  // namespace krx::phonesim
