// The EE stores' public functions: single requests, whole blocks, parts of blocks,
// and the last EE error with its text.
#include <cstring>
#include <vector>

#include "eestore/block_rewrite.h"
#include "eestore/ee_channel.h"
#include "eestore/ee_tables.h"
#include "krx/krx.h"
#include "link/arguments.h"

namespace krx::eestore {
namespace {

// These two pick the store for the exported functions. In the channel the choice changes the
// opcode alone: the eefull one is the eelite one plus op::kEefullOffset.
constexpr EeStore kLite = EeStore::eelite;
constexpr EeStore kFull = EeStore::eefull;

// A part write: one patch of the block, written back whole.
std::uint16_t write_part(EeStore s, PortHandle h, int block_id, int offset, int length,
                         const std::uint8_t* data) {
  const Patch patch{offset, length, data};
  if (rewrite_block(s, h, block_id, {&patch, 1}) != 1) return 0;
  return static_cast<std::uint16_t>(length);
}

// A whole-block write; the block it completes is no longer incomplete.
int write_whole(EeStore s, PortHandle h, int block_id, int length, int version,
                const std::uint8_t* data) {
  if (write_block(s, h, block_id, length, version, data) != BlockWrite::written) return 0;
  block_completed(s, block_id);
  return 1;
}

// The last incomplete rewrite's image into the caller's variables.
int give_incomplete(int* store, uint16_t* block_id, uint8_t* version, uint16_t* size,
                    uint8_t* data, uint32_t capacity, int changed) {
  const IncompleteBlock* b = last_incomplete_block();
  if (b == nullptr) return 0;
  const std::vector<std::uint8_t>& bytes = changed != 0 ? b->after : b->before;
  *store = static_cast<int>(b->store);
  *block_id = b->block_id;
  *version = b->version;
  *size = static_cast<uint16_t>(bytes.size());
  if (bytes.size() > capacity) return 0;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return 1;
}

// A block's bytes as the line carries their count (16 bits): null only for none.
bool bytes_given(int length, const std::uint8_t* data) {
  // The cut matches the one made in the channel: a length of 65536 counts as 0 and allows null,
  // while -1 counts as 65535 and needs a pointer.
  return link::given_for(static_cast<std::uint16_t>(length), data);
}

}  // namespace
}  // namespace krx::eestore

using namespace krx::eestore;
using krx::link::given;
using krx::link::given_for;

extern "C" {

// The request is sent a second time only if the first attempt ended in a line error. A status from
// the phone ends it at once.
KRX_API int MDeleteEeliteDataBlock(PortHandle h, int block_id) {
  return MRequestDeleteDataBlock(kLite, h, block_id);
}
KRX_API int MDeleteEefullDataBlock(PortHandle h, int block_id) {
  return MRequestDeleteDataBlock(kFull, h, block_id);
}

KRX_API int MWriteEeliteBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data) {
  if (!bytes_given(length, data)) return 0;
  return write_whole(kLite, h, block_id, length, version, data);
}
KRX_API int MWriteEefullBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data) {
  if (!bytes_given(length, data)) return 0;
  return write_whole(kFull, h, block_id, length, version, data);
}

// No capacity is passed, so the buffer must have room for the block whatever its size, which can
// reach 65535 bytes. The bounded variant below takes a limit.
KRX_API int MReadEeliteBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data) {
  if (!given(size, version, data)) return 0;
  return MReadBlock(kLite, h, block_id, size, version, data);
}
KRX_API int MReadEefullBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data) {
  if (!given(size, version, data)) return 0;
  return MReadBlock(kFull, h, block_id, size, version, data);
}
// Size and version are stored before the capacity is compared. A block of 300 bytes with capacity
// 256 returns 0 with *size at 300 and no data read, so the caller can come back with a larger
// buffer.
KRX_API int MReadEeliteBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity) {
  // Data may be null when capacity is 0, which turns the call into a question for the size.
  if (!given(size, version) || !given_for(capacity, data)) return 0;
  return MReadBlock(kLite, h, block_id, size, version, data, capacity);
}
KRX_API int MReadEefullBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity) {
  if (!given(size, version) || !given_for(capacity, data)) return 0;
  return MReadBlock(kFull, h, block_id, size, version, data, capacity);
}

KRX_API int MGiveEeliteMaxBlockId(PortHandle h, uint16_t* block_id) {
  if (!given(block_id)) return 0;
  // A failed request sets *block_id to 0, so the result tells failure apart and the id does not.
  return MRequestMaxBlockId(kLite, h, block_id);
}
KRX_API int MGiveEefullMaxBlockId(PortHandle h, uint16_t* block_id) {
  if (!given(block_id)) return 0;
  return MRequestMaxBlockId(kFull, h, block_id);
}

