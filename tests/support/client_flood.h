// A client that floods krx-phonesim, for the flood suite and benchmark: a loopback
// TCP connection or a raw pseudo terminal, written to as fast as the server's side
// takes the bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krx::test {

struct FloodUnit {
  const char* what;
  std::vector<std::uint8_t> bytes;  // sent again and again
};

// Bytes that are no Frame, and pings whose answers are never read.
extern const FloodUnit kFloodUnits[2];

// A non-blocking connection to TCP `port` of the loopback address, waited for at
// most 1 s; -1 if no socket.
int connect_loopback(int port);
// The terminal at `path` opened non-blocking, raw at 57600 Bd; -1 if it cannot be.
int open_raw_terminal(const std::string& path);

struct FloodResult {
  std::size_t sent = 0;  // bytes the system took
  long most_kb = -1;     // the largest resident memory of the watched process seen
};

// Writes `unit` over and over to a non-blocking `fd` for `ms`, in whole units however
// the writes split. With a `watch` process, its resident memory is read before and
// after every write.
FloodResult flood(int fd, const std::vector<std::uint8_t>& unit, double ms, pid_t watch = -1);

}  // namespace krx::test
