// Service 0x05, the display requests: buffer address, refresh, redirect and restore,
// contrast, display type, switch-off and test patterns. Each answer starts with the
// request's opcode.
#include "phonesim/services.h"

namespace krx::phonesim {
namespace {

std::uint16_t word_at(const Request& r, std::size_t at) {
  return static_cast<std::uint16_t>(r.data[at] | (r.data[at + 1] << 8));
}

void echo(const Request& r, Answer& a) { a.frame(r.service, {r.opcode()}); }

constexpr std::size_t kRefreshRequest = 9;  // opcode, x, y, width, height (2 each)

}  // namespace

void answer_display_buffer(PhoneState& s, const Request& r, Answer& a) {
  const std::uint32_t v = s.display.buffer_address;
  a.frame(r.service, {r.opcode(), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}

void answer_display_refresh(PhoneState& s, const Request& r, Answer& a) {
  if (r.data.size() < kRefreshRequest) return;
  s.display.refreshes.push_back({word_at(r, 1), word_at(r, 3), word_at(r, 5), word_at(r, 7)});
  echo(r, a);
}

void answer_display_redirect(PhoneState& s, const Request& r, Answer& a) {
  s.display.redirected = true;
  echo(r, a);
}

void answer_display_restore(PhoneState& s, const Request& r, Answer& a) {
  s.display.redirected = false;
  echo(r, a);
}

void answer_display_contrast(PhoneState& s, const Request& r, Answer& a) {
  if (r.data.size() < 2) return;
  s.display.contrast = r.data[1];
  echo(r, a);
}

void answer_display_type(PhoneState& s, const Request& r, Answer& a) {
  a.frame(r.service, {r.opcode(), s.display.type});
}

void answer_display_off(PhoneState& s, const Request& r, Answer& a) {
  s.display.switched_off = true;
  echo(r, a);
}

// An accepted pattern is shown and echoed; another one is answered without the echo.
void answer_display_pattern(PhoneState& s, const Request& r, Answer& a) {
  if (r.data.size() < 2) return;
  const std::uint8_t p = r.data[1];
  if (!s.display.accepted_patterns.contains(p)) return echo(r, a);
  s.display.pattern = p;
  a.frame(r.service, {r.opcode(), p});
}

}  // namespace krx::phonesim
