// Sending and reading KRX Frames (the wait for an answer: link/answer.cpp).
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

int read_frame(PortHandle h, std::uint8_t* service, std::uint8_t* length, std::uint8_t* data,
               clock::Nanos* header_at) {
  std::array<std::uint8_t, kHeaderSize> header{};
  if (!read_header(h, header)) return fail_read(Msg::NoHeader);
  if (!header_valid(header) && !resynchronise(h, header)) return fail_read(Msg::NoHeader);
  *header_at = clock::now();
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
  note_frame_read(h, header[0], {body.data(), len}, *header_at);
  return 1;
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
  // way for an earlier request, must not be taken for the answer to this one.
  // A stop ends the wait; the attempts it waited for stay noted, for the next request.
  if (!settle_before_request(h, service, {data, length}))
    return fail(Fn::WComWrite, Msg::CouldNotWrite);
  serial::purge(device_of(h), serial::purge_rx);
  const clock::Nanos sent = clock::now();
  if (!write_all(h, {frame.data(), kHeaderSize + length})) {
    set_error(Fn::WComWrite, Msg::CouldNotWrite);
    return 0;
  }
  note_request(h, service, {data, length}, sent);
  TestAndWriteTraceFrameHeader(h, frame.data(), kTraceSent);
  TestAndWriteTraceFrameData(h, data, length);
  return 1;
}

KRX_API int WComRead(PortHandle h, uint8_t* service, uint8_t* length, uint8_t* data) {
  if (!given(service, length, data)) return 0;
  clock::Nanos header_at = 0;
  if (!read_frame(h, service, length, data, &header_at)) return 0;
  // The caller reads Frames itself: this one answers the oldest request it may answer.
  note_frame(h, *service, data[0], Taken::as_answer);
  return 1;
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
