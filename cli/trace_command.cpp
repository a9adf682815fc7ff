// krx trace FILE: a trace of the library read back, each transfer named (service,
// opcode, request or answer, EE status), its lengths and check bytes checked, with
// its time, the gap since the transfer before, and an answer's time since its request.
#include <string>

#include "command_table.h"
#include "files.h"
#include "numbers.h"
#include "trace_reader.h"

namespace krx::cli {
namespace {

constexpr std::size_t kMaxTraceFile = 256u << 20;
constexpr long kLongGapMs = 1000;  // a gap this long gets a line of its own

std::string bytes_text(const TraceEntry& e) {
  std::string t = e.frame ? hex_value(e.service, 2).substr(2) + ": " : std::string();
  return t + (e.data.empty() ? "(no data)" : spaced_hex(e.data));
}

}  // namespace

void define_trace(CLI::App& command, Args& args) {
  command.add_option("FILE", args.trace_file, "the trace file (as --trace writes it)")->required();
}

int run_trace(Session& s) {
  std::string text, why;
  if (!read_file(s.args.trace_file, kMaxTraceFile, &text, &why))
    return s.report.fail_plain("could not read " + s.args.trace_file + ": " + why);
  const Trace trace = parse_trace(text);
  TraceReader reader;
  Json entries = Json::array();
  unsigned problems = 0;
  long before = 0;
  for (const TraceEntry& e : trace.entries) {
    const EntryMeaning m = reader.read(e);
    const long gap = entries.empty() ? 0 : e.time_ms - before;
    before = e.time_ms;
    if (gap >= kLongGapMs) s.report.line("          ... " + std::to_string(gap) + " ms without a transfer");
    std::string line = std::to_string(e.time_ms) + " ms";
    line.insert(0, line.size() < 10 ? 10 - line.size() : 0, ' ');
    line += std::string(e.direction == kToPhone ? "  PC -> phone  " : "  phone -> PC  ") + m.name;
    if (!m.function.empty()) line += " (" + m.function + ")";
    if (m.answer_ms >= 0) line += ", " + std::to_string(m.answer_ms) + " ms after its request";
    line += ": " + bytes_text(e);
    s.report.line(line);
    for (const std::string& p : m.problems) s.report.line("              ! " + p);
    problems += static_cast<unsigned>(m.problems.size());
    Json j{{"line", e.line}, {"time_ms", e.time_ms}, {"gap_ms", gap},
           {"direction", e.direction == kToPhone ? "to phone" : "from phone"}, {"frame", e.frame}};
    if (e.frame) j["service"] = e.service;
    j["data"] = packed_hex(e.data);
    j["name"] = m.name;
    if (!m.function.empty()) j["function"] = m.function;
    if (m.answer_ms >= 0) j["answer_ms"] = m.answer_ms;
    j["problems"] = m.problems;
    entries.push_back(std::move(j));
  }
  Json unreadable = Json::array();
  for (const UnreadableLine& u : trace.unreadable) {
    s.report.line("line " + std::to_string(u.line) + " is no transfer of a trace: " + u.text.substr(0, 80));
    unreadable.push_back(Json{{"line", u.line}, {"text", u.text}});
  }
  Json& d = s.report.data();
  d["file"] = s.args.trace_file;
  d["entries"] = std::move(entries);
  d["unreadable"] = std::move(unreadable);
  d["problems"] = problems;
  s.report.line(std::to_string(trace.entries.size()) + " transfers, " + std::to_string(problems) +
                " problems, " + std::to_string(trace.unreadable.size()) + " unreadable lines");
  if (trace.entries.empty() && !trace.unreadable.empty())
    return s.report.fail_plain(s.args.trace_file + " is no trace of the library");
  return kExitOk;
}

}  // namespace krx::cli
