// The phone as a whole: ping, mode, boot, identification, switch-off and kill.
#include <algorithm>
#include <array>
#include <string>

#include "command_table.h"
#include "numbers.h"

namespace krx::cli {
namespace {

// The ping loop of the service-mode entries: up to ten pings of up to three attempts.
constexpr int kPingCalls = 10;

// A service-mode entry of the library and its name, for the stage lines.
struct Entry {
  // The three entries share this signature, so run_boot() can pick one as data and call it in a
  // single place. A result of 1 means success.
  int (*start)(PortHandle, uint32_t, uint16_t);
  const char* name;
};

// One stage of a longer piece of work: a line as it ends, and an entry in "stages".
class Stages {
 public:
  explicit Stages(Session& s) : s_(s), list_(Json::array()) {}
  // Storing the list in the destructor puts it in the report on every way out of run_boot(), early
  // failures included. The object must be gone before Report::finish() prints the data.
  ~Stages() { s_.report.data()["stages"] = list_; }
  // There is one start time for the whole object, so call this before each stage; otherwise end()
  // would count from the start of an earlier one.
  void start() { started_ = s_.io.now(); }
  void end(const std::string& stage, bool ok, const std::string& detail) {
    const std::int64_t now = s_.io.now();
    s_.report.line(stage + ": " + detail + " (" + elapsed_text(started_, now) + ")");
    list_.push_back(
        Json{{"stage", stage}, {"ok", ok}, {"detail", detail}, {"ms", elapsed_ms(started_, now)}});
  }

