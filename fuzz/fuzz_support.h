// What the fuzz targets share: the input read as parameters and a byte stream, and
// COM1 open on a virtual phone in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "krx/krx.h"
#include "link/port_table.h"
#include "phonesim/phone.h"
#include "phonesim/phone_state.h"
#include "platform/clock/clock.h"
#include "platform/serial/device_table.h"

namespace krx::fuzz {

// The input, taken from the front: single parameter bytes, then the rest.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  // Up to n bytes; fewer when the input ends.
  std::span<const std::uint8_t> take(std::size_t n) {
    const std::size_t k = n < bytes_.size() ? n : bytes_.size();
    std::span<const std::uint8_t> out = bytes_.first(k);
    bytes_ = bytes_.subspan(k);
    return out;
  }
  std::span<const std::uint8_t> rest() { return take(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A broken invariant: say which and stop, so that libFuzzer keeps the input.
[[noreturn]] inline void broken(const char* what, unsigned long long a, unsigned long long b) {
  std::fprintf(stderr, "invariant broken: %s (%llu, %llu)\n", what, a, b);
  std::abort();
}

inline std::uint64_t elapsed_ms(clock::Nanos since) {
  return static_cast<std::uint64_t>((clock::now() - since) / clock::kNanosPerMilli);
}

inline void within(const char* what, std::uint64_t took_ms, std::uint64_t bound_ms) {
  if (took_ms > bound_ms) broken(what, took_ms, bound_ms);
}

// COM1 open on a fresh phone in virtual time for one input; closed again after.
class SimPort {
 public:
  SimPort() {
    clock::use_virtual(clock::millis(1'000'000));
    phonesim::reset_bench();
    ::setenv("KRX_COM1", "sim:,record=full", 1);  // the targets count the requests sent
    h_ = WComOpen(0, 57600);
    if (h_ == KRX_INVALID_HANDLE) broken("COM1 opens on sim:", 0, 0);
  }
  ~SimPort() {
    WComClose(h_);
    if (serial::open_device_count() != 0) broken("no device left open", serial::open_device_count(), 0);
  }
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  PortHandle handle() const { return h_; }
  phonesim::Phone& phone() { return phonesim::bench("default"); }

 private:
  PortHandle h_ = KRX_INVALID_HANDLE;
};

}  // namespace krx::fuzz
