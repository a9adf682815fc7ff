#include "phonesim/phone_report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace krx::phonesim {
namespace {

constexpr std::uint16_t kReportedBlock = 5007;

const char* power_name(Power p) {
  switch (p) {
    case Power::off: return "off";
    case Power::loader: return "loader";
    case Power::firmware: return "firmware";
  }
  return "?";
}

std::string report_text(const PhoneState& s, int closes) {
  std::ostringstream out;
  out << "eefull " << kReportedBlock << ":";
  const EeBlock* block = s.ee.store(EeStoreId::eefull).find(kReportedBlock);
  if (block == nullptr) out << " none";
  for (std::size_t i = 0; block != nullptr && i < block->data.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", block->data[i]);
    out << hex;
  }
  char contrast[8] = "none";
  if (s.display.contrast) std::snprintf(contrast, sizeof contrast, "0x%02X", *s.display.contrast);
  out << "\ndisplay contrast: " << contrast << "\npower: " << power_name(s.power.power)
      << "\nport closes: " << closes << "\n";
  return out.str();
}

}  // namespace

void PhoneReport::port_closed(const PhoneState& s) {
  ++closes_;
  write(s);
}

void PhoneReport::write(const PhoneState& s) const {
  if (path_.empty()) return;
  const std::string next = path_ + ".new";
  {
    std::ofstream out(next, std::ios::trunc | std::ios::binary);
    out << report_text(s, closes_);
    if (!out.flush()) return;
  }
  std::error_code ec;
  std::filesystem::rename(next, path_, ec);
}

}  // namespace krx::phonesim
