// Part reads and part writes of a block: the block read whole, and for a write
// patched and written back whole; the image of a rewrite that was left incomplete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "eestore/ee_channel.h"
#include "krx/krx.h"

namespace krx::eestore {

// `length` bytes for the block from `offset` on (as the line carries them: 16 bits).
struct Patch {
  int offset;
  int length;
  const std::uint8_t* bytes;
};

// Reads `length` bytes from `offset` of the block (read whole) into `data`: the
// length, or 0.
std::uint16_t read_part(EeStore s, PortHandle h, int block_id, int offset, int length,
                        std::uint8_t* data);

// Reads the block whole, applies `patches` in turn as long as each lies within it, and
// writes the block back once: how many of the patches the phone holds now; 0 when the
// block is as it was, or when the rewrite was left incomplete (last EE error 13, and
// last_incomplete_block() holds the block before and after).
// A stop takes effect while the block is read: nothing is written (last EE error 14).
// Once the rewrite's generate-empty is on its way a stop waits for its end, and a
// rewrite that failed after it is made once more from the same bytes.
std::size_t rewrite_block(EeStore s, PortHandle h, int block_id, std::span<const Patch> patches);

// A block that a rewrite left incomplete on the phone: its bytes before the call,
// and with the call's change.
struct IncompleteBlock {
  EeStore store = EeStore::eelite;
  std::uint16_t block_id = 0;
  std::uint8_t version = 0;
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;
};

// The last one, kept until another rewrite is left incomplete or a whole-block
// write of the same block succeeds; null when there is none.
const IncompleteBlock* last_incomplete_block();
// A whole-block write of the block succeeded: the block is whole again.
void block_completed(EeStore s, int block_id);

}  // namespace krx::eestore
