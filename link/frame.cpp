// Sending and reading KRX Frames, and waiting for the answer to a request.
#include "link/frame.h"

#include <array>
#include <cstring>

#include "krx/krx.h"
#include "link/arguments.h"
#include "link/error_code.h"
#include "link/late_answer.h"
#include "link/little_endian.h"
#include "link/port_table.h"
#include "link/trace.h"
#include "link/transfer.h"
#include "link/waits.h"
#include "platform/serial/device_table.h"
#include "platform/stop/stop_request.h"

namespace krx::link {
namespace {

int fail_read(Msg m) {
  set_error(Fn::WComRead, m);
  return 0;
}

bool header_valid(const std::array<std::uint8_t, kHeaderSize>& h) {
  return h[2] == check_byte(h[0], h[1]);
}

// Steps 1 and 2: up to three bytes in one request, then one at a time.
bool read_header(PortHandle h, std::array<std::uint8_t, kHeaderSize>& header) {
  int got = read_some(h, header);
  if (got <= 0) return false;
  for (auto n = static_cast<std::size_t>(got); n < kHeaderSize; ++n)
    if (read_some(h, {&header[n], 1}) != 1) return false;
  return true;
}

// Slides a three-byte window over single bytes until it holds a valid header.
bool resynchronise(PortHandle h, std::array<std::uint8_t, kHeaderSize>& header) {
  set_error(Fn::WComRead, Msg::WrongChecksum);
  for (int k = 0; k < kResyncByteLimit; ++k) {
    std::uint8_t b = 0;
    if (read_some(h, {&b, 1}) != 1) return false;
    header = {header[1], header[2], b};
    if (header_valid(header)) return true;
  }
  return false;
}

}  // namespace
int receive_frame(PortHandle h, std::uint8_t service, std::uint8_t opcode,
                  std::uint8_t* out_service, std::uint8_t* out_length, std::uint8_t* data) {
  if (FindDeviceIndex(h) == kNotFound) return 0;
  TemporaryTimeout step(h, waits::kReceiveStep);
  std::array<std::uint8_t, kMaxReceivedData> body{};
  int found = 0;
  // 64 bits: a saved timeout near 2^32 ms must not wrap the count of attempts.
  for (std::uint64_t counter = waits::kReceiveStep;; counter += waits::kReceiveStep) {
    std::uint8_t s = 0, len = 0;
    if (WComRead(h, &s, &len, body.data()) && (service == 0 || s == service) &&
        (opcode == 0 || body[0] == opcode)) {
      *out_service = s;
      *out_length = len;
      std::memcpy(data, body.data(), len);
      found = 1;
      break;
    }
    if (counter >= step.saved() || stop::requested()) break;
  }
  return found;
}

}  // namespace krx::link

using namespace krx;
using namespace krx::link;

extern "C" {

KRX_API int WComWrite(PortHandle h, uint8_t service, uint8_t length, const uint8_t* data) {
  if (length == 0 || length > kMaxSentData || data == nullptr) {
    set_error(Fn::WComWrite, Msg::CouldNotWrite);
    return 0;
  }
  std::array<std::uint8_t, kHeaderSize + kMaxSentData> frame{};
  frame[0] = service;
  frame[1] = length;
  frame[2] = check_byte(service, length);
  std::memcpy(frame.data() + kHeaderSize, data, length);
  // No request goes out while a stop is requested.
  if (stop::requested()) return fail(Fn::WComWrite, Msg::CouldNotWrite);
  // Answers carry no sequence number: whatever is still in the input, or still on its
  // way after an unanswered exchange, belongs to an earlier request and must not be
  // taken for the answer to this one.
  if (!drop_late_answers(h)) return fail(Fn::WComWrite, Msg::CouldNotWrite);
  serial::purge(device_of(h), serial::purge_rx);
  if (!write_all(h, {frame.data(), kHeaderSize + length})) {
    set_error(Fn::WComWrite, Msg::CouldNotWrite);
    return 0;
  }
  TestAndWriteTraceFrameHeader(h, frame.data(), kTraceSent);
  TestAndWriteTraceFrameData(h, data, length);
  return 1;
}

KRX_API int WComRead(PortHandle h, uint8_t* service, uint8_t* length, uint8_t* data) {
  if (!given(service, length, data)) return 0;
  std::array<std::uint8_t, kHeaderSize> header{};
  if (!read_header(h, header)) return fail_read(Msg::NoHeader);
  if (!header_valid(header) && !resynchronise(h, header)) return fail_read(Msg::NoHeader);
  const std::uint8_t len = header[1];
  if (len == 0) return fail_read(Msg::LengthZero);
  if (len > kMaxReceivedData) return fail_read(Msg::LengthOverflow);
  *service = header[0];
  *length = len;
  TestAndWriteTraceFrameHeader(h, header.data(), kTraceReceived);
  std::array<std::uint8_t, kMaxReceivedData> body{};
  if (read_some(h, {body.data(), len}) != len) return fail_read(Msg::Incomplete);
  std::memcpy(data, body.data(), len);
  TestAndWriteTraceFrameData(h, body.data(), len);
  return 1;
}

KRX_API int WComReceive(PortHandle h, uint8_t service, uint8_t opcode, uint8_t* out_service,
                        uint8_t* out_length, uint8_t* data) {
  if (!given(out_service, out_length, data)) return 0;
  const int i = FindDeviceIndex(h);
  if (i == kNotFound) return 0;
  // The answer may still come within as long again as this receive waited for it.
  const uint32_t window = ctoDevice[i].ReadTotalTimeoutConstant;
  const int found = receive_frame(h, service, opcode, out_service, out_length, data);
  if (!found) expect_late_answer(h, window);
  return found;
}

KRX_API uint16_t WGetWord(const uint8_t* bytes) {
  if (!given(bytes)) return 0;
  return le::get_u16(bytes);
}

KRX_API uint32_t WGetLong(const uint8_t* bytes) {
  if (!given(bytes)) return 0;
  return le::get_u32(bytes);
}

}  // extern "C"
