#include "app/station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "app/app.h"
#include "app/command_line.h"
#include "app/machine_devices.h"
#include "app/record_json.h"
#include "app/record_outputs.h"
#include "app/run_log.h"
#include "app/station_config.h"
#include "app/texts.h"
#include "krx/krx.h"

extern char** environ;

namespace krx::app {
namespace {

// After the first stop signal the children have this long to switch their phones off
// and close their ports; then they are killed.
constexpr auto kStopGrace = std::chrono::seconds(30);
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kMaxReportLine = 64 * 1024;  // a record is about 1 KiB

// ---- Signals --------------------------------------------------------------------

volatile sig_atomic_t stop_signals = 0;
void on_stop_signal(int) { stop_signals = stop_signals + 1; }
void on_child_signal(int) {}  // only wakes the wait

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The station's signals are blocked except while it waits (ppoll), so that none is
// lost between a check and the wait. They stay so until the program ends: a stop
// that comes while the table is printed changes nothing. A standard output that
// nobody reads any more (a closed terminal, a pipe to a program that ended) fails
// its writes instead of ending the station before it has written its records.
class StationSignals {
 public:
  StationSignals() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : kStopSignals) sigaddset(&block, s);
    sigaddset(&block, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &block, &waiting_);
    for (int s : kStopSignals) sigdelset(&waiting_, s);
    sigdelset(&waiting_, SIGCHLD);
    for (int s : kStopSignals) install(s, on_stop_signal);
    install(SIGCHLD, on_child_signal);
    ::signal(SIGPIPE, SIG_IGN);
  }

  const sigset_t* waiting() const { return &waiting_; }

 private:
  static void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  sigset_t waiting_{};  // the mask while waiting: the stop signals and SIGCHLD come in
};

// ---- One child per port -----------------------------------------------------------

// A run a child announced and has not reported yet.
struct OpenRun {
  std::string run_id;
  EpochMs started = 0;
};

struct Child {
  int port = 0;
  pid_t pid = -1;
  int out = -1;           // its standard output: its reports, JSON Lines
  int err = -1;           // its standard error: progress lines and popups
  std::string out_line;   // the part of a report line not yet ended
  std::string err_line;   // the part of a progress line not yet ended
  std::optional<OpenRun> open_run;
  std::vector<RunRecord> records;
  bool reaped = false;
  int status = 0;
  std::string spawn_error;
};

// What the station does with each record a child reports, as it comes.
struct StationView {
  const Options& options;
  RunCounts counts;
  std::map<std::string, std::string> told;  // subject: the state last told
};

