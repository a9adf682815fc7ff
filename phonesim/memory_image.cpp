/*
 * Stores bytes in 256-byte pages made on first write, looking the page up for each byte so that a
 * range may cross pages: address 0x1FF is byte 255 of page 1.
 */
#include "phonesim/memory_image.h"

namespace krx::phonesim {

void MemoryImage::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    pages_[address / kPageSize][address % kPageSize] = b;
    ++address;
  }
}

void MemoryImage::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  for (std::uint8_t& b : out) {
    // Uses find because operator[] would create a page.
    const auto page = pages_.find(address / kPageSize);
    b = page == pages_.end() ? 0 : page->second[address % kPageSize];
    ++address;
  }
}

std::vector<std::uint8_t> MemoryImage::read(std::uint32_t address, std::size_t count) const {
  std::vector<std::uint8_t> out(count);
  read(address, out);
  return out;
}

}  // namespace krx::phonesim
