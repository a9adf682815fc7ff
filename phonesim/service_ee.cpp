// Service 0x14: the EE service of the EELITE and EEFULL stores. A request is the
// opcode, its parameters and an EE check byte (XOR of the bytes before it); an answer
// is the echo or a status byte, the result fields and an EE check byte.
#include <algorithm>
#include <array>
#include <vector>

#include "phonesim/services.h"

namespace krx::phonesim {
namespace {

// For a request both stores have, the EEFULL opcode is the EELITE one plus this: 0x04 reads from
// EELITE, 0x14 from EEFULL.
constexpr std::uint8_t kEefullOffset = 0x10;
constexpr std::size_t kMaxReadCount = 30;  // echo, 30 bytes and the check byte fill a Frame

// One request on its way through a handler. It holds references only, so it must not outlive the
// answer_ee() call that builds it.
struct EeCall {
  PhoneState& phone;
  EeStoreModel& store;
  const Request& request;
  std::span<const std::uint8_t> params;  // between the opcode and the check byte
  Answer& answer;
  // Delay before the next Frame. send() uses it up and sets it back to 0, so a handler sets it
  // just before the answer it should hold back.
  Nanos next_gap = 0;

  // Little-endian and without a bounds check: the minimum length in the handler's kEeOps row must
  // cover every index used.
  std::uint16_t word(std::size_t at) const {
    return static_cast<std::uint16_t>(params[at] | (params[at + 1] << 8));
  }
};

std::uint8_t xor_of(std::span<const std::uint8_t> bytes) {
  std::uint8_t x = 0;
  for (std::uint8_t b : bytes) x ^= b;
  return x;
}

// `final` is false for the 'P' answers, so the bad-check fault is spent on real answers only.
void send(EeCall& c, std::vector<std::uint8_t> body, bool final = true) {
  std::uint8_t check = xor_of(body);
  int& bad = c.phone.ee.faults.bad_check_answers;
  if (final && bad > 0) {
    --bad;
    check ^= 0xFF;
  }
  body.push_back(check);
  c.answer.frame_after(c.next_gap, c.request.service, body);
  c.next_gap = 0;
}

// Echoes the opcode as received, so an EEFULL request gets its own opcode back, not the table's
// EELITE one.
void echo(EeCall& c, std::vector<std::uint8_t> fields = {}) {
  fields.insert(fields.begin(), c.request.opcode());
  send(c, std::move(fields));
}

void refuse(EeCall& c, std::uint8_t status) { send(c, {status}); }

void put_word(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_long(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_word(out, v & 0xFFFF);
  put_word(out, v >> 16);
}

// The 'P' answers of a slow request; the real answer comes one gap after the last.
void pending(EeCall& c) {
  const EeFaults& f = c.phone.ee.faults;
  // With a count of 2, the first 'P' goes out at once, the second one gap later, and the gap left
  // in next_gap delays the handler's echo.
  for (int i = 0; i < f.pending_count; ++i) {
    send(c, {ee_status::kPending}, false);
    c.next_gap = f.pending_gap;
  }
}

// The sum is taken in std::size_t, so a large offset cannot wrap at 16 bits. In a block of 8
// bytes, offset 4 takes 4 bytes but not 5.
bool in_range(const EeBlock& b, std::uint16_t offset, std::size_t n) {
  return offset + n <= b.data.size();
}

// Starts a block outside `blocks`; the stored one with this id stays until close_block() replaces
// it. Repeating the request for the open id starts again with zero bytes.
void generate_empty(EeCall& c) {
  const std::uint16_t id = c.word(0), size = c.word(2);
  EeStoreModel& s = c.store;
  if (s.open_id && *s.open_id != id) return refuse(c, ee_status::kInUse);
  const EeBlock* old = s.find(id);
  // The old block's size is not counted, as the new one will replace it. With capacity 100, 80
  // used and an old block of 30, a size of 50 fits and 51 is refused.
  const std::uint32_t others = s.used() - (old ? static_cast<std::uint32_t>(old->data.size()) : 0);
  if (others + size > s.capacity) return refuse(c, ee_status::kNoSpace);
  s.open_id = id;
  s.open_block = {c.params[4], std::vector<std::uint8_t>(size)};
  pending(c);
  echo(c);
}

// A write-data request that the fault loses.
bool write_data_lost(EeFaults& f) {
  // A negative count switches the fault off. With 2 answered and 1 lost, the first two requests
  // are handled, the third is dropped and the fourth is handled again.
  if (f.write_data_answered < 0) return false;
  if (f.write_data_answered > 0) {
    --f.write_data_answered;
    return false;
  }
  if (f.write_data_lost == 0) return false;
  --f.write_data_lost;
  return true;
}

void write_data(EeCall& c) {
  // Comes before every check, so a lost request changes no block and gets no answer at all, not
  // even a refusal.
  if (write_data_lost(c.phone.ee.faults)) return;
  const std::uint16_t id = c.word(0), offset = c.word(2);
  const auto bytes = c.params.subspan(4);
  EeStoreModel& s = c.store;
  if (!s.open_id) return refuse(c, ee_status::kNotLocked);
  if (*s.open_id != id) return refuse(c, ee_status::kOtherId);
  if (!in_range(s.open_block, offset, bytes.size())) return refuse(c, ee_status::kTooSmall);
  std::ranges::copy(bytes, s.open_block.data.begin() + offset);
  echo(c);
}

void close_block(EeCall& c) {
  const std::uint16_t id = c.word(0);
  EeStoreModel& s = c.store;
  if (!s.open_id) return refuse(c, ee_status::kNotLocked);
  if (*s.open_id != id) return refuse(c, ee_status::kOtherId);
  // Only here do the written bytes reach `blocks`, replacing a block of the same id. Clearing
  // open_id then makes further writes fail until the next generate_empty().
  s.blocks[id] = std::move(s.open_block);
  s.open_id.reset();
  echo(c);
}

void read_data(EeCall& c) {
  const std::uint16_t offset = c.word(2), n = c.word(4);
  const EeBlock* b = c.store.find(c.word(0));
  if (b == nullptr) return refuse(c, ee_status::kNoBlock);
  // Range comes before the count limit: 31 bytes from a block of 20 give kTooSmall, from a block
  // of 40 kUnknown.
  if (!in_range(*b, offset, n)) return refuse(c, ee_status::kTooSmall);
  if (n > kMaxReadCount) return refuse(c, ee_status::kUnknown);
  echo(c, {b->data.begin() + offset, b->data.begin() + offset + n});
}

void version_and_size(EeCall& c) {
  const EeBlock* b = c.store.find(c.word(0));
  if (b == nullptr) return refuse(c, ee_status::kNoBlock);
  std::vector<std::uint8_t> fields;
  put_word(fields, static_cast<std::uint32_t>(b->data.size()));
  fields.push_back(b->version);
  echo(c, fields);
}

void max_block_id(EeCall& c) {
  const auto& blocks = c.store.blocks;
  std::vector<std::uint8_t> fields;
  // Takes the last key in the map's order. A block still open is not in `blocks` and does not
  // count; an empty store answers 0.
  put_word(fields, blocks.empty() ? 0 : blocks.rbegin()->first);
  echo(c, fields);
}

void delete_block(EeCall& c) {
  const std::uint16_t id = c.word(0);
  EeStoreModel& s = c.store;
  if (s.find(id) == nullptr) return refuse(c, ee_status::kNoBlock);
  if (s.open_id == id) return refuse(c, ee_status::kInUse);
  s.blocks.erase(id);
  echo(c);
}

// Size of the data area, bytes in use, bytes free.
void space_info(EeCall& c) {
  const EeStoreModel& s = c.store;
  std::vector<std::uint8_t> fields;
  put_long(fields, s.capacity);
  put_long(fields, s.used());
  // The std::min keeps the unsigned difference from wrapping: 120 used of 100 reports 0 free.
  put_long(fields, s.capacity - std::min(s.used(), s.capacity));
  echo(c, fields);
}

// Also drops a block being written, so a write_data() that follows is refused with kNotLocked.
void erase_store(EeCall& c) {
  c.store.blocks.clear();
  c.store.open_id.reset();
  echo(c);
}

void write_in_place(EeCall& c) {
  const std::uint16_t id = c.word(0), offset = c.word(2);
  const auto bytes = c.params.subspan(4);
  EeStoreModel& s = c.store;
  auto it = s.blocks.find(id);
  if (it == s.blocks.end()) return refuse(c, ee_status::kNoBlock);
  // Closing the open block would replace the stored one and discard bytes written here.
  if (s.open_id == id) return refuse(c, ee_status::kInUse);
  if (!in_range(it->second, offset, bytes.size())) return refuse(c, ee_status::kTooSmall);
  // Under this fault the request is still echoed as a success, so only reading the block back
  // shows the loss.
  if (!c.phone.ee.faults.lose_in_place_writes)
    std::ranges::copy(bytes, it->second.data.begin() + offset);
  pending(c);
  echo(c);
}

void garbage_collection(EeCall& c) {
  // No block changes; the modelled work is only the time before the echo.
  c.next_gap = c.phone.ee.faults.gc_time;
  echo(c);
}

void invalidate(EeCall& c) {
  const std::uint8_t instance = c.params[0];
  switch (c.phone.ee.faults.invalidate) {
    case InvalidateFault::short_answer: return echo(c);
    case InvalidateFault::other_instance: return echo(c, {static_cast<std::uint8_t>(instance + 1)});
    case InvalidateFault::none: return echo(c, {instance});
  }
}

struct EeOp {
  std::uint8_t opcode;  // the EELITE opcode for a request both stores have
  std::size_t params;   // parameter bytes it needs at least
  bool both_stores;
  bool needs_store;     // refused with '1' while the store is not initialised
  void (*handle)(EeCall&);
};

// The handlers index their parameters unchecked, so each minimum must cover what they read:
// generate_empty needs 5 bytes for id, size and version. Extra bytes are not refused here.
constexpr std::array kEeOps{
    EeOp{0x01, 5, true, true, generate_empty},
    EeOp{0x02, 4, true, true, write_data},
    EeOp{0x03, 2, true, true, close_block},
    EeOp{0x04, 6, true, true, read_data},
    EeOp{0x05, 2, true, true, version_and_size},
    EeOp{0x06, 0, true, true, max_block_id},
    EeOp{0x07, 2, true, true, delete_block},
    EeOp{0x08, 0, true, true, space_info},
    EeOp{0x09, 0, true, true, erase_store},
    EeOp{0x1A, 4, false, true, write_in_place},
    EeOp{0x1B, 0, false, true, garbage_collection},
    EeOp{0x51, 1, false, false, invalidate},
};

// The row for `opcode` and the store it addresses; requests of one opcode each
// (write-in-place, garbage collection) belong to EEFULL.
const EeOp* find_op(std::uint8_t opcode, EeStoreId* store) {
  for (const EeOp& e : kEeOps) {
    if (e.opcode == opcode) {
      *store = e.both_stores ? EeStoreId::eelite : EeStoreId::eefull;
      return &e;
    }
    if (e.both_stores && e.opcode + kEefullOffset == opcode) {
      *store = EeStoreId::eefull;
      return &e;
    }
  }
  // `store` keeps the caller's value, which answer_ee() relies on for an unknown opcode.
  return nullptr;
}

}  // namespace

void answer_ee(PhoneState& s, const Request& r, Answer& a) {
  EeStoreId id = EeStoreId::eelite;
  const EeOp* e = find_op(r.opcode(), &id);
  EeCall c{s, s.ee.store(id), r, {}, a};
  const std::size_t n = r.data.size();
  // The length test must come first, since n - 1 would wrap for an empty request. The shortest
  // valid one is an opcode and its equal check byte, such as 06 06.
  if (n < 2 || xor_of(r.data.first(n - 1)) != r.data[n - 1])
    return refuse(c, ee_status::kBadRequest);
  if (e == nullptr) return refuse(c, ee_status::kUnknown);
  c.params = r.data.subspan(1, n - 2);
  // Must precede the handler call, as it is what makes word() and the fixed indexes valid.
  if (c.params.size() < e->params) return refuse(c, ee_status::kBadRequest);
  if (e->needs_store && !c.store.initialised) return refuse(c, ee_status::kNotInitialised);
  e->handle(c);
}

}  // namespace krx::phonesim
