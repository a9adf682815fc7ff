// The end of a station run: one row per port and the last line.
#include <algorithm>
#include <array>

#include "app/station.h"

namespace krx::app {
namespace {

const char* outcome_name(PortOutcome o) {
  switch (o) {
    case PortOutcome::success: return "success";
    case PortOutcome::failure: return "failure";
    case PortOutcome::interrupted: return "interrupted";
  }
  // Reached only by a value outside the three enumerators, which then reads as a failure.
  return "failure";
}

}  // namespace

std::string station_table(const std::vector<PortRow>& rows) {
  std::vector<std::array<std::string, 6>> cells{
      {"port", "device", "identification", "contrast", "outcome", "reason"}};
  for (const PortRow& r : rows)
    cells.push_back({"COM" + std::to_string(r.record.port), r.record.device,
                     ident_text(r.record), contrast_text(r.record), outcome_name(r.outcome),
                     popups_text(r.record)});
  std::array<std::size_t, 6> width{};
  // The header row counts too, so no cell is longer than its width and the unsigned subtraction in
  // the padding cannot wrap.
  for (const auto& line : cells)
    for (std::size_t i = 0; i < width.size(); ++i) width[i] = std::max(width[i], line[i].size());
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // With "COM10" as the widest port, "COM3" gets 5 - 4 + 2 = 3 blanks.
      if (i + 1 < line.size()) text += std::string(width[i] - line[i].size() + 2, ' ');
    }
    // An empty reason would leave the outcome column's padding at the line's end.
    text.erase(text.find_last_not_of(' ') + 1);
    out += text + "\n";
  }
  return out;
}

std::string station_result(const std::vector<PortRow>& rows) {
  // An interrupted port counts as failed: one success, one failure and one interruption give "2 of
  // 3 ports". No rows give success.
  const auto failed = std::count_if(rows.begin(), rows.end(), [](const PortRow& r) {
    return r.outcome != PortOutcome::success;
  });
  if (failed == 0) return "result: success";
  return "result: failure (" + std::to_string(failed) + " of " + std::to_string(rows.size()) +
         " ports)";
}

}  // namespace krx::app
