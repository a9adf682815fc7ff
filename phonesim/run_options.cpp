/*
 * Checks the text of two run options, carries them into a phone's state and reports that state as
 * a text file. The setters only fill PhoneOptions; apply_run_options must then copy the path into
 * the state, because write_report looks for it there.
 */
#include "phonesim/run_options.h"

#include <charconv>
#include <cstdio>
#include <fstream>

#include "phonesim/phone_options.h"
#include "phonesim/phone_state.h"

namespace krx::phonesim {
namespace {

constexpr std::uint32_t kMaxBlockSize = 4096;
constexpr std::size_t kMaxPathLength = 4096;

// The whole text must be digits: from_chars takes no sign or space for an unsigned type, and "12x"
// fails the end check. A number above max is still stored in *out.
bool parse_decimal(std::string_view v, std::uint32_t max, std::uint32_t* out) {
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
  return ec == std::errc{} && end == v.data() + v.size() && *out <= max;
}

const char* power_name(Power p) {
  switch (p) {
    case Power::off: return "off";
    case Power::loader: return "loader";
    case Power::firmware: return "firmware";
  }
  return "?";
}

}  // namespace

// "5:16" asks for block 5 with 16 bytes; "5:16:2" fails on the second colon. The options change
// only once both numbers have passed.
bool set_eefull_block_option(std::string_view v, PhoneOptions& o) {
  const auto colon = v.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint32_t id = 0, size = 0;
  if (!parse_decimal(v.substr(0, colon), 0xFFFF, &id)) return false;
  if (!parse_decimal(v.substr(colon + 1), kMaxBlockSize, &size)) return false;
  o.eefull_block = EefullBlockOption{static_cast<std::uint16_t>(id), static_cast<std::uint16_t>(size)};
  return true;
}

bool set_report_option(std::string_view v, PhoneOptions& o) {
  if (v.empty() || v.size() > kMaxPathLength) return false;
  o.report = std::string(v);
  return true;
}

void apply_run_options(Phone& phone, const PhoneOptions& o) {
  PhoneState& s = phone.state();
  // Replaces whatever data the block held with zeros.
  if (o.eefull_block) s.ee.eefull().blocks[o.eefull_block->id].data.assign(o.eefull_block->size, 0);
  if (o.report) s.report.path = *o.report;
}

void write_report(PhoneState& s) {
  // Counted before the path check, so closes without a report count too.
  ++s.report.closes;
  if (s.report.path.empty()) return;
  // Each report overwrites the last one.
  std::ofstream out(s.report.path, std::ios::trunc);
  out << "eefull " << kContrastBlock << ":";
  const EeBlock* block = s.ee.store(EeStoreId::eefull).find(kContrastBlock);
  if (block == nullptr) out << " none";
  // An existing but empty block prints nothing after the colon, unlike a missing one.
  for (std::size_t i = 0; block != nullptr && i < block->data.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", block->data[i]);
    out << hex;
  }
  char contrast[8] = "none";
  if (s.display.contrast) std::snprintf(contrast, sizeof contrast, "0x%02X", *s.display.contrast);
  out << "\ndisplay contrast: " << contrast << "\npower: " << power_name(s.power.power)
      << "\nport closes: " << s.report.closes << "\n";
}

}  // namespace krx::phonesim
