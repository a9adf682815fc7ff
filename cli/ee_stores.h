// EELITE and EEFULL as krx reaches them: one row of the library's functions a store.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "krx/krx.h"

namespace krx::cli {

struct Store {
  const char* key;   // as typed: lite, full
  const char* name;  // as shown: EELITE, EEFULL
  int (*max_block_id)(PortHandle, uint16_t*);
  int (*space)(PortHandle, uint32_t*, uint32_t*, uint32_t*);
  int (*version_and_size)(PortHandle, int, uint16_t*, uint8_t*);
  int (*read_block)(PortHandle, int, uint16_t*, uint8_t*, uint8_t*, uint32_t);
  uint16_t (*read_part)(PortHandle, int, int, int, uint8_t*);
  uint16_t (*write_part)(PortHandle, int, int, int, const uint8_t*);
  unsigned write_piece;  // the most bytes one write_part takes
  int (*write_block)(PortHandle, int, int, int, const uint8_t*);
  int (*delete_block)(PortHandle, int);
  int (*erase)(PortHandle);
};

constexpr unsigned kMaxBlockBytes = 65535;  // a block's size travels in 16 bits
constexpr std::int32_t kEeNoBlock = 2;      // last EE error: "Data-Block doesnt exist"

std::span<const Store> ee_stores();
// The store of key "lite" or "full" (any other is "full").
const Store& ee_store(std::string_view key);

}  // namespace krx::cli
