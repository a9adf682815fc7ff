// The per-port trace file: one text line per successful transfer.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "krx/krx.h"
#include "link/port_table.h"

namespace krx::link {

enum TraceDirection : int { kTraceSent = 1, kTraceReceived = 2 };

extern std::array<std::FILE*, kPortCount> thDevice;
extern std::array<std::int64_t, kPortCount> liTraceStart;
extern std::int64_t liCounterFrequency;

// Ends the trace of entry `index` (0..9), if one runs: its file is closed. Closing a
// port does this, so a trace never outlives its port.
void stop_trace(int index);

int TestAndWriteTraceData(PortHandle h, const std::uint8_t* bytes, int count, int direction);
int TestAndWriteTraceFrameHeader(PortHandle h, const std::uint8_t* header, int direction);
int TestAndWriteTraceFrameData(PortHandle h, const std::uint8_t* bytes, int count);
// A failed transfer: "%d: T:%ld E:" with direction and time, then the reason.
int TestAndWriteTraceFailure(PortHandle h, int direction, const char* reason);

}  // namespace krx::link
