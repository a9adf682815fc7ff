// Phone memory by byte, word and range: ranges go in chunks, each answered before
// the next is sent. Chunks already done stay done when a later one fails; how many
// bytes were moved is kept for WGetMemoryTransferred. A stop ends a peek at once and
// a poke only before its first chunk: once begun, a poke writes every chunk.
#include <algorithm>
#include <cstdint>

#include "commands/request_catalogue.h"
#include "krx/krx.h"
#include "link/arguments.h"
#include "link/error_code.h"
#include "link/little_endian.h"
#include "platform/stop/stop_request.h"

namespace krx::commands {
namespace {

// A read refused (security mode) is answered by the echo alone.
constexpr std::uint8_t kRefusedRead = 1;

// Reads `count` (1..31) bytes at `address`. Only an answer that carries exactly them is
// its answer; one of another length answers another read, and is dropped.
bool read_chunk(PortHandle h, uint32_t address, std::uint16_t count, uint8_t* out) {
  if (!WReadMemory(h, address, count)) return false;
  Answer a;
  const auto length = static_cast<std::uint8_t>(count + 1);
  Expected e = answer_of(Request::ReadMemory, length, length);
  e.refusal_length = kRefusedRead;
  if (!link::receive_fitting(h, e, a) || a.length != length) return false;
  std::copy_n(a.data.begin() + 1, count, out);
  return true;
}

bool write_chunk(PortHandle h, uint32_t address, std::uint16_t count, const uint8_t* in) {
  Answer a;
  return WAWriteMemoryBlock(h, address, count, in) &&
         receive_answer(h, Request::WriteMemoryBlock, a);
}

// The bytes the last ranged peek or poke moved.
uint32_t transferred = 0;

// Splits [start, end) into chunks of at most `max` bytes, in address order.
template <typename Chunk>
int transfer(link::Fn fn, uint32_t start, uint32_t end, std::uint16_t max, Chunk chunk) {
  transferred = 0;
  if (end <= start) {
    link::set_error(fn, link::Msg::NothingToDo);
    return 0;
  }
  for (uint32_t done = 0, n = end - start; done < n;) {
    const auto c = static_cast<std::uint16_t>(std::min<uint32_t>(max, n - done));
    if (!chunk(start + done, c, done)) return 0;
    done += c;
    transferred = done;
  }
  return 1;
}

}  // namespace
}  // namespace krx::commands

using namespace krx;
using namespace krx::commands;

extern "C" {

KRX_API int WPeekByte(PortHandle h, uint32_t address, uint8_t* value) {
  if (!link::given(value)) return 0;
  uint8_t b = 0;
  if (!read_chunk(h, address, 1, &b)) return 0;
  *value = b;
  return 1;
}

KRX_API int WPeekWord(PortHandle h, uint32_t address, uint16_t* value) {
  if (!link::given(value)) return 0;
  uint8_t w[2] = {};
  if (!read_chunk(h, address, 2, w)) return 0;
  *value = link::le::get_u16(w);
  return 1;
}

KRX_API int WPeekMemory(PortHandle h, uint32_t start, uint32_t end, uint8_t* buffer) {
  if (end > start && !link::given(buffer)) return 0;
  return transfer(link::Fn::WPeekMemory, start, end, kMaxReadCount,
                  [&](uint32_t a, std::uint16_t c, uint32_t at) {
                    return read_chunk(h, a, c, buffer + at);
                  });
}

KRX_API int WPokeByte(PortHandle h, uint32_t address, uint8_t value) {
  Answer a;
  return WAWriteMemoryByte(h, address, value) && receive_answer(h, Request::WriteMemoryByte, a);
}

KRX_API int WPokeWord(PortHandle h, uint32_t address, uint16_t value) {
  Answer a;
  return WAWriteMemoryWord(h, address, value) && receive_answer(h, Request::WriteMemoryWord, a);
}

KRX_API int WPokeMemory(PortHandle h, uint32_t start, uint32_t end, const uint8_t* source) {
  if (end > start && !link::given(source)) return 0;
  if (end > start && stop::requested()) {
    transferred = 0;
    return link::fail_interrupted();
  }
  // Once the first chunk is on its way, a stop waits for the last.
  stop::Uncut uncut;
  return transfer(link::Fn::WPokeMemory, start, end, kMaxWriteCount,
                  [&](uint32_t a, std::uint16_t c, uint32_t at) {
                    return write_chunk(h, a, c, source + at);
                  });
}

KRX_API uint32_t WGetMemoryTransferred(void) { return transferred; }

}  // extern "C"