KRX_API int MGiveEeliteBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version) {
  if (!given(size, version)) return 0;
  // Both outputs are written only after a valid answer and keep their old values on failure.
  return MRequestBlockVersionAndSize(kLite, h, block_id, size, version);
}
KRX_API int MGiveEefullBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version) {
  if (!given(size, version)) return 0;
  return MRequestBlockVersionAndSize(kFull, h, block_id, size, version);
}

// Each call reads the complete block again through read_part. Several small parts of one block are
// cheaper to take from one whole-block read.
KRX_API uint16_t MReadEelite(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data) {
  if (!bytes_given(length, data)) return 0;
  return read_part(kLite, h, block_id, offset, length, data);
}
KRX_API uint16_t MReadEefull(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data) {
  if (!bytes_given(length, data)) return 0;
  return read_part(kFull, h, block_id, offset, length, data);
}
KRX_API uint16_t MWriteEelite(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data) {
  if (!bytes_given(length, data)) return 0;
  return write_part(kLite, h, block_id, offset, length, data);
}
// Reads, patches and rewrites the whole block, so the length is bounded by the block and not by
// the size of one request.
KRX_API uint16_t MWriteEefullOld(PortHandle h, int block_id, int offset, int length,
                                 const uint8_t* data) {
  if (!bytes_given(length, data)) return 0;
  return write_part(kFull, h, block_id, offset, length, data);
}
KRX_API uint16_t MWriteEefull(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data) {
  if (!bytes_given(length, data)) return 0;
  // One request carries the part, and the block is not read first, so offset and length are not
  // compared with its size here. A length above kMaxWriteData returns 0 before anything is sent. A
  // pending answer from the phone is waited out.
  return MRequestWriteInPlace(h, block_id, offset, length, data);
}

// Sends the generate-empty request alone, with no data and no close after it. The size is cut to
// 16 bits and the version to 8.
KRX_API int MGenerateEmptyEeliteBlock(PortHandle h, int block_id, int size, int version) {
  return MRequestGenerateEmptyBlock(kLite, h, block_id, size, version);
}
KRX_API int MGenerateEmptyEefullBlock(PortHandle h, int block_id, int size, int version) {
  return MRequestGenerateEmptyBlock(kFull, h, block_id, size, version);
}

// Blocks while the phone collects: the poll keeps receiving for kGcPollSeconds, and starts another
// period only after a line error.
KRX_API int MForceGarbageCollectionEefull(PortHandle h) { return MForceGarbageCollection(h); }
// The low byte of the instance is sent, and the answer must echo it. Another number in the echo
// returns 0 with ee_error::kOtherInstance.
KRX_API int MInvalidateUserDataInstance(PortHandle h, int instance) {
  return MInvalidateInstance(h, instance);
}

KRX_API int MGiveSpaceInfoEelite(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third) {
  if (!given(first, second, third)) return 0;
  // Sent once, without a repeat after a line error. The three values are stored only when the
  // answer is long enough to hold them all.
  return MRequestSpaceInfo(kLite, h, first, second, third);
}
KRX_API int MGiveSpaceInfoEefull(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third) {
  if (!given(first, second, third)) return 0;
  return MRequestSpaceInfo(kFull, h, first, second, third);
}
KRX_API int MGiveSpaceInfo4Eelite(PortHandle h, uint32_t* first, uint32_t* second) {
  if (!given(first, second)) return 0;
  // The null third pointer tells the channel to leave that value out. The request and the length
  // demanded of the answer are the same as for three values.
  return MRequestSpaceInfo(kLite, h, first, second, nullptr);
}

// Sent once under the slow timeout, so the call can block much longer than the port's own timeout.
// The port's timeout is restored before the answer is judged.
KRX_API int MEraseCompleteEelite(PortHandle h) { return MRequestEraseComplete(kLite, h); }
KRX_API int MEraseCompleteEefull(PortHandle h) { return MRequestEraseComplete(kFull, h); }

KRX_API int MGiveIncompleteBlock(int* store, uint16_t* block_id, uint8_t* version,
                                 uint16_t* size, uint8_t* data, uint32_t capacity,
                                 int changed) {
  if (!given(store, block_id, version, size) || !given_for(capacity, data)) return 0;
  return give_incomplete(store, block_id, version, size, data, capacity, changed);
}

// Success does not reset the value, so it tells something only right after a call that failed, and
// not every failure sets it.
KRX_API int32_t GiveLastEeError(void) { return iLastEeError; }

KRX_API const char* GiveEeErrorStringToErrorNum(int32_t number) {
  // The negative test protects the index, and the size is cast so that both sides compare as
  // signed. A number equal to the table size is already outside.
  if (number < 0 || number >= static_cast<int32_t>(kEeErrorText.size()))
    return kUnknownEeErrorText;
  return kEeErrorText[number];
}