 private:
  Session& s_;
  Json list_;
  std::int64_t started_ = 0;
};

const char* mode_text(Mode m) {
  return m == Mode::none ? "no answer" : m == Mode::service ? "service mode" : "normal mode";
}

// The first answer ends the loop; false means that all kPingCalls calls failed.
bool ping_until_answered(PortHandle h) {
  for (int i = 0; i < kPingCalls; ++i)
    if (WPingMobile(h) == 1) return true;
  return false;
}

// Used when the phone was already in service mode. A phone that run_boot() has to start gets its
// DSP from the entry function instead. The result is an exit status, ready to be returned by the
// command.
int load_dsp(Session& s, Stages& stages) {
  stages.start();
  const bool ok = WBootDSP(s.port, DSP_VP0_Len, DSP_VP0_Prog) == 1;
  stages.end("dsp", ok, ok ? "image vp0 loaded, DSP started" : "not loaded");
  return ok ? kExitOk : s.report.fail_line("the DSP did not start on image vp0");
}

}  // namespace

// The library writes 0 for service mode; any other value counts as normal. Starting from 1 means
// that a value left unwritten is not taken for service mode. A failed call gives Mode::none, which
// callers must tell apart from normal mode.
Mode phone_mode(PortHandle h) {
  std::uint32_t mode = 1;
  if (WTestServiceMode(h, &mode) == 0) return Mode::none;
  return mode == 0 ? Mode::service : Mode::normal;
}

void define_ping(CLI::App& command, Args& args) {
  command.add_option("--count", args.count, "pings to send, one attempt each (default 1)")
      ->option_text("N")
      ->transform(number_from(1, 100'000));
}

// Sends the pings one after another and goes on after a missed one, so the report covers the whole
// count. The command succeeds only if each ping was answered: 3 answers out of 5 end in failure
// with "2 of 5 pings got no answer". The results are stored before that check, so the JSON has
// them in both cases.
int run_ping(Session& s) {
  Json pings = Json::array();
  unsigned answered = 0;
  for (unsigned i = 1; i <= s.args.count; ++i) {
    const std::int64_t sent = s.io.now();
    const bool ok = WPingMobileFast(s.port) == 1;
    const std::int64_t back = s.io.now();
    answered += ok ? 1 : 0;
    s.report.line("ping " + std::to_string(i) + ": " + (ok ? "answer in " : "no answer after ") +
                  elapsed_text(sent, back));
    pings.push_back(Json{{"seq", i}, {"answered", ok}, {"ms", elapsed_ms(sent, back)}});
  }
  s.report.line(std::to_string(s.args.count) + " sent, " + std::to_string(answered) + " answered");
  Json& d = s.report.data();
  d["pings"] = pings;
  d["sent"] = s.args.count;
  d["answered"] = answered;
  if (answered == s.args.count) return kExitOk;
  return s.report.fail_line(std::to_string(s.args.count - answered) + " of " +
                            std::to_string(s.args.count) + " pings got no answer");
}

int run_mode(Session& s) {
  const Mode mode = phone_mode(s.port);
  if (mode == Mode::none) return s.report.fail_line("the phone does not answer the mode request");
  Json& d = s.report.data();
  d["mode"] = mode == Mode::service ? "service" : "normal";
  s.report.line(std::string("mode: ") + mode_text(mode));
  // The security test is made only in service mode. Elsewhere the JSON gets null, which a reader
  // can tell from false, meaning security is off.
  if (mode != Mode::service) {
    s.report.line("security: not known outside service mode");
    d["security"] = nullptr;
    return kExitOk;
  }
  std::uint32_t secure = 0;
  // The mode is already in the report here, so it stays in the JSON even if this test fails.
  if (WTestKRXSecurityMode(s.port, &secure) == 0)
    return s.report.fail_line("the phone does not answer the security test");
  s.report.line(secure == 1 ? "security: on (memory reads are refused)" : "security: off");
  d["security"] = secure == 1;
  return kExitOk;
}

void define_boot(CLI::App& command, Args& args) {
  CLI::Option* fast =
      command.add_flag("--fast", args.fast, "the fast entry: the bootstrap at the line's speed");
  // CLI11 refuses the two flags together, so the order in which run_boot() looks at them does not
  // matter.
  command.add_flag("--tdma", args.tdma, "the TDMA entry")->excludes(fast);
  CLI::Option* dsp =
      command.add_flag("--dsp", args.dsp, "also load the DSP (image vp0) once the phone answers");
  // The upper limit is what fits the 16-bit wait parameter of the entry functions. Without --dsp
  // the option is refused.
  command
      .add_option("--wait", args.wait_ms,
                  "with --dsp: wait MS ms after the start, before the ping and the DSP load")
      ->option_text("MS")
      ->transform(number_from(0, 65535))
      ->needs(dsp);
}

// A phone already in service mode is left running (with --dsp its DSP is loaded);
// any other is started through its bootstrap loader, pinged until it answers, and asked
// for its mode.
int run_boot(Session& s) {
  Stages stages(s);
  const bool dsp = s.args.dsp;
  stages.start();
  Mode mode = phone_mode(s.port);
  // This stage is marked ok even for "no answer": a phone that is off or in normal mode is what
  // the boot below is for.
  stages.end("mode", true, mode_text(mode));
  if (mode == Mode::service) {
    s.report.data()["mode"] = "service";
    if (!dsp) s.report.line("nothing to boot: the phone is in service mode");
    // The --wait time plays no part on this path, as load_dsp() does not use it.
    return dsp ? load_dsp(s, stages) : kExitOk;
  }
  const Entry entry = s.args.fast ? Entry{WInitServiceModeFast, "WInitServiceModeFast"}
                      : s.args.tdma ? Entry{WInitTdmaServiceMode, "WInitTdmaServiceMode"}
                                    : Entry{WInitServiceMode, "WInitServiceMode"};
  const std::string name = entry.name;
  stages.start();
  const bool started =
      entry.start(s.port, dsp ? 0 : 1, static_cast<std::uint16_t>(s.args.wait_ms)) == 1;
  stages.end("bootstrap", started,
             !started ? name + " failed"
             : dsp    ? "phone started, pinged and its DSP loaded by " + name
                      : "phone started by " + name);
  if (!started) return s.report.fail_line("the phone did not start in service mode");
  if (!dsp) {
    stages.start();
    const bool answered = ping_until_answered(s.port);
    stages.end("ping", answered, answered ? "answered" : "no answer");
    if (!answered) return s.report.fail_line("the phone started but does not answer pings");
  }
  // A started phone may still be in another mode, so it is asked again. A full run without --dsp
  // thus lists the stages mode, bootstrap, ping, mode.
  stages.start();
  mode = phone_mode(s.port);
  stages.end("mode", mode == Mode::service, mode_text(mode));
  if (mode == Mode::none) return s.report.fail_line("the phone does not answer the mode request");
  s.report.data()["mode"] = mode == Mode::service ? "service" : "normal";
  // Here the library call itself succeeded, so its last error would say nothing about this
  // failure; fail_plain() leaves it out, while fail_line() above adds it.
  if (mode != Mode::service) return s.report.fail_plain("the phone started, but not in service mode");
  return kExitOk;
}

void define_ident(CLI::App& command, Args& args) {
  command.add_option("--info", args.info, "also the information byte of selector SEL (repeatable)")
      ->option_text("SEL")
      ->transform(number_from(0, 255));
  command.add_option("--data", args.data, "also the hardware data of selector SEL (repeatable)")
      ->option_text("SEL")
      ->transform(number_from(0, 255));
}

// Without an identification the command ends at once. After that, a selector that fails does not
// stop the others: it gets its own "error" entry and sets the status, which later successes do not
// reset. The report's top-level "error" is replaced at each failure, so it describes the last one.
int run_ident(Session& s) {
  std::uint32_t id = 0;
  if (WGetHardwareIdentification(s.port, &id) == 0)
    return s.report.fail_line("the phone did not give its hardware identification");
  Json& d = s.report.data();
  d["identification"] = id;
  s.report.line("identification: " + hex_value(id, 4) + " (" + std::to_string(id) + ")");
  int status = kExitOk;
  Json info = Json::array();
  for (const unsigned selector : s.args.info) {
    std::uint8_t value = 0;
    Json item{{"selector", selector}};
    if (WGetHardwareInfo(s.port, static_cast<int>(selector), &value) == 1) {
      s.report.line("info " + hex_value(selector, 2) + ": " + hex_value(value, 2));
      item["value"] = value;
    } else {
      status = s.report.fail_line("no information byte for selector " + hex_value(selector, 2));
      item["error"] = error_text(WComGetLastError());
    }
    info.push_back(item);
  }
  Json data = Json::array();
  for (const unsigned selector : s.args.data) {
    std::uint8_t count = 0;
    std::array<std::uint8_t, 29> bytes{};  // the most an answer carries
    Json item{{"selector", selector}};
    if (WGetHardwareData(s.port, static_cast<int>(selector), &count, bytes.data()) == 1) {
      // The count comes from the answer and could be up to 255 as a byte; the limit keeps the span
      // inside the 29-byte buffer.
      const std::span<const std::uint8_t> got(bytes.data(), std::min<std::size_t>(count, bytes.size()));
      s.report.line("data " + hex_value(selector, 2) + ": " + spaced_hex(got));
      item["data"] = packed_hex(got);
    } else {
      status = s.report.fail_line("no hardware data for selector " + hex_value(selector, 2));
      item["error"] = error_text(WComGetLastError());
    }
    data.push_back(item);
  }
  d["info"] = info;
  d["data"] = data;
  return status;
}

int run_off(Session& s) {
  if (WMobileOff(s.port) == 0)
    return s.report.fail_line("the phone did not acknowledge the switch-off");
  s.report.line("switched off");
  return kExitOk;
}

int run_kill(Session& s) {
  // Success here means only that the request went out, not that the phone acted on it.
  if (WKillMobile(s.port) == 0) return s.report.fail_line("the kill request could not be sent");
  s.report.line("kill request sent (the phone does not acknowledge it)");
  return kExitOk;
}

}  // namespace krx::cli
