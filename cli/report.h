// What a command tells its user: human lines on stdout as they come, or with --json
// one object on stdout at the end; every failure on stderr with the library's own
// texts, and in the object as "error". Output that cannot be written fails the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "krx/krx.h"

#include "tool.h"

namespace krx::cli {

using Json = nlohmann::ordered_json;

class Report {
 public:
  Report(const Io& io, bool json) : io_(io), json_(json) {}

  bool json() const { return json_; }
  void set_json(bool on) { json_ = on; }
  // The command's fields in the JSON object (also filled in human mode, unused there).
  Json& data() { return data_; }
  void set_command(std::string_view name) { data_["command"] = name; }

  // One line of human output, written at once so that long work shows its progress.
  void line(std::string_view text);
  // Text on stdout as it stands (a help, a whole dump), in human mode.
  void text(std::string_view text);
  // "what: done of total" on stderr, rewritten in place, where stderr is a terminal;
  // end_progress() clears it again.
  void progress(std::string_view what, std::uint64_t done, std::uint64_t total);
  void end_progress();
  // A note for the user on stderr that is no failure ("krx: ...").
  void note(std::string_view text);

  // The open port of the run: a failure on its line says so when its device went away.
  void watch_port(PortHandle h, int com, std::string_view device);

  // Failures: each writes its lines to stderr, records "error" and returns kExitFailed.
  // `what` says what did not happen, from the user's side ("no answer to the ping"),
  // unless the port's device went away: then that is what the line says ("COM1
  // (/dev/ttyUSB0) went away: ..."), and "gone" is true in the object. The library's
  // last error (code, function, text) follows when one is set.
  int fail_line(std::string_view what);
  // The last EE error of the EEPROM stores, which the store functions report through.
  int fail_ee(std::string_view what);
  // A port that did not open: the operating system's reason and, for a permission,
  // the group to join; else the library's last error.
  int fail_open(int com, std::string_view device);
  // A failure the tool itself sees (the phone in the wrong mode, a file): `what` alone.
  int fail_plain(std::string_view what);

  // Bad arguments: the message on stderr with a pointer to the help; exit status 2.
  // In the object: "error": {"message": ..., "usage": true}.
  int usage_error(std::string_view message, std::string_view help_command);

  // Ends the command: the JSON object on stdout (with "ok"), and `status` back; a run
  // whose output could not be written ends with kExitFailed and the reason on stderr.
  int finish(int status);

  // Runs before anything is written (the trace of "--trace -" goes first); nullptr: nothing.
  void before_output(std::function<void()> hook) { before_output_ = std::move(hook); }

  // Used by the library's message box while the last error is shown.
  void last_error_line(const char* function, const char* text);

 private:
  void error_line(std::string_view text);
  void last_error();  // the library's last error, when one is set
  Json& error();
  // Records a failure on the line: `what`, or that the device went away.
  void fail_on_line(std::string_view what);
  // Notes the first failed write to stdout, with the system's reason.
  void check_output();
  void prepare_output();

  const Io& io_;
  bool json_;
  Json data_ = Json::object();
  PortHandle port_ = KRX_INVALID_HANDLE;
  std::string port_name_;     // "COM1 (/dev/ttyUSB0)"
  std::string output_error_;  // why stdout could not be written; "" while it could
  bool progress_shown_ = false;
  std::function<void()> before_output_;
};

// The library's 80-character texts of an error code, without their padding.
std::string error_text(std::uint32_t code);
std::string error_function(std::uint32_t code);
// The device that COM index+1 resolves to now (WComGetDeviceName), however long;
// "" when none.
std::string device_name(int index);

// Why the last WComOpen failed: at the device, the operating system's reason (and for
// a permission the group that owns the device); else the library's last error text.
struct OpenFailure {
  bool at_device = false;
  std::string why;
  std::string group;  // "" unless permission was denied
};
OpenFailure last_open_failure();

}  // namespace krx::cli
