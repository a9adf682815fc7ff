/*
 * Counts finished runs by outcome, in total and per port, and turns the tallies into the
 * operator's text and into JSON. add is the only method that changes the counts; the others read
 * them, and text and JSON take the yield from the same yield_of, so the two agree. A port has no
 * tally until its first run, and the readers use find, so that asking about a port never creates
 * an entry.
 */
#include "app/run_counts.h"

#include <cstdio>
#include <numeric>

namespace krx::app {
namespace {

// The enumerator's value is the index into a Tally, so it must stay below kOutcomeNames.size().
std::size_t index_of(Outcome o) { return static_cast<std::size_t>(o); }

}  // namespace

std::string yield_text(std::optional<double> y) {
  if (!y) return "none";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f%%", *y * 100.0);
  return buf;
}

void RunCounts::add(const RunRecord& r) {
  ++total_[index_of(r.outcome)];
  // operator[] creates a missing port's tally filled with zeros, so its first run counts from 0.
  ++ports_[r.port][index_of(r.outcome)];
}

int RunCounts::runs() const { return std::accumulate(total_.begin(), total_.end(), 0); }
int RunCounts::of(Outcome o) const { return total_[index_of(o)]; }

int RunCounts::port_runs(int port) const {
  const auto it = ports_.find(port);
  return it == ports_.end() ? 0 : std::accumulate(it->second.begin(), it->second.end(), 0);
}

int RunCounts::port_of(int port, Outcome o) const {
  const auto it = ports_.find(port);
  return it == ports_.end() ? 0 : it->second[index_of(o)];
}

std::optional<double> RunCounts::yield_of(const Tally& t) {
  const int pass = t[index_of(Outcome::pass)], fail = t[index_of(Outcome::fail)];
  // Keeps 0 / 0 from giving a NaN; the caller gets none instead.
  if (pass + fail == 0) return std::nullopt;
  // The cast comes before the division, which would otherwise be one of integers: 12 / 13 must
  // give 0.923, not 0.
  return static_cast<double>(pass) / (pass + fail);
}

std::optional<double> RunCounts::yield() const { return yield_of(total_); }

std::optional<double> RunCounts::port_yield(int port) const {
  const auto it = ports_.find(port);
  return it == ports_.end() ? std::nullopt : yield_of(it->second);
}

// "pass 12, fail 1, refused-type 2": the outcomes that occurred, pass and fail always.
std::string RunCounts::tally_text(const Tally& t) {
  std::string out;
  for (const OutcomeName& n : kOutcomeNames) {
    const int count = t[index_of(n.outcome)];
    if (count == 0 && n.outcome != Outcome::pass && n.outcome != Outcome::fail) continue;
    out += (out.empty() ? "" : ", ") + std::string(n.name) + " " + std::to_string(count);
  }
  return out + ", yield " + yield_text(yield_of(t));
}

std::string RunCounts::after_run(const RunRecord& r) const {
  const auto it = ports_.find(r.port);
  const Tally none{};
  return std::string(outcome_name(r.outcome)) + (r.popups.empty() ? "" : ": " + r.popups.front()) +
         " | COM" + std::to_string(r.port) + ": " + tally_text(it == ports_.end() ? none : it->second) +
         " | all ports: " + std::to_string(runs()) + " runs, " + tally_text(total_);
}

Json RunCounts::tally_json(const Tally& t) {
  Json j{{"runs", std::accumulate(t.begin(), t.end(), 0)}};
  for (const OutcomeName& n : kOutcomeNames) j[n.name] = t[index_of(n.outcome)];
  const auto y = yield_of(t);
  j["yield"] = y ? Json(*y) : Json(nullptr);
  return j;
}

Json RunCounts::json() const {
  Json j{{"type", "counts"}};
  j.update(tally_json(total_));
  Json ports = Json::object();
  for (const auto& [port, tally] : ports_) ports["COM" + std::to_string(port)] = tally_json(tally);
  j["ports"] = ports;
  return j;
}

}  // namespace krx::app
