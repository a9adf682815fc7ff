// The EE service's request/answer channel: one exchange per request, the retry
// rule, pending answers, and whole-block transfers in chunks.
//
// Every operation returns 1 or 0 (the write-in-place its count) and records why it
// failed in the last EE error; none writes the library's ErrorCode. Pointers are never
// null (the public functions refuse null before they ask anything), except where a
// declaration says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krx/krx.h"
#include "link/answer.h"
#include "link/request_frame.h"

namespace krx::eestore {

enum class EeStore : std::uint8_t { eelite = 0, eefull = 1 };

// The last EE error: one value for the process, written only when a step fails.
extern std::int32_t iLastEeError;
// Sets it for a failed step; while a stop is requested (and no step that must not be
// cut runs) the failure is the stop's: ee_error::kInterrupted.
void set_ee_error(std::int32_t ee_error);

// What the answer to one request looks like: the echo of its opcode with `length`
// data bytes, its EE check byte included. Invalidate's answer also echoes the
// instance; one of another length is its refusal ("not supported").
struct EeAnswerShape {
  std::uint8_t opcode;
  int length = 2;
  bool echoes_instance = false;
  std::uint8_t instance = 0;
};

// Sends the request (opcode and parameters) with its EE check byte appended.
void MSendEeRequest(PortHandle h, const link::RequestFrame& rq);
// The first of up to six Frames read that can be the answer to the request just sent:
// an EE Frame with a wrong EE check byte, a status byte (which names no opcode), or the
// echo of its opcode that fits `e`. Frames of other services, Frames too early to be
// its answer, and other requests' answers (the echo of another opcode, or one that
// does not fit) are dropped (link/late_answer.h); *misfit (if given) is set when one
// of them echoed this opcode. a.length is 0 when none was the answer.
void MReceiveEeAnswer(PortHandle h, const EeAnswerShape& e, link::Answer& a,
                      bool* misfit = nullptr);
bool MCheckEeAnswer(int length, const std::uint8_t* answer);
void MSetEeErrorFromStatus(std::uint8_t status);

int MRequestGenerateEmptyBlock(EeStore s, PortHandle h, int block_id, int size, int version);
int MRequestWriteBlockData(EeStore s, PortHandle h, int block_id, int offset, int n,
                           const std::uint8_t* data);
int MRequestCloseBlock(EeStore s, PortHandle h, int block_id);
int MRequestReadBlockData(EeStore s, PortHandle h, int block_id, int offset, int n,
                          std::uint8_t* destination);
int MRequestBlockVersionAndSize(EeStore s, PortHandle h, int block_id, std::uint16_t* size,
                                std::uint8_t* version);
int MRequestMaxBlockId(EeStore s, PortHandle h, std::uint16_t* block_id);
int MRequestDeleteDataBlock(EeStore s, PortHandle h, int block_id);
// `third` is null for the store's two-value answer.
int MRequestSpaceInfo(EeStore s, PortHandle h, std::uint32_t* first, std::uint32_t* second,
                      std::uint32_t* third);
int MRequestEraseComplete(EeStore s, PortHandle h);
std::uint16_t MRequestWriteInPlace(PortHandle h, int block_id, int offset, int n,
                                   const std::uint8_t* data);
int MForceGarbageCollection(PortHandle h);
int MInvalidateInstance(PortHandle h, int instance);

// How a whole-block write ended.
enum class BlockWrite : std::uint8_t {
  written,     // every request succeeded: the phone holds the block
  not_begun,   // the generate-empty was refused, or not sent: the block is as it was
  incomplete,  // the phone began the block (or may have: the generate-empty's answer was
               // lost) and a later request failed: the block may hold neither
};

// Generate-empty, write-data in chunks, close. A stop requested before leaves it not
// begun; once the generate-empty is on its way a stop waits for its end.
BlockWrite write_block(EeStore s, PortHandle h, int block_id, int length, int version,
                       const std::uint8_t* data);
// The same: 1 only when every request succeeded.
int MWriteBlock(EeStore s, PortHandle h, int block_id, int length, int version,
                const std::uint8_t* data);

constexpr std::size_t kUnbounded = SIZE_MAX;
// Version-and-size, then read-data in chunks into destination. Fails before any
// read-data request when the block is larger than `capacity`; size and version are
// stored either way once known.
int MReadBlock(EeStore s, PortHandle h, int block_id, std::uint16_t* size,
               std::uint8_t* version, std::uint8_t* destination,
               std::size_t capacity = kUnbounded);
// The read-data requests of a whole-block read of `size` bytes, in chunks.
int MReadBlockData(EeStore s, PortHandle h, int block_id, std::uint16_t size,
                   std::uint8_t* destination);

}  // namespace krx::eestore
