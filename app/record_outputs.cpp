#include "app/record_outputs.h"

#include <array>
#include <cstdio>

#include "app/record_json.h"
#include "app/run_log.h"

namespace krx::app {

bool gJsonOutput = false;
bool gStationChild = false;

namespace {

struct RecordOutput {
  const char* name;
  bool is_standard_output;
  void (*write)(const RunRecord& r);
};

void put_json_line(const Json& j) {
  std::printf("%s\n", json_line(j).c_str());
  std::fflush(stdout);
}

void to_run_log(const RunRecord& r) {
  if (!gRunLogPath.empty()) write_run_log(run_log_line(r));
}

void to_standard_output(const RunRecord& r) {
  if (gJsonOutput) put_json_line(record_json(r));
}

constexpr std::array<RecordOutput, 2> kOutputs{{
    {"run log", false, to_run_log},
    {"standard output", true, to_standard_output},
}};

}  // namespace

void write_record(const RunRecord& r) {
  for (const RecordOutput& o : kOutputs) o.write(r);
}

void store_record(const RunRecord& r) {
  for (const RecordOutput& o : kOutputs)
    if (!o.is_standard_output) o.write(r);
}

void announce_run(const RunRecord& r) {
  if (gStationChild) put_json_line({{"type", "start"}, {"run_id", r.run_id}, {"start", utc_text(r.started)}});
}

void announce_notice(const std::string& text) {
  if (gStationChild)
    put_json_line({{"type", "notice"}, {"text", text}});
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace krx::app
