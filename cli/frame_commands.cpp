// Raw Frames and the phone's switches between its modes: a request of any service
// and its answer (WComWrite, WComReceive), switching on through the loader, and out of
// service mode again.
#include <array>
#include <string>

#include "command_table.h"
#include "numbers.h"

namespace krx::cli {
namespace {

// A switch out of service (QMR) mode: its word, the library's call, what it does.
struct ModeSwitch {
  const char* word;
  int (*call)(PortHandle);
  const char* done;
};
constexpr std::array kSwitches{
    ModeSwitch{"normal", WSwitchFromQMRToNormalMode, "switched to normal mode"},
    ModeSwitch{"gsm", WSwitchFromQMRToGsmMode, "switched to GSM mode"},
    ModeSwitch{"tdma", WSwitchFromQMRToTdmaMode, "switched to TDMA mode"},
    ModeSwitch{"qmr", WSwitchQMR, "QMR switched"},
};

std::string frame_text(std::uint8_t service, std::span<const std::uint8_t> data) {
  return hex_value(service, 2).substr(2) + ": " + spaced_hex(data);
}

}  // namespace

void define_frame(CLI::App& command, Args& args) {
  command.add_option("SERVICE", args.service, "the service byte")->required()->transform(number_from(1, 255));
  command.add_option("OPCODE", args.opcode, "the first data byte")->required()->transform(number_from(0, 255));
  add_bytes(command, args, "the data bytes after it");
  command.add_flag("--no-answer", args.no_answer, "send the request only; wait for no answer");
  command.final_callback([&args, &command] {
    take_payload(command, args, false);
    if (args.payload.size() + 1 > KRX_MAX_TX_DATA)
      throw CLI::ValidationError("BYTE", "a Frame carries at most " + std::to_string(KRX_MAX_TX_DATA) +
                                             " data bytes, the opcode with them");
  });
}

// Sends SERVICE: OPCODE BYTE... and shows the first answer of that service and opcode.
int run_frame(Session& s) {
  std::vector<std::uint8_t> data{static_cast<std::uint8_t>(s.args.opcode)};
  data.insert(data.end(), s.args.payload.begin(), s.args.payload.end());
  const auto service = static_cast<std::uint8_t>(s.args.service);
  Json& d = s.report.data();
  d["request"] = Json{{"service", service}, {"data", packed_hex(data)}};
  if (WComWrite(s.port, service, static_cast<std::uint8_t>(data.size()), data.data()) == 0)
    return s.report.fail_line("the request " + frame_text(service, data) + " could not be sent");
  s.report.line("sent " + frame_text(service, data));
  if (s.args.no_answer) return kExitOk;
  std::uint8_t got_service = 0, length = 0;
  std::array<std::uint8_t, KRX_MAX_RX_DATA> answer{};
  const std::int64_t sent = s.io.now();
  if (WComReceive(s.port, service, data[0], &got_service, &length, answer.data()) == 0)
    return s.report.fail_line("no answer to " + frame_text(service, data));
  const std::span<const std::uint8_t> got(answer.data(), std::min<std::size_t>(length, answer.size()));
  s.report.line("answer " + frame_text(got_service, got) + " (" + elapsed_text(sent, s.io.now()) + ")");
  d["answer"] = Json{{"service", got_service}, {"data", packed_hex(got)}};
  d["ms"] = elapsed_ms(sent, s.io.now());
  return kExitOk;
}

void define_on(CLI::App& command, Args& args) {
  command.add_flag("--tdma", args.tdma, "a TDMA phone (start bytes 2, 0x81, 1)");
}

// Switches a phone that is off on through its bootstrap loader, in normal mode.
int run_on(Session& s) {
  const char* name = s.args.tdma ? "WMobileOnTDMA" : "WMobileOn";
  if ((s.args.tdma ? WMobileOnTDMA : WMobileOn)(s.port) == 0)
    return s.report.fail_line(std::string("the phone did not start (") + name + ")");
  s.report.line(std::string("switched on by ") + name);
  s.report.data()["function"] = name;
  return kExitOk;
}

void define_switch(CLI::App& command, Args& args) {
  std::vector<std::string> words;
  for (const ModeSwitch& m : kSwitches) words.push_back(m.word);
  add_choices(command.add_option("MODE", args.mode, "normal, gsm or tdma (out of service mode), or qmr")->required(),
              args, words);
}

// Out of service mode, and what the phone says it is in then.
int run_switch(Session& s) {
  const ModeSwitch* m = &kSwitches[0];
  for (const ModeSwitch& each : kSwitches)
    if (s.args.mode == each.word) m = &each;
  if (m->call(s.port) == 0) return s.report.fail_line(std::string("the phone did not acknowledge the switch to ") + m->word);
  s.report.line(m->done);
  Json& d = s.report.data();
  d["switched"] = m->word;
  const Mode now = phone_mode(s.port);
  d["mode"] = now == Mode::service ? Json("service") : now == Mode::normal ? Json("normal") : Json();
  s.report.line(std::string("mode: ") + (now == Mode::service ? "service mode" : now == Mode::normal ? "normal mode" : "no answer"));
  return kExitOk;
}

}  // namespace krx::cli
