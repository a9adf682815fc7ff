// Service 0x05, hardware identification. Answers:
//   0x21                    -> 0x21, identification (2, little-endian)
//   0x24 selector           -> 0x24, selector, information byte
//   0x25 selector           -> 0x25, selector, the selector's data bytes
// The IdentArea's faults change an answer's length, echo or selector echo.
#include <vector>

#include "phonesim/services.h"

namespace krx::phonesim {
namespace {

// The selector of a request, or nothing when the request carries none.
std::optional<std::uint8_t> selector_of(const Request& r) {
  if (r.data.size() < 2) return std::nullopt;
  return r.data[1];
}

void send_with_faults(const IdentArea& id, const Request& r, std::vector<std::uint8_t> out,
                      Answer& a) {
  if (id.selector_echo && out.size() > 1) out[1] = *id.selector_echo;
  if (id.answer_length) out.resize(*id.answer_length, 0);
  if (id.echo && !out.empty()) out[0] = *id.echo;
  a.frame(r.service, out);
}

}  // namespace

void answer_hardware_ident(PhoneState& s, const Request& r, Answer& a) {
  const std::uint16_t v = s.ident.identification;
  send_with_faults(s.ident, r,
                   {r.opcode(), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)},
                   a);
}

void answer_hardware_info(PhoneState& s, const Request& r, Answer& a) {
  const auto sel = selector_of(r);
  if (!sel) return;
  const auto it = s.ident.info.find(*sel);
  const std::uint8_t info = it == s.ident.info.end() ? 0 : it->second;
  send_with_faults(s.ident, r, {r.opcode(), *sel, info}, a);
}

void answer_hardware_data(PhoneState& s, const Request& r, Answer& a) {
  const auto sel = selector_of(r);
  if (!sel) return;
  std::vector<std::uint8_t> out{r.opcode(), *sel};
  if (const auto it = s.ident.data.find(*sel); it != s.ident.data.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  send_with_faults(s.ident, r, std::move(out), a);
}

}  // namespace krx::phonesim
