// The EE answer handling of every EE operation: the phone's answers to the
// operation's requests come from the input, one scripted reply per request (raw
// bytes, or bytes wrapped into an EE answer Frame so that the deeper paths are
// reached). Every operation stays within the requests and the time its retry rule,
// pending budget and poll periods allow, and writes nothing beyond its buffers.
#include <array>
#include <vector>

#include "eestore/ee_channel.h"
#include "eestore/ee_tables.h"
#include "fuzz/fuzz_support.h"
#include "link/services.h"
#include "tests/support/time_bounds.h"

namespace {

using namespace krx;
namespace bound = test::bound;

// Used twice: to size the time bounds, and at the end as the value the port must have again after
// the operation. Both rest on the harness leaving the port at the timeout it was opened with.
constexpr std::uint64_t kTimeout = link::waits::kDefaultTimeout;
// A block's size travels as 16 bits, so this is the largest one an answer can announce.
constexpr std::size_t kLargestBlock = 0xFFFF;
// Rounded up, since the last chunk may be partly filled: (65535 + 19) / 20 gives 3277 requests.
constexpr std::uint64_t kLargestChunks = (kLargestBlock + eestore::kChunk - 1) / eestore::kChunk;

// One set of parameters serves every operation; each lambda in the table takes the fields it
// needs. Invalidate has no field of its own and passes version as the instance.
struct Args {
  int block_id;
  int offset;
  int length;
  std::uint8_t version;
};

// Buffers of exactly the size each call may use, so that ASan sees any byte beyond.
struct Buffers {
  // The unbounded whole-block reads trust the size the phone reports, so the buffer must hold the
  // largest one.
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kLargestBlock);
  // Resized for each input to exactly a.length bytes, for the part reads and as the source of the
  // writes.
  std::vector<std::uint8_t> part;
  std::uint16_t size = 0, id = 0;
  std::uint8_t version = 0;
  std::uint32_t a = 0, b = 0, c = 0;
};

// Says how an operation's time bound departs from the plain cost of its requests; time_bound turns
// it into milliseconds.
enum class Extra { none, pending, erase, garbage_collection };

struct Operation {
  const char* name;
  // A plain function pointer, so the table's lambdas must not capture anything. The operation's
  // result is dropped, because scripted answers may rightly make it succeed or fail.
  void (*call)(PortHandle, const Args&, Buffers&);
  std::uint64_t max_requests;  // Frames sent at most, whatever the answers
  Extra extra;
};

constexpr std::uint64_t kRetried = bound::ee_attempts;
// One version-and-size request, then the chunks: 1 + 3277 different requests, each multiplied by
// the attempts.
constexpr std::uint64_t kWholeRead = kRetried * (1 + kLargestChunks);
// The two added requests are the generate-empty before the chunks and the close after them.
constexpr std::uint64_t kWholeWrite = kRetried * (1 + kLargestChunks + 1);
// A part read asks for version and size twice before it reads the whole block, hence one more
// retried request than a whole read.
constexpr std::uint64_t kPartRead = kRetried + kWholeRead;
constexpr std::uint64_t kPartWrite = kPartRead + kWholeWrite;
// Garbage collection polls without sending; it sends once per poll period.
constexpr std::uint64_t kPollRequests = eestore::waits::kGcPollPeriods;

