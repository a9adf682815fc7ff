// The end of a station run: one row per port and the last line; for a shift, the
// counts per port.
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
  // Reached only by a value outside the enumerators; station_result counts such a value as failed
  // too.
  return "failure";
}

// Columns padded to their widest cell, two spaces apart, no trailing blanks.
template <std::size_t N>
std::string aligned(const std::vector<std::array<std::string, N>>& cells) {
  // Widths must be known before the first line is written, so the cells are gone through twice.
  std::array<std::size_t, N> width{};
  for (const auto& line : cells)
    for (std::size_t i = 0; i < N; ++i) width[i] = std::max(width[i], line[i].size());
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
      text += line[i];
      // With a column 5 wide, "COM3" gets 5 - 4 + 2 = 3 blanks and "COM12" gets 2. The last column
      // needs no padding.
      if (i + 1 < N) text += std::string(width[i] - line[i].size() + 2, ' ');
    }
    // Blanks pile up at the end when the last cells are empty, as a reason can be. For a line of
    // blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole line is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    out += text + "\n";
  }
  return out;
}

}  // namespace

std::string station_table(const std::vector<PortRow>& rows) {
  // The heading is an ordinary first row, so it counts towards the widths; the cells pushed below
  // must keep its order.
  std::vector<std::array<std::string, 6>> cells{
      {"port", "device", "identification", "contrast", "outcome", "reason"}};
  for (const PortRow& r : rows)
    cells.push_back({"COM" + std::to_string(r.record.port), r.record.device,
                     ident_text(r.record), contrast_text(r.record), outcome_name(r.outcome),
                     reason_text(r.record)});
  return aligned(cells);
}

// An interrupted port counts as failed: one failure and one interruption among 4 ports give
// "result: failure (2 of 4 ports)". No rows at all give success.
std::string station_result(const std::vector<PortRow>& rows) {
  const auto failed = std::count_if(rows.begin(), rows.end(), [](const PortRow& r) {
    return r.outcome != PortOutcome::success;
  });
  if (failed == 0) return "result: success";
  return "result: failure (" + std::to_string(failed) + " of " + std::to_string(rows.size()) +
         " ports)";
}

namespace {

// Port and runs, one column per entry of kOutcomeNames, then the yield. A new outcome there widens
// the table by itself.
constexpr std::size_t kCountColumns = 2 + kOutcomeNames.size() + 1;
using CountLine = std::array<std::string, kCountColumns>;

// Outcome counts start at index 2, after the name and the runs; of has to follow the order of
// kOutcomeNames, as the heading in counts_table does.
CountLine count_line(const std::string& name, int runs, const std::array<int, kOutcomeNames.size()>& of,
                     std::optional<double> yield) {
  CountLine line{name, std::to_string(runs)};
  for (std::size_t i = 0; i < of.size(); ++i) line[2 + i] = std::to_string(of[i]);
  line[kCountColumns - 1] = yield_text(yield);
  return line;
}

}  // namespace

std::string counts_table(const RunCounts& counts, const std::vector<int>& ports) {
  CountLine head{"port", "runs"};
  for (std::size_t i = 0; i < kOutcomeNames.size(); ++i) head[2 + i] = kOutcomeNames[i].name;
  head[kCountColumns - 1] = "yield";
  std::vector<CountLine> cells{head};
  std::array<int, kOutcomeNames.size()> all{};
  // The totals are asked of counts, not added up from the port rows.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = counts.of(kOutcomeNames[i].outcome);
  for (const int port : ports) {
    std::array<int, kOutcomeNames.size()> of{};
    for (std::size_t i = 0; i < of.size(); ++i) of[i] = counts.port_of(port, kOutcomeNames[i].outcome);
    cells.push_back(count_line("COM" + std::to_string(port), counts.port_runs(port), of,
                               counts.port_yield(port)));
  }
  cells.push_back(count_line("all", counts.runs(), all, counts.yield()));
  return aligned(cells);
}

// Names just the passes and fails; a run with another outcome is still in the number of runs, so
// the two need not add up to it.
std::string counts_result(const RunCounts& counts) {
  return "result: " + std::to_string(counts.runs()) + " runs, " +
         std::to_string(counts.of(Outcome::pass)) + " pass, " +
         std::to_string(counts.of(Outcome::fail)) + " fail, yield " + yield_text(counts.yield());
}

}  // namespace krx::app