std::string self_path() {
  std::array<char, PATH_MAX> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

// The batch run of one port, its records reported on standard output; it writes
// them itself where the station would.
std::vector<std::string> child_args(const std::string& self, const Options& o, int port) {
  std::vector<std::string> args{self, "--batch", "--station-child", "--json", "--port",
                                std::to_string(port)};
  if (!gRunLogPath.empty()) args.insert(args.end(), {"--log", gRunLogPath});
  if (o.contrast) args.insert(args.end(), {"--contrast", std::to_string(*o.contrast)});
  if (!o.ini_path.empty()) args.insert(args.end(), {"--ini", o.ini_path});
  if (!o.operator_name.empty()) args.insert(args.end(), {"--operator", o.operator_name});
  if (const auto dut = o.dut_ids.find(port); dut != o.dut_ids.end())
    args.insert(args.end(), {"--dut-id", std::to_string(port) + "=" + dut->second});
  if (o.continuous) args.push_back("--continuous");
  if (o.runs) args.insert(args.end(), {"--runs", std::to_string(*o.runs)});
  for (const std::string& db : o.databases) args.insert(args.end(), {"--db", db});
  return args;
}

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

bool spawn(Child& c, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    c.spawn_error = std::strerror(errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    c.spawn_error = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The child starts with no signal blocked and the stop signals and SIGPIPE at
  // their defaults (its batch run sets them itself), whatever the station was
  // started with.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : kStopSignals) sigaddset(&defaults, s);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&c.pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    c.spawn_error = std::strerror(rc);
    c.pid = -1;
    ::close(out[0]);
    ::close(err[0]);
    return false;
  }
  c.out = out[0];
  c.err = err[0];
  return true;
}

// One line on the station's standard error in one write, so that lines of ports
// that run at once never mix.
void put_err_line(const std::string& line) {
  const std::string whole = line + "\n";
  for (std::size_t done = 0; done < whole.size();) {
    const ssize_t n = ::write(STDERR_FILENO, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void put_out_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string port_prefix(int port) { return "COM" + std::to_string(port) + ": "; }

// Progress lines of a child, each with its port in front.
void forward_progress(Child& c, const char* bytes, std::size_t n, bool at_end) {
  c.err_line.append(bytes, n);
  for (std::size_t nl; (nl = c.err_line.find('\n')) != std::string::npos;) {
    put_err_line(port_prefix(c.port) + c.err_line.substr(0, nl));
    c.err_line.erase(0, nl + 1);
  }
  if (at_end && !c.err_line.empty()) {
    put_err_line(port_prefix(c.port) + c.err_line);
    c.err_line.clear();
  }
}

// A record has come: shown as the station shows them, counted.
void take_record(Child& c, RunRecord record, StationView& view) {
  c.open_run.reset();
  view.counts.add(record);
  if (gJsonOutput) put_out_line(json_line(record_json(record)));
  if (view.options.continuous && !gJsonOutput) put_err_line(port_prefix(c.port) + view.counts.after_run(record));
  c.records.push_back(std::move(record));
}

// One report line of a child: a run announced, a record, a notice, the counts.
void take_report(Child& c, const std::string& line, StationView& view) {
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return;
  const std::string type = j.value("type", "");
  if (type == "start") {
    EpochMs started = 0;
    const std::string id = j.value("run_id", "");
    if (is_run_id(id) && parse_utc(j.value("start", ""), &started)) c.open_run = OpenRun{id, started};
  } else if (type == "run") {
    RunRecord record;
    std::string why;
    if (record_from_json(j, &record, &why)) take_record(c, std::move(record), view);
  } else if (type == "notice") {
    const std::string subject = j.value("subject", ""), state = j.value("state", "");
    const auto told = view.told.find(subject);
    if (told != view.told.end() ? told->second == state : state == "up") return;  // up: as it was
    view.told[subject] = state;
    put_err_line(j.value("text", ""));
  }
}

void take_reports(Child& c, const char* bytes, std::size_t n, StationView& view) {
  c.out_line.append(bytes, n);
  for (std::size_t nl; (nl = c.out_line.find('\n')) != std::string::npos;) {
    take_report(c, c.out_line.substr(0, nl), view);
    c.out_line.erase(0, nl + 1);
  }
  if (c.out_line.size() > kMaxReportLine) c.out_line.clear();  // no report of ours
}

// Reads what one of a child's pipes has; closes it at its end.
void take_output(Child& c, int* fd, StationView& view) {
  std::array<char, kReadChunk> buf{};
  const ssize_t n = ::read(*fd, buf.data(), buf.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (fd == &c.err)
    forward_progress(c, buf.data(), got, n <= 0);
  else
    take_reports(c, buf.data(), got, view);
  if (n <= 0) close_fd(fd);
}

void signal_running(std::vector<Child>& children, int sig) {
  for (const Child& c : children)
    if (c.pid > 0 && !c.reaped) ::kill(c.pid, sig);
}

void reap(std::vector<Child>& children) {
  for (Child& c : children) {
    if (c.pid <= 0 || c.reaped) continue;
    if (::waitpid(c.pid, &c.status, WNOHANG) == c.pid) c.reaped = true;
  }
}

bool all_done(const std::vector<Child>& children) {
  for (const Child& c : children)
    if ((c.pid > 0 && !c.reaped) || c.out >= 0 || c.err >= 0) return false;
  return true;
}

// Waits for every child to end, forwarding its progress and taking its reports; a
// stop signal is passed on. Returns true when a stop was asked for.
bool supervise(std::vector<Child>& children, const StationSignals& signals, StationView& view) {
  int stops_passed_on = 0;
  std::chrono::steady_clock::time_point kill_at{};
  while (!all_done(children)) {
    std::vector<pollfd> fds;
    std::vector<std::pair<Child*, int*>> owners;
    for (Child& c : children)
      for (int* fd : {&c.out, &c.err})
        if (*fd >= 0) {
          fds.push_back({*fd, POLLIN, 0});
          owners.emplace_back(&c, fd);
        }
    timespec left{};
    const timespec* timeout = nullptr;
    if (stops_passed_on > 0) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          kill_at - std::chrono::steady_clock::now())
                          .count();
      left.tv_sec = std::max<long long>(ns, 0) / 1'000'000'000;
      left.tv_nsec = std::max<long long>(ns, 0) % 1'000'000'000;
      timeout = &left;
    }
    const int r = ::ppoll(fds.data(), fds.size(), timeout, signals.waiting());
    for (std::size_t i = 0; r > 0 && i < fds.size(); ++i)
      if (fds[i].revents != 0) take_output(*owners[i].first, owners[i].second, view);
    if (stop_signals > stops_passed_on) {
      if (stops_passed_on == 0) {
        put_err_line(text::kStationStopping);
        signal_running(children, SIGTERM);
        kill_at = std::chrono::steady_clock::now() + kStopGrace;
      } else {
        put_err_line(text::kStationKilling);
        signal_running(children, SIGKILL);
      }
      stops_passed_on = stop_signals;
    }
    if (stops_passed_on > 0 && std::chrono::steady_clock::now() >= kill_at)
      signal_running(children, SIGKILL);
    reap(children);
  }
  return stops_passed_on > 0;
}

// ---- Records the children could not write -------------------------------------------

std::string why_no_record(const Child& c) {
  if (!c.spawn_error.empty()) return std::string(text::kStationNotStarted) + c.spawn_error;
  char why[96];
  if (WIFSIGNALED(c.status))
    std::snprintf(why, sizeof why, text::kStationEndedBySignal, WTERMSIG(c.status));
  else
    std::snprintf(why, sizeof why, text::kStationEndedWithout, WEXITSTATUS(c.status));
  return why;
}

// The record of a run that its child did not report: the one it announced, else
// one for a child that never ran.
RunRecord made_up_record(const Child& c, bool stopped, EpochMs station_started) {
  RunRecord r;
  r.started = c.open_run ? c.open_run->started : station_started;
  r.ended = std::max(now_ms(), r.started);
  r.port = c.port;
  char device[512] = {};
  if (WComGetDeviceName(c.port - 1, device, sizeof device)) r.device = device;
  r.run_id = c.open_run ? c.open_run->run_id : new_run_id();
  r.station = gRecordSettings.station;
  r.operator_name = gRecordSettings.operator_name;
  r.usb_serial = usb_serial_of(r.device);
  r.program = std::string("contrast-adjust ") + KRX_VERSION_STRING;
  r.library = WGetLibraryVersion();
  if (const auto dut = gRecordSettings.dut_ids.find(c.port); dut != gRecordSettings.dut_ids.end())
    r.dut_id = dut->second;
  if (stopped) r.popups.push_back(text::kInterrupted);
  r.popups.push_back(why_no_record(c));
  r.outcome = stopped ? Outcome::interrupted : Outcome::fail;
  return r;
}

// A child that ended without reporting the run it announced may have written its
// record all the same, just before it was killed: not twice.
bool already_in_run_log(const std::string& run_id) {
  if (gRunLogPath.empty() || gRunLogPath == kRunLogToStdout) return false;
  return run_log_holds(gRunLogPath, run_id);
}

void write_made_up_records(std::vector<Child>& children, bool stopped, EpochMs started,
                           StationView& view) {
  for (Child& c : children) {
    if (!c.open_run && !c.records.empty()) continue;
    RunRecord r = made_up_record(c, stopped, started);
    std::string error;
    if (!already_in_run_log(r.run_id) && !store_record(r, &error))
      std::fprintf(stderr, text::kLogWriteFailed, gRunLogPath.c_str(), error.c_str());
    take_record(c, std::move(r), view);
  }
}

// ---- The end ------------------------------------------------------------------------

// A child that ran its phone well but could not write the record to the run log
// exits with kExitNotRecorded, and so does the station then.
bool not_recorded(const Child& c) {
  return c.reaped && WIFEXITED(c.status) && WEXITSTATUS(c.status) == kExitNotRecorded;
}

PortRow row_of(const Child& c, bool stopped) {
  PortRow row;
  row.record = c.records.back();
  const bool exited_ok = c.reaped && WIFEXITED(c.status) && (WEXITSTATUS(c.status) == 0 || not_recorded(c));
  row.outcome = row.record.success && exited_ok ? PortOutcome::success
                : stopped                       ? PortOutcome::interrupted
                                                : PortOutcome::failure;
  return row;
}

bool every_child_reported(const std::vector<Child>& children) {
  for (const Child& c : children) {
    const bool exited_ok = c.reaped && WIFEXITED(c.status) && (WEXITSTATUS(c.status) <= 1 || not_recorded(c));
    if (!exited_ok || c.open_run) return false;
  }
  return true;
}

// One shot: the table and "result: ..."; a shift: the counts per port.
int end_of_station(const std::vector<Child>& children, bool stopped, const StationView& view,
                   bool reported) {
  const Options& o = view.options;
  const bool lost = gRunRecordLost || std::ranges::any_of(children, not_recorded);
  if (gJsonOutput) put_out_line(json_line(view.counts.json()));
  if (o.continuous) {
    if (!gJsonOutput) {
      std::fputs(counts_table(view.counts, o.ports).c_str(), stdout);
      put_out_line(counts_result(view.counts));
    }
    if (lost) return kExitNotRecorded;
    return reported ? 0 : 1;
  }
  std::vector<PortRow> rows;
  for (const Child& c : children) rows.push_back(row_of(c, stopped));
  const std::string result = station_result(rows);
  if (!gJsonOutput) {
    std::fputs(station_table(rows).c_str(), stdout);
    put_out_line(result);
  }
  if (lost) return kExitNotRecorded;
  return result == "result: success" ? 0 : 1;
}

}  // namespace

int run_station(const Options& o) {
  if (std::string why; !apply_device_names(gIniPath.c_str(), &why)) {
    char text[1024];
    std::snprintf(text, sizeof text, text::kCantReadDevices, gIniPath.c_str(), why.c_str());
    std::fprintf(stderr, "Error: %s\n", text);
    std::printf("result: failure\n");
    return 1;
  }
  if (std::string text; !take_station_config(o, &text)) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
    std::printf("result: failure\n");
    return 1;
  }
  const EpochMs started = now_ms();
  const std::string self = self_path();
  std::vector<Child> children(o.ports.size());
  StationView view{o, {}, {}};
  bool stopped = false;
  stop_signals = 0;
  const StationSignals signals;
  for (std::size_t i = 0; i < children.size(); ++i) {
    children[i].port = o.ports[i];
    if (self.empty())
      children[i].spawn_error = "the program's own path is unknown";
    else
      spawn(children[i], child_args(self, o, o.ports[i]));
  }
  stopped = supervise(children, signals, view);
  const bool reported = every_child_reported(children);
  write_made_up_records(children, stopped, started, view);
  return end_of_station(children, stopped, view, reported);
}

}  // namespace krx::app
