// Unframed byte transfer: single bytes and strings, each traced like a Frame.
#include "krx/krx.h"
#include "link/arguments.h"
#include "link/error_code.h"
#include "link/port_table.h"
#include "link/trace.h"
#include "link/transfer.h"
#include "platform/stop/stop_request.h"

using namespace krx;
using namespace krx::link;

extern "C" {

// No byte goes out while a stop is requested.
KRX_API int WComPut(PortHandle h, uint8_t byte) {
  if (stop::requested() || !write_all(h, {&byte, 1})) {
    set_error(Fn::WComPut, Msg::CouldNotWrite);
    return 0;
  }
  TestAndWriteTraceData(h, &byte, 1, kTraceSent);
  return 1;
}

// No byte within the timeout (0) and a failed request (-1) end alike: the last error is set, 0 is
// returned and *byte keeps its old value.
KRX_API int WComGet(PortHandle h, uint8_t* byte) {
  if (!given(byte)) return 0;
  uint8_t b = 0;
  if (read_some(h, {&b, 1}) != 1) {
    set_error(Fn::WComGet, Msg::CouldNotRead);
    return 0;
  }
  *byte = b;
  TestAndWriteTraceData(h, &b, 1, kTraceReceived);
  return 1;
}

KRX_API int WComGetWithTimeOut(PortHandle h, uint8_t* byte, uint32_t timeout_ms) {
  if (!given(byte)) return 0;
  // The destructor sets the old timeout back once the read's result is known; when the port
  // refuses timeout_ms, nothing is read.
  TemporaryTimeout timeout(h, timeout_ms);
  return timeout.in_force() ? WComGet(h, byte) : 0;
}

KRX_API int WComSendString(PortHandle h, uint8_t length, const uint8_t* bytes) {
  if (length == 0) return 1;
  if (bytes == nullptr || stop::requested() || !write_all(h, {bytes, length})) {
    set_error(Fn::WComWrite, Msg::CouldNotWrite);
    return 0;
  }
  TestAndWriteTraceData(h, bytes, length, kTraceSent);
  return 1;
}

// Collects bytes until a read fails, and returns 1 only when that silence follows at least one
// byte. With size 4 and a steady stream, three bytes and the terminator fill text, yet 0 comes
// back.
KRX_API int WComGetString(PortHandle h, uint8_t size, char* text) {
  if (size == 0 || text == nullptr) return 0;
  int n = 0;
  bool ended_by_silence = false;
  while (n < size - 1) {
    uint8_t b = 0;
    if (!WComGet(h, &b)) {
      ended_by_silence = true;
      break;
    }
    text[n++] = static_cast<char>(b);
  }
  text[n] = '\0';
  return n > 0 && ended_by_silence;
}

}  // extern "C"
