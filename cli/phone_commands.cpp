// The phone as a whole: ping, mode, boot, identification, switch-off and kill.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "command_table.h"
#include "numbers.h"
#include "stop_signal.h"

namespace krx::cli {
namespace {

// The ping loop of the service-mode entries: up to ten pings of up to three attempts.
constexpr int kPingCalls = 10;

// A service-mode entry of the library: its name for the stage lines, and how often
// it loads the DSP when it does so itself (the tool loads it the same way).
struct Entry {
  int (*start)(PortHandle, uint32_t, uint16_t);
  const char* name;
  int dsp_attempts;
};
constexpr Entry kNormalEntry{WInitServiceMode, "WInitServiceMode", 2};
constexpr Entry kFastEntry{WInitServiceModeFast, "WInitServiceModeFast", 2};
constexpr Entry kTdmaEntry{WInitTdmaServiceMode, "WInitTdmaServiceMode", 1};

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

int load_dsp(Session& s, Stages& stages, int attempts) {
  stages.start();
  bool ok = false;
  for (int i = 0; i < attempts && !ok; ++i) ok = WBootDSP(s.port, DSP_VP0_Len, DSP_VP0_Prog) == 1;
  const std::string tries = attempts == 1 ? "" : " (" + std::to_string(attempts) + " attempts)";
  stages.end("dsp", ok, ok ? "image vp0 loaded, DSP started" : "image vp0 not loaded" + tries);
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
  command.add_option("-c,--count", args.count, "pings to send, one attempt each (default 1; 0: until stopped)")
      ->option_text("N")
      ->transform(number_from(0, 100'000'000));
  command.add_option("-i,--interval", args.interval_ms, "MS ms from one ping's request to the next (default 0)")
      ->option_text("MS")
      ->transform(number_from(0, 3'600'000));
  CLI::Option* quiet = command.add_flag("-q,--quiet", args.quiet, "the summary only");
  command.add_flag("-v,--verbose", args.verbose, "also why a ping went unanswered, and waits before a request")
      ->excludes(quiet);
}

namespace {

constexpr std::uint8_t kPingService = 0x02, kPingOpcode = 0x14, kPingMark = 0xAA;
constexpr std::size_t kMaxListedPings = 10'000;  // in the JSON object; the summary counts all

// The round trips of the answered pings, as ping(8) sums them up.
struct RoundTrips {
  unsigned sent = 0, answered = 0;
  double min = 0, max = 0, sum = 0;
  void add(bool ok, double ms) {
    ++sent;
    if (!ok) return;
    min = answered == 0 ? ms : std::min(min, ms);
    max = answered == 0 ? ms : std::max(max, ms);
    sum += ms;
    ++answered;
  }
  unsigned loss_percent() const { return sent == 0 ? 0 : (sent - answered) * 100 / sent; }
};

std::string ms_text(double ms) {
  std::array<char, 32> t{};
  std::snprintf(t.data(), t.size(), "%.3f", ms);
  return t.data();
}

// One ping: the request goes out (after the library has waited out an earlier
// request's late answer, if one may still come), and the round trip runs from there
// to the answer: 02: 14 AA.
struct Ping {
  bool answered = false;
  double wait_ms = 0;  // before the request went out
  double ms = 0;       // from the request to the answer, or to the end of the wait
};

Ping ping_once(Session& s) {
  Ping p;
  const std::int64_t asked = s.io.now();
  const bool sent = WPing(s.port) == 1;
  const std::int64_t out = s.io.now();
  p.wait_ms = elapsed_ms(asked, out);
  if (!sent) return p;
  std::uint8_t service = 0, length = 0;
  std::array<std::uint8_t, KRX_MAX_RX_DATA> data{};
  p.answered = WComReceive(s.port, kPingService, kPingOpcode, &service, &length, data.data()) == 1 &&
               length == 2 && data[1] == kPingMark;
  p.ms = elapsed_ms(out, s.io.now());
  return p;
}

std::string ping_line(const Session& s, unsigned seq, const Ping& p) {
  std::string line = "ping " + std::to_string(seq) + ": " +
                     (p.answered ? "answer in " : "no answer after ") + ms_text(p.ms) + " ms";
  if (!s.args.verbose) return line;
  if (!p.answered) line += " (" + error_text(WComGetLastError()) + ")";
  if (p.wait_ms >= 0.001) line += ", sent after waiting " + ms_text(p.wait_ms) + " ms for a late answer";
  return line;
}

void pause_between(Session& s, std::int64_t since, unsigned seq) {
  if (s.args.interval_ms == 0 || seq == s.args.count) return;
  const std::int64_t until = since + std::int64_t{s.args.interval_ms} * 1'000'000;
  const std::int64_t now = s.io.now();
  if (until > now) s.io.sleep(until - now);
}

}  // namespace

int run_ping(Session& s) {
  Json pings = Json::array();
  RoundTrips trips;
  for (unsigned seq = 1; s.args.count == 0 || seq <= s.args.count; ++seq) {
    const std::int64_t started = s.io.now();
    const Ping p = ping_once(s);
    if (!p.answered && stop_requested()) {  // neither answered nor lost: the stop ended its wait
      if (!s.args.quiet && p.ms > 0) s.report.line("ping " + std::to_string(seq) + ": stopped after " + ms_text(p.ms) + " ms");
      break;
    }
    trips.add(p.answered, p.ms);
    if (!s.args.quiet) s.report.line(ping_line(s, seq, p));
    if (pings.size() < kMaxListedPings)
      pings.push_back(Json{{"seq", seq}, {"answered", p.answered}, {"ms", p.ms}, {"wait_ms", p.wait_ms}});
    if (WComDeviceWentAway(s.port) == 1 || stop_requested()) break;
    pause_between(s, started, seq);
  }
  s.report.line(std::to_string(trips.sent) + " sent, " + std::to_string(trips.answered) +
                " answered, " + std::to_string(trips.loss_percent()) + "% loss");
  Json& d = s.report.data();
  d["pings"] = pings;
  d["sent"] = trips.sent;
  d["answered"] = trips.answered;
  d["loss_percent"] = trips.loss_percent();
  if (trips.answered > 0) {
    const double avg = trips.sum / trips.answered;
    s.report.line("round trip min/avg/max = " + ms_text(trips.min) + "/" + ms_text(avg) + "/" +
                  ms_text(trips.max) + " ms");
    d["min_ms"] = trips.min;
    d["avg_ms"] = std::round(avg * 1000) / 1000;
    d["max_ms"] = trips.max;
  }
  if (trips.answered == trips.sent) return kExitOk;
  return s.report.fail_line(std::to_string(trips.sent - trips.answered) + " of " +
                            std::to_string(trips.sent) + " pings got no answer");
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
// any other is started through its bootstrap loader, pinged until it answers, with
// --dsp given its DSP, and asked for its mode: each a stage of its own, so that a
// failure names the one that failed.
int run_boot(Session& s) {
  Stages stages(s);
  const Entry& entry = s.args.fast ? kFastEntry : s.args.tdma ? kTdmaEntry : kNormalEntry;
  stages.start();
  Mode mode = phone_mode(s.port);
  stages.end("mode", true, mode_text(mode));
  if (mode == Mode::service) {
    s.report.data()["mode"] = "service";
    if (!s.args.dsp) s.report.line("nothing to boot: the phone is in service mode");
    return s.args.dsp ? load_dsp(s, stages, entry.dsp_attempts) : kExitOk;
  }
  const std::string name = entry.name;
  stages.start();
  const bool started = entry.start(s.port, 1, 0) == 1;
  stages.end("bootstrap", started, started ? "phone started by " + name : name + " failed");
  if (!started) return s.report.fail_line("the phone did not start in service mode");
  if (s.args.dsp && s.args.wait_ms != 0) s.io.sleep(std::int64_t{s.args.wait_ms} * 1'000'000);
  stages.start();
  const bool answered = ping_until_answered(s.port);
  stages.end("ping", answered, answered ? "answered" : "no answer");
  if (!answered) return s.report.fail_line("the phone started but does not answer pings");
  if (s.args.dsp) {
    if (const int status = load_dsp(s, stages, entry.dsp_attempts); status != kExitOk) return status;
  }
  stages.start();
  mode = phone_mode(s.port);
  stages.end("mode", mode == Mode::service, mode_text(mode));
  if (mode == Mode::none) return s.report.fail_line("the phone does not answer the mode request");
  s.report.data()["mode"] = mode == Mode::service ? "service" : "normal";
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
