// Part reads and writes: the block read whole into a copy of its own; for a write the
// copy is patched and written back as one whole-block write. A rewrite that fails
// after its generate-empty has left the block incomplete on the phone: it is made
// once more from the same bytes, and if that fails too the call says so (last EE
// error 13) and keeps the block's bytes before and after for the caller.
#include "eestore/block_rewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "eestore/ee_tables.h"
#include "platform/stop/stop_request.h"

namespace krx::eestore {
namespace {

// The whole block in a buffer of its own, as large as the phone reported it.
struct BlockCopy {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint16_t size = 0;
  std::uint8_t version = 0;
};

// Version and size are asked twice, the second time by the whole-block read. Answers
// that differ leave nothing to go by (one of them was not the block's, or the block
// changed in between): the read stops before any data, and a part write before it
// could write a block of the wrong size back.
bool read_copy(EeStore s, PortHandle h, int block_id, BlockCopy& copy) {
  std::uint16_t size = 0;
  std::uint8_t version = 0;
  if (!MRequestBlockVersionAndSize(s, h, block_id, &size, &version)) return false;
  copy.bytes.reset(new (std::nothrow) std::uint8_t[size]);
  if (!copy.bytes) return false;
  if (!MRequestBlockVersionAndSize(s, h, block_id, &copy.size, &copy.version)) return false;
  if (copy.size != size || copy.version != version) {
    set_ee_error(ee_error::kLineToPhone);
    return false;
  }
  return MReadBlockData(s, h, block_id, size, copy.bytes.get());
}

// Offset and length as the line carries them; their sum is not cut to 16 bits.
bool within(const BlockCopy& copy, int offset, int length) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(offset)) +
             static_cast<std::uint16_t>(length) <=
         copy.size;
}

std::optional<IncompleteBlock> incomplete;

// The phone reports the block with the copy's size and version.
bool holds_layout(EeStore s, PortHandle h, int block_id, const BlockCopy& copy) {
  std::uint16_t size = 0;
  std::uint8_t version = 0;
  return MRequestBlockVersionAndSize(s, h, block_id, &size, &version) && size == copy.size &&
         version == copy.version;
}

// The rewrite of `copy`, once more when the first left the block incomplete. A line
// that failed the first may also garble the second generate-empty into one whose check
// byte still holds (another size or version): the second counts only when the phone
// then reports the block's size and version as they were.
BlockWrite write_back(EeStore s, PortHandle h, int block_id, const BlockCopy& copy) {
  const BlockWrite first = write_block(s, h, block_id, copy.size, copy.version, copy.bytes.get());
  if (first != BlockWrite::incomplete) return first;
  const BlockWrite again = write_block(s, h, block_id, copy.size, copy.version, copy.bytes.get());
  return again == BlockWrite::written && holds_layout(s, h, block_id, copy) ? again
                                                                           : BlockWrite::incomplete;
}

}  // namespace

std::uint16_t read_part(EeStore s, PortHandle h, int block_id, int offset, int length,
                        std::uint8_t* data) {
  BlockCopy copy;
  if (!read_copy(s, h, block_id, copy) || !within(copy, offset, length)) return 0;
  const auto n = static_cast<std::uint16_t>(length);
  if (n > 0) std::memcpy(data, copy.bytes.get() + static_cast<std::uint16_t>(offset), n);
  return n;
}

std::size_t rewrite_block(EeStore s, PortHandle h, int block_id, std::span<const Patch> patches) {
  BlockCopy copy;
  if (!read_copy(s, h, block_id, copy)) return 0;
  const std::vector<std::uint8_t> before(copy.bytes.get(), copy.bytes.get() + copy.size);
  std::size_t applied = 0;
  for (const Patch& p : patches) {
    if (!within(copy, p.offset, p.length)) break;
    const auto n = static_cast<std::uint16_t>(p.length);
    if (n > 0) std::memcpy(copy.bytes.get() + static_cast<std::uint16_t>(p.offset), p.bytes, n);
    ++applied;
  }
  if (applied == 0) return 0;
  // The last moment a stop ends the call with the block as it was.
  if (stop::requested()) {
    set_ee_error(ee_error::kInterrupted);
    return 0;
  }
  stop::Uncut uncut;
  switch (write_back(s, h, block_id, copy)) {
    case BlockWrite::written:
      block_completed(s, block_id);
      return applied;
    case BlockWrite::not_begun: return 0;
    case BlockWrite::incomplete: break;
  }
  incomplete = IncompleteBlock{s, static_cast<std::uint16_t>(block_id), copy.version, before,
                               std::vector<std::uint8_t>(copy.bytes.get(),
                                                         copy.bytes.get() + copy.size)};
  set_ee_error(ee_error::kIncomplete);
  return 0;
}

const IncompleteBlock* last_incomplete_block() { return incomplete ? &*incomplete : nullptr; }

void block_completed(EeStore s, int block_id) {
  if (incomplete && incomplete->store == s &&
      incomplete->block_id == static_cast<std::uint16_t>(block_id))
    incomplete.reset();
}

}  // namespace krx::eestore