// The input's first byte picks the row modulo 22, so 24 picks row 2, "write block". Adding or
// moving rows changes what saved inputs run. Keep the count in the type equal to the rows: a spare
// element would hold a null call.
const std::array<Operation, 22> kOperations{{
    {"delete", [](PortHandle h, const Args& a, Buffers&) { MDeleteEeliteDataBlock(h, a.block_id); }, kRetried, Extra::none},
    {"delete eefull", [](PortHandle h, const Args& a, Buffers&) { MDeleteEefullDataBlock(h, a.block_id); }, kRetried, Extra::none},
    {"write block", [](PortHandle h, const Args& a, Buffers& b) { MWriteEeliteBlock(h, a.block_id, a.length, a.version, b.part.data()); }, kWholeWrite, Extra::pending},
    {"write block eefull", [](PortHandle h, const Args& a, Buffers& b) { MWriteEefullBlock(h, a.block_id, a.length, a.version, b.part.data()); }, kWholeWrite, Extra::pending},
    {"read block", [](PortHandle h, const Args& a, Buffers& b) { MReadEeliteBlock(h, a.block_id, &b.size, &b.version, b.block.data()); }, kWholeRead, Extra::none},
    {"read block eefull", [](PortHandle h, const Args& a, Buffers& b) { MReadEefullBlock(h, a.block_id, &b.size, &b.version, b.block.data()); }, kWholeRead, Extra::none},
    {"max block id", [](PortHandle h, const Args&, Buffers& b) { MGiveEeliteMaxBlockId(h, &b.id); }, kRetried, Extra::none},
    {"max block id eefull", [](PortHandle h, const Args&, Buffers& b) { MGiveEefullMaxBlockId(h, &b.id); }, kRetried, Extra::none},
    {"version and size", [](PortHandle h, const Args& a, Buffers& b) { MGiveEeliteBlockVersionAndSize(h, a.block_id, &b.size, &b.version); }, kRetried, Extra::none},
    {"read part", [](PortHandle h, const Args& a, Buffers& b) { MReadEelite(h, a.block_id, a.offset, a.length, b.part.data()); }, kPartRead, Extra::none},
    {"read part eefull", [](PortHandle h, const Args& a, Buffers& b) { MReadEefull(h, a.block_id, a.offset, a.length, b.part.data()); }, kPartRead, Extra::none},
    {"write part", [](PortHandle h, const Args& a, Buffers& b) { MWriteEelite(h, a.block_id, a.offset, a.length, b.part.data()); }, kPartWrite, Extra::pending},
    {"write part eefull old", [](PortHandle h, const Args& a, Buffers& b) { MWriteEefullOld(h, a.block_id, a.offset, a.length, b.part.data()); }, kPartWrite, Extra::pending},
    {"write in place", [](PortHandle h, const Args& a, Buffers& b) { MWriteEefull(h, a.block_id, a.offset, a.length, b.part.data()); }, kRetried, Extra::pending},
    {"generate empty", [](PortHandle h, const Args& a, Buffers&) { MGenerateEmptyEeliteBlock(h, a.block_id, a.length, a.version); }, kRetried, Extra::pending},
    {"generate empty eefull", [](PortHandle h, const Args& a, Buffers&) { MGenerateEmptyEefullBlock(h, a.block_id, a.length, a.version); }, kRetried, Extra::pending},
    {"garbage collection", [](PortHandle h, const Args&, Buffers&) { MForceGarbageCollectionEefull(h); }, kPollRequests, Extra::garbage_collection},
    {"invalidate", [](PortHandle h, const Args& a, Buffers&) { MInvalidateUserDataInstance(h, a.version); }, 1, Extra::none},
    {"space info", [](PortHandle h, const Args&, Buffers& b) { MGiveSpaceInfoEelite(h, &b.a, &b.b, &b.c); }, 1, Extra::none},
    {"space info 4", [](PortHandle h, const Args&, Buffers& b) { MGiveSpaceInfo4Eelite(h, &b.a, &b.b); }, 1, Extra::none},
    {"erase", [](PortHandle h, const Args&, Buffers&) { MEraseCompleteEelite(h); }, 1, Extra::erase},
    {"erase eefull", [](PortHandle h, const Args&, Buffers&) { MEraseCompleteEefull(h); }, 1, Extra::erase},
}};

std::uint64_t time_bound(const Operation& op, std::uint64_t requests) {
  std::uint64_t ms = requests * bound::ee_request(kTimeout);
  switch (op.extra) {
    case Extra::none: break;
    // Added once and not per request, because the pending budget covers the whole operation.
    case Extra::pending: ms += bound::ee_pending(); break;
    // Erase and garbage collection replace the sum instead of adding to it: their waits do not
    // follow from the port's timeout times the requests sent.
    case Extra::erase: ms = bound::ee_request(eestore::waits::kSlowTimeout); break;
    case Extra::garbage_collection: ms = bound::ee_garbage_collection(kTimeout); break;
  }
  return ms;
}

