// Service 0x07, the Gbs memory allocator, and the DSP requests of service 0x05: boot
// from phone memory, commands, prepare, timing, firmware version.
#include <algorithm>

#include "phonesim/services.h"

namespace krx::phonesim {
namespace {

std::uint32_t le32(std::span<const std::uint8_t> d) {
  return d.size() < 4 ? 0
                      : static_cast<std::uint32_t>(d[0] | d[1] << 8 | d[2] << 16) |
                            static_cast<std::uint32_t>(d[3]) << 24;
}

std::uint16_t le16(std::span<const std::uint8_t> d) {
  return d.size() < 2 ? 0 : static_cast<std::uint16_t>(d[0] | d[1] << 8);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An answer shortened by `cut` bytes from its end; the opcode always stays.
void answer_cut(Answer& a, std::uint8_t service, std::vector<std::uint8_t> data, int cut,
                Nanos delay = 0) {
  const auto keep = std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(data.size()) - cut);
  data.resize(static_cast<std::size_t>(keep));
  a.frame_after(delay, service, data);
}

}  // namespace

void answer_gbs_alloc(PhoneState& s, const Request& r, Answer& a) {
  DspArea& dsp = s.dsp;
  const std::uint16_t size = le16(r.data.subspan(1));
  dsp.alloc_sizes.push_back(size);
  std::uint32_t address = 0;
  if (!dsp.alloc_returns_zero) {
    address = dsp.next_address;
    dsp.allocated[address] = size;
    dsp.next_address += (static_cast<std::uint32_t>(size) + 0xFFu) & ~0xFFu;
  }
  std::vector<std::uint8_t> data{r.opcode()};
  put32(data, address);
  answer_cut(a, r.service, std::move(data), dsp.alloc_answer_cut, dsp.alloc_answer_delay);
}

void answer_gbs_free(PhoneState& s, const Request& r, Answer& a) {
  const std::uint32_t address = le32(r.data.subspan(1));
  s.dsp.freed.push_back(address);
  s.dsp.allocated.erase(address);
  a.frame(r.service, {r.opcode()});
}

void answer_gbs_redirect(PhoneState& s, const Request& r, Answer& a) {
  for (std::uint8_t b : r.data.subspan(1)) s.dsp.redirects.push_back(b);
  a.frame(r.service, {r.opcode()});
}

// The DSP starts on the memory block allocated at the address; an address the
// allocator never handed out starts nothing and gets no answer.
void answer_dsp_boot(PhoneState& s, const Request& r, Answer& a) {
  DspArea& dsp = s.dsp;
  const std::uint32_t address = le32(r.data.subspan(1));
  dsp.boot_addresses.push_back(address);
  if (dsp.boot_commands_unanswered > 0) {
    --dsp.boot_commands_unanswered;
    return;
  }
  const auto block = dsp.allocated.find(address);
  if (block == dsp.allocated.end()) return;
  dsp.image = s.memory.image.read(address, block->second);
  dsp.running = true;
  a.frame(r.service, {r.opcode()});
}

// Opcode, word count, then the words; the count is taken only as far as words came.
void answer_dsp_command(PhoneState& s, const Request& r, Answer& a) {
  const std::span<const std::uint8_t> words = r.data.subspan(std::min<std::size_t>(3, r.data.size()));
  const std::size_t n = std::min<std::size_t>(le16(r.data.subspan(1)), words.size() / 2);
  std::vector<std::uint16_t> command;
  for (std::size_t i = 0; i < n; ++i) command.push_back(le16(words.subspan(2 * i)));
  s.dsp.commands.push_back(std::move(command));
  if (s.dsp.dsp_commands_unanswered > 0) {
    --s.dsp.dsp_commands_unanswered;
    return;
  }
  a.frame(r.service, {r.opcode()});
}

void answer_dsp_version(PhoneState& s, const Request& r, Answer& a) {
  const std::uint16_t v = s.dsp.firmware_version;
  answer_cut(a, r.service,
             {r.opcode(), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)},
             s.dsp.version_answer_cut);
}

}  // namespace krx::phonesim
