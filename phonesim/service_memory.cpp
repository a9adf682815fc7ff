// Service 0x02, the phone's memory. Requests: opcode, address (4), then
//   0x02 count (2)            read: answer 0x02 and the count bytes
//   0x30 value                byte write: answer 0x30
//   0x31 value (2)            word write: answer 0x31
//   0x01 count (2) bytes      block write: answer 0x01
// Multi-byte fields are little-endian. A request too short for its fields is ignored.
// In security mode a read is refused: the answer is the echo 0x02 alone.
#include <algorithm>
#include <vector>

#include "phonesim/services.h"

namespace krx::phonesim {
namespace {

constexpr std::size_t kAddressEnd = 5;       // opcode + 4 address bytes
constexpr std::size_t kMaxReadAnswer = 254;  // what one answer Frame can carry after the echo

std::uint32_t field(std::span<const std::uint8_t> d, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(d[at + i]) << (8 * i);
  return v;
}

bool consume_read_answer(MemoryArea& m) {
  if (m.reads_answered == 0) return false;
  if (m.reads_answered > 0) --m.reads_answered;
  return true;
}

}  // namespace

void answer_memory_read(PhoneState& s, const Request& r, Answer& a) {
  if (r.data.size() < kAddressEnd + 2) return;
  MemoryArea& m = s.memory;
  if (!consume_read_answer(m)) return;
  if (m.refuse_reads) return a.frame(r.service, {r.opcode()});
  const long wanted = static_cast<long>(field(r.data, kAddressEnd, 2)) + m.read_length_error;
  const auto count = static_cast<std::size_t>(std::clamp<long>(wanted, 0, kMaxReadAnswer));
  std::vector<std::uint8_t> out{r.opcode()};
  const std::vector<std::uint8_t> bytes = m.image.read(field(r.data, 1, 4), count);
  out.insert(out.end(), bytes.begin(), bytes.end());
  a.frame(r.service, out);
}

namespace {

// Writes `count` bytes found at `at` in the request, when the request holds them.
void write_memory(PhoneState& s, const Request& r, Answer& a, std::size_t at, std::size_t count) {
  if (r.data.size() < at + count) return;
  s.memory.image.write(field(r.data, 1, 4), r.data.subspan(at, count));
  a.frame(r.service, {r.opcode()});
}

}  // namespace

void answer_memory_write_byte(PhoneState& s, const Request& r, Answer& a) {
  write_memory(s, r, a, kAddressEnd, 1);
}

void answer_memory_write_word(PhoneState& s, const Request& r, Answer& a) {
  write_memory(s, r, a, kAddressEnd, 2);
}

void answer_memory_write_block(PhoneState& s, const Request& r, Answer& a) {
  if (r.data.size() < kAddressEnd + 2) return;
  write_memory(s, r, a, kAddressEnd + 2, field(r.data, kAddressEnd, 2));
}

}  // namespace krx::phonesim
