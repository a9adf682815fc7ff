#include "link/trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "link/error_code.h"
#include "platform/clock/clock.h"
#include "platform/file/file.h"

namespace krx::link {

std::array<std::FILE*, kPortCount> thDevice{};
std::array<std::int64_t, kPortCount> liTraceStart{};
std::int64_t liCounterFrequency = 0;

namespace {

constexpr std::size_t kDataLineSize = 200;
constexpr std::size_t kHeaderLineSize = 100;
constexpr std::size_t kByteFieldSize = 3;  // "XX," or "XX" before the line end
constexpr std::size_t kLineEndSize = 2;

int traced_entry(PortHandle h) {
  for (int i = 0; i < kPortCount; ++i)
    if (ghDevice[i] == h && thDevice[i] != nullptr) return i;
  return kNotFound;
}

// Milliseconds since the trace start; the low 32 bits, read as signed.
long trace_time(int i) {
  // ticks x 1000 / frequency, truncated, without letting ticks x 1000 overflow.
  const std::int64_t ticks = clock::perf_counter() - liTraceStart[i];
  const std::int64_t ms = ticks / liCounterFrequency * 1000 +
                          ticks % liCounterFrequency * 1000 / liCounterFrequency;
  return static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(ms)));
}

void write_line(int i, const char* text, std::size_t n) {
  std::fwrite(text, 1, n, thDevice[i]);
  std::fflush(thDevice[i]);
}

// Appends "XX," for each byte but the last of a line and "XX\r\n" for the last.
// Bytes that do not fit continue on further lines, each starting with `prefix`.
void write_byte_fields(int i, const char* prefix, std::size_t prefix_len,
                       const std::uint8_t* bytes, int count) {
  char line[kDataLineSize];
  std::size_t n = 0;
  std::memcpy(line, prefix, prefix_len);
  n = prefix_len;
  for (int k = 0; k < count; ++k) {
    bool last = k + 1 == count ||
                n + kByteFieldSize + kByteFieldSize + kLineEndSize + 1 > kDataLineSize;
    n += static_cast<std::size_t>(
        std::snprintf(line + n, kDataLineSize - n, last ? "%.2X\r\n" : "%.2X,", bytes[k]));
    if (last) {
      write_line(i, line, n);
      std::memcpy(line, prefix, prefix_len);
      n = prefix_len;
    }
  }
}

}  // namespace

void stop_trace(int index) {
  if (index < 0 || index >= kPortCount || thDevice[index] == nullptr) return;
  std::fclose(thDevice[index]);
  thDevice[index] = nullptr;
}

int TestAndWriteTraceData(PortHandle h, const std::uint8_t* bytes, int count, int direction) {
  int i = traced_entry(h);
  if (i == kNotFound) return 0;
  char prefix[kHeaderLineSize];
  int len = std::snprintf(prefix, sizeof prefix, "%d: T:%ld D:", direction, trace_time(i));
  write_byte_fields(i, prefix, static_cast<std::size_t>(len), bytes, count);
  return 1;
}

int TestAndWriteTraceFrameHeader(PortHandle h, const std::uint8_t* header, int direction) {
  int i = traced_entry(h);
  if (i == kNotFound) return 0;
  char line[kHeaderLineSize];
  int len = std::snprintf(line, sizeof line, "%d: T:%ld S:%.2X L:%.2X C:%.2X D:", direction,
                          trace_time(i), header[0], header[1], header[2]);
  write_line(i, line, static_cast<std::size_t>(len));
  return 1;
}

int TestAndWriteTraceFrameData(PortHandle h, const std::uint8_t* bytes, int count) {
  int i = traced_entry(h);
  if (i == kNotFound) return 0;
  write_byte_fields(i, "", 0, bytes, count);
  return 1;
}

int TestAndWriteTraceFailure(PortHandle h, int direction, const char* reason) {
  int i = traced_entry(h);
  if (i == kNotFound) return 0;
  char line[kDataLineSize];
  int len = std::snprintf(line, sizeof line, "%d: T:%ld E:%s\r\n", direction, trace_time(i), reason);
  write_line(i, line, std::min(static_cast<std::size_t>(len), sizeof line - 1));
  return 1;
}

}  // namespace krx::link

using namespace krx;
using namespace krx::link;

extern "C" {

KRX_API int WComStartDebugging(PortHandle h, const char* file_name) {
  int i = FindDeviceIndex(h);
  if (i == kNotFound) {
    set_error(Fn::WComClose, Msg::InvalidHandle);
    return 0;
  }
  if (thDevice[i] != nullptr) {
    set_error(Fn::WComOpen, Msg::DeviceInUse);
    return 0;
  }
  // A regular file only, opened without blocking and locked before it is emptied:
  // another port's trace file keeps its lines.
  std::FILE* f = file::open_trace(file_name, nullptr);
  if (f == nullptr) {
    set_error(Fn::WComOpen, Msg::CouldNotOpen);
    return 0;
  }
  thDevice[i] = f;
  liTraceStart[i] = clock::perf_counter();
  liCounterFrequency = clock::perf_frequency();
  return 1;
}

KRX_API int WComSopDebugging(PortHandle h) {
  int i = FindDeviceIndex(h);
  if (i == kNotFound) {
    set_error(Fn::WComClose, Msg::InvalidHandle);
    return 0;
  }
  if (thDevice[i] == nullptr || std::fclose(thDevice[i]) != 0) {
    thDevice[i] = nullptr;
    set_error(Fn::WComClose, Msg::CouldNotClose);
    return 0;
  }
  thDevice[i] = nullptr;
  return 1;
}

}  // extern "C"
