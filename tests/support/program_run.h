// A program run to its end as a child process, its output kept: for the real-time
// suites that run the project's programs as their users do.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace krx::test {

struct ProgramRun {
  int exit_code = -1;  // -1: killed at the bound, or not started
  std::string out;
  std::string err;
  std::string last_out_line() const;
};

struct ProgramSetting {
  std::string dir;  // the working folder; empty: this process's
  std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's
};

// Runs argv (argv[0] the program's path) with stdin closed, for at most bound_ms.
ProgramRun run_program(std::vector<std::string> argv, int bound_ms, const ProgramSetting& setting = {});

}  // namespace krx::test
