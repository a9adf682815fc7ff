/*
 * Keeps phones and port faults in two process-wide maps keyed by name, each built on first use.
 * Asking for a phone or its faults makes a missing entry; on_bench only looks.
 */
#include "phonesim/bench.h"

#include <map>

#include "phonesim/port_faults.h"

namespace krx::phonesim {
namespace {

std::map<std::string, std::shared_ptr<Phone>>& phones() {
  static std::map<std::string, std::shared_ptr<Phone>> on_the_bench;
  return on_the_bench;
}

std::map<std::string, PortFaults>& port_fault_table() {
  static std::map<std::string, PortFaults> faults;
  return faults;
}

}  // namespace

std::shared_ptr<Phone> bench_phone(const std::string& name, bool* created) {
  auto [it, inserted] = phones().try_emplace(name);
  if (inserted) it->second = std::make_shared<Phone>();
  if (created != nullptr) *created = inserted;
  return it->second;
}

Phone& bench(const std::string& name) { return *bench_phone(name, nullptr); }
bool on_bench(const std::string& name) { return phones().contains(name); }
// Clearing ends references from port_faults(), and those from bench() unless a shared_ptr still
// holds the Phone.
void reset_bench() {
  phones().clear();
  reset_port_faults();
}

PortFaults& port_faults(const std::string& name) { return port_fault_table()[name]; }
void reset_port_faults() { port_fault_table().clear(); }

}  // namespace krx::phonesim
