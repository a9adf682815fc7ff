// How the runs of a program run ended: per port and in all, by outcome, and the
// yield: the phones that passed among those the station adjusted or failed
// (pass / (pass + fail)); refused types, empty fixtures, stops and lost lines are
// counted but are no phone's verdict.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

#include "app/record_json.h"
#include "app/run_record.h"

namespace krx::app {

// "92.3%", or "none".
std::string yield_text(std::optional<double> yield);

class RunCounts {
 public:
  void add(const RunRecord& r);
  int runs() const;
  int of(Outcome o) const;
  int port_runs(int port) const;
  int port_of(int port, Outcome o) const;
  // None while no phone passed or failed.
  std::optional<double> yield() const;
  std::optional<double> port_yield(int port) const;

  // The line shown when r has ended (after add(r)): its outcome and first reason,
  // its port's counts and all ports' counts, e.g. "fail: Can't get Hardware
  // Identification | COM2: pass 12, fail 1, yield 92.3% | all ports: 40 runs, pass
  // 37, fail 2, yield 94.9%".
  std::string after_run(const RunRecord& r) const;
  // {"type": "counts", "runs": N, "pass": N, ..., "yield": 0.95,
  //  "ports": {"COM1": {"runs": N, "pass": N, ..., "yield": 0.95}, ...}}
  Json json() const;

 private:
  using Tally = std::array<int, kOutcomeNames.size()>;
  static std::optional<double> yield_of(const Tally& t);
  static Json tally_json(const Tally& t);
  static std::string tally_text(const Tally& t);
  Tally total_{};
  std::map<int, Tally> ports_;
};

}  // namespace krx::app