// ---- Library entries: the same arguments, the M function's result unchanged ----

KRX_API int WDeleteEeliteDataBlock(PortHandle h, int id) { return MDeleteEeliteDataBlock(h, id); }
KRX_API int WDeleteEefullDataBlock(PortHandle h, int id) { return MDeleteEefullDataBlock(h, id); }
KRX_API int WWriteEeliteBlock(PortHandle h, int id, int length, int version, const uint8_t* d) {
  return MWriteEeliteBlock(h, id, length, version, d);
}
KRX_API int WWriteEefullBlock(PortHandle h, int id, int length, int version, const uint8_t* d) {
  return MWriteEefullBlock(h, id, length, version, d);
}
KRX_API int WReadEeliteBlock(PortHandle h, int id, uint16_t* size, uint8_t* version, uint8_t* d) {
  return MReadEeliteBlock(h, id, size, version, d);
}
KRX_API int WReadEefullBlock(PortHandle h, int id, uint16_t* size, uint8_t* version, uint8_t* d) {
  return MReadEefullBlock(h, id, size, version, d);
}
KRX_API int WReadEeliteBlockBounded(PortHandle h, int id, uint16_t* size, uint8_t* version,
                                    uint8_t* d, uint32_t capacity) {
  return MReadEeliteBlockBounded(h, id, size, version, d, capacity);
}
KRX_API int WReadEefullBlockBounded(PortHandle h, int id, uint16_t* size, uint8_t* version,
                                    uint8_t* d, uint32_t capacity) {
  return MReadEefullBlockBounded(h, id, size, version, d, capacity);
}
KRX_API int WGiveEeliteMaxBlockId(PortHandle h, uint16_t* id) { return MGiveEeliteMaxBlockId(h, id); }
KRX_API int WGiveEefullMaxBlockId(PortHandle h, uint16_t* id) { return MGiveEefullMaxBlockId(h, id); }
KRX_API int WGiveEeliteBlockVersionAndSize(PortHandle h, int id, uint16_t* size, uint8_t* v) {
  return MGiveEeliteBlockVersionAndSize(h, id, size, v);
}
KRX_API int WGiveEefullBlockVersionAndSize(PortHandle h, int id, uint16_t* size, uint8_t* v) {
  return MGiveEefullBlockVersionAndSize(h, id, size, v);
}
KRX_API uint16_t WReadEelite(PortHandle h, int id, int offset, int length, uint8_t* d) {
  return MReadEelite(h, id, offset, length, d);
}
KRX_API uint16_t WReadEefull(PortHandle h, int id, int offset, int length, uint8_t* d) {
  return MReadEefull(h, id, offset, length, d);
}
KRX_API uint16_t WWriteEelite(PortHandle h, int id, int offset, int length, const uint8_t* d) {
  return MWriteEelite(h, id, offset, length, d);
}
KRX_API uint16_t WWriteEefull(PortHandle h, int id, int offset, int length, const uint8_t* d) {
  return MWriteEefull(h, id, offset, length, d);
}
KRX_API int WForceGarbageCollectionEefull(PortHandle h) { return MForceGarbageCollectionEefull(h); }
KRX_API int WGiveSpaceInfo4Eelite(PortHandle h, uint32_t* a, uint32_t* b) {
  return MGiveSpaceInfo4Eelite(h, a, b);
}
KRX_API int WGiveSpaceInfoEelite(PortHandle h, uint32_t* a, uint32_t* b, uint32_t* c) {
  return MGiveSpaceInfoEelite(h, a, b, c);
}
KRX_API int WGiveSpaceInfoEefull(PortHandle h, uint32_t* a, uint32_t* b, uint32_t* c) {
  return MGiveSpaceInfoEefull(h, a, b, c);
}
KRX_API int WEraseCompleteEefull(PortHandle h) { return MEraseCompleteEefull(h); }
KRX_API int WEraseCompleteEelite(PortHandle h) { return MEraseCompleteEelite(h); }
KRX_API int WGenerateEmptyEeliteBlock(PortHandle h, int id, int size, int version) {
  return MGenerateEmptyEeliteBlock(h, id, size, version);
}
KRX_API int WGenerateEmptyEefullBlock(PortHandle h, int id, int size, int version) {
  return MGenerateEmptyEefullBlock(h, id, size, version);
}
KRX_API int WInvalidateUserDataInstance(PortHandle h, int instance) {
  return MInvalidateUserDataInstance(h, instance);
}
KRX_API int WGiveIncompleteBlock(int* store, uint16_t* id, uint8_t* version, uint16_t* size,
                                 uint8_t* d, uint32_t capacity, int changed) {
  return MGiveIncompleteBlock(store, id, version, size, d, capacity, changed);
}

}  // extern "C"
