#include "app/station_config.h"

#include <algorithm>
#include <charconv>

#include "app/texts.h"
#include "platform/ini/ini.h"

namespace krx::app {
namespace {

constexpr std::size_t kValueSize = 1024;
constexpr int kMaxSelector = 255;

std::string value_of(const char* ini_path, const char* key, std::string* why) {
  char buf[kValueSize] = {};
  ini::read_profile_string(text::kStationSection, key, "", buf, sizeof buf, ini_path, why);
  return buf;
}

}  // namespace

bool parse_selectors(const std::string& text, std::vector<int>* out) {
  out->clear();
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
  };
  for (skip(); i < text.size(); skip()) {
    int v = -1;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (ec != std::errc{} || v < 0 || v > kMaxSelector) return false;
    const std::size_t next = static_cast<std::size_t>(end - text.data());
    if (next < text.size() && text[next] != ' ' && text[next] != '\t' && text[next] != ',') return false;
    if (std::find(out->begin(), out->end(), v) != out->end()) return false;
    out->push_back(v);
    i = next;
  }
  return true;
}

bool read_station_config(const char* ini_path, const Options& o, RecordSettings* out, std::string* why) {
  *out = RecordSettings{};
  std::string unread;  // a file that cannot be read is said where the port is read
  out->station = value_of(ini_path, text::kStationNameKey, &unread);
  if (out->station.empty()) out->station = host_name();
  const std::string selectors = value_of(ini_path, text::kIdentityDataKey, &unread);
  if (!parse_selectors(selectors, &out->identity_selectors)) {
    *why = std::string(text::kIdentityDataKey) + " = " + selectors +
           ": not a list of hardware data selectors 0 to 255, each once";
    return false;
  }
  out->operator_name = o.operator_name;
  out->dut_ids = o.dut_ids;
  return true;
}

}  // namespace krx::app