// One reply: a length byte (bit 7: wrap as an EE answer Frame, bit 6: with a wrong
// EE check byte, bits 0..5: the count), a delay byte, then the bytes.
phonesim::ScriptedReply next_reply(fuzz::Input& in) {
  // Past the end of the input byte() gives 0 and take() gives fewer bytes, so a cut-off reply is
  // still usable. At least one byte is used up per call while input is left, which ends the
  // caller's loop.
  const std::uint8_t head = in.byte();
  const std::uint8_t delay = in.byte();
  auto body = in.take(head & 0x3F);
  std::vector<std::uint8_t> bytes(body.begin(), body.end());
  // Wrapping needs room for the check byte within the 32 data bytes of a Frame, so at most 31
  // bytes are wrapped; longer or empty bodies go out as they are, even with bit 7 set.
  if ((head & 0x80) && !bytes.empty() && bytes.size() < link::kMaxReceivedData) {
    std::uint8_t x = 0;
    for (std::uint8_t v : bytes) x ^= v;
    bytes.push_back(static_cast<std::uint8_t>((head & 0x40) ? x ^ 0x01 : x));
    // Counted after the check byte is added and before the header goes in front, as the length
    // byte covers data only. Head 0x81 with body 07 becomes 14 02 16 07 07; head 0xC1 ends in 06
    // instead.
    const auto n = static_cast<std::uint8_t>(bytes.size());
    bytes.insert(bytes.begin(), {link::service::kEe, n, static_cast<std::uint8_t>(link::service::kEe ^ n)});
  }
  phonesim::ScriptedReply r;
  // An empty body leaves the reply without chunks, so no bytes come for that request.
  if (!bytes.empty()) r.chunks.push_back(std::move(bytes));
  r.delay = clock::millis(delay % 64);
  return r;
}

std::uint64_t requests_sent(phonesim::Phone& phone) {
  std::uint64_t n = 0;
  // Relies on the phone recording all it receives, which SimPort asks for with record=full.
  for (const auto& f : phone.received_frames()) n += f.service == link::service::kEe ? 1 : 0;
  return n;
}

}  // namespace

// The parameters come first in the input and everything after them is the script, so changing the
// order or number of byte() calls gives saved inputs another meaning. A broken rule aborts in
// fuzz::broken; a normal return means the input passed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in(bytes, size);
  fuzz::SimPort port;
  const Operation& op = kOperations[in.byte() % kOperations.size()];
  Args a;
  a.block_id = in.byte() | (in.byte() << 8);
  a.offset = in.byte();
  // Lengths of 0 to 47 reach the empty case, writes of up to three chunks, and lengths above the
  // 27 bytes a write in place may carry.
  a.length = in.byte() % 48;
  a.version = in.byte();
  Buffers b;
  b.part.assign(static_cast<std::size_t>(a.length), 0x5A);
  while (!in.empty()) port.phone().script(next_reply(in));

  const clock::Nanos start = clock::now();
  op.call(port.handle(), a, b);
  // Virtual time, so this measures the waits of the operation and not how fast the host runs it.
  const std::uint64_t took = fuzz::elapsed_ms(start);
  const std::uint64_t requests = requests_sent(port.phone());
  if (requests > op.max_requests) fuzz::broken(op.name, requests, op.max_requests);
  // The bound grows with the requests really sent, not with the maximum: an Extra::none operation
  // that sends nothing may take no time at all.
  fuzz::within(op.name, took, time_bound(op, requests));
  // Starting from 0 makes a failed WComGetTimeOut show up as a mismatch below.
  std::uint32_t timeout = 0;
  WComGetTimeOut(port.handle(), &timeout);
  if (timeout != kTimeout) fuzz::broken("timeout restored", timeout, kTimeout);
  return 0;
}
