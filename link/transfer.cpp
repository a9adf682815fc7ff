#include "link/transfer.h"

#include "link/port_table.h"
#include "link/trace.h"
#include "platform/serial/device_table.h"

namespace krx::link {

namespace {

// A transfer that failed on the port's device: its reason goes into the trace.
void trace_failure(PortHandle h, serial::Status st, int direction) {
  if (st != serial::Status::ok && st != serial::Status::bad_handle)
    TestAndWriteTraceFailure(h, direction, serial::line_failure(device_of(h)));
}

}  // namespace

bool write_all(PortHandle h, std::span<const std::uint8_t> bytes) {
  std::size_t put = 0;
  const serial::Status st = serial::write(device_of(h), bytes, &put);
  trace_failure(h, st, kTraceSent);
  return st == serial::Status::ok && put == bytes.size();
}

int read_some(PortHandle h, std::span<std::uint8_t> bytes) {
  std::size_t got = 0;
  const serial::Status st = serial::read(device_of(h), bytes, &got);
  trace_failure(h, st, kTraceReceived);
  if (st != serial::Status::ok) return -1;
  return static_cast<int>(got);
}

}  // namespace krx::link
