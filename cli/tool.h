// The krx service tool as one function over the library's C interface: krx's main()
// calls it with the process's streams and a steady clock, the tests with string
// streams and the library's virtual clock.
#pragma once

#include <cstdint>
#include <ostream>

namespace krx::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the phone or the line failed, or the output could not be written
constexpr int kExitUsage = 2;   // bad arguments

// Monotonic nanoseconds: how the tool measures round trips and stages.
using NowFunction = std::int64_t (*)();
// Sleeps up to `ns` nanoseconds on the same clock; a signal may end it early.
using SleepFunction = void (*)(std::int64_t ns);

struct Io {
  std::ostream& out;  // results: human lines, or one JSON object with --json
  std::ostream& err;  // errors, with the library's texts
  NowFunction now;
  SleepFunction sleep;
  // The process started with its standard output closed: nothing written there
  // arrives (main() puts /dev/null in its place, so that no file the run opens takes
  // its number).
  bool out_closed = false;
  // Standard error is a terminal: long transfers show their progress there.
  bool err_is_terminal = false;
};

std::int64_t steady_now();
void steady_sleep(std::int64_t ns);

// Runs one command line (argv[0] is the program) and returns its exit status.
int run(int argc, const char* const* argv, const Io& io);

}  // namespace krx::cli
