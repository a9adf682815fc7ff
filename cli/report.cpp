#include "report.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "krx/krx.h"
#include "numbers.h"
#include "stop_signal.h"

namespace krx::cli {
namespace {

constexpr std::size_t kLibraryTextSize = 80;  // WComGetErrorString and WComGetErrorFunction
// A port whose device went away (WComDeviceWentAway), in the application's words.
constexpr const char* kWentAway = " went away: the device was unplugged or its connection closed";
// The longest device name shown: more than any command line or configuration holds.
constexpr std::size_t kMaxDeviceName = 1u << 20;

std::string trimmed(const char* text) {
  std::string s(text);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The library function is a template argument, so both texts share the buffer handling and
// trimming.
template <void (*Text)(std::uint32_t, char*)>
std::string library_text(std::uint32_t code) {
  // The extra zeroed byte ends the string even if the library fills all 80 characters.
  std::array<char, kLibraryTextSize + 1> text{};
  Text(code, text.data());
  return trimmed(text.data());
}

// The library's message box while krx shows the last error: its two texts go to the
// report that asked (`owner`).
int report_box(void* owner, const char* caption, const char* text) {
  static_cast<Report*>(owner)->last_error_line(caption, text);
  return 1;
}

}  // namespace

std::string error_text(std::uint32_t code) { return library_text<WComGetErrorString>(code); }
std::string error_function(std::uint32_t code) { return library_text<WComGetErrorFunction>(code); }

// WComGetDeviceName says only whether the name fitted: a cut one is asked again with
// room for twice as much.
std::string device_name(int index) {
  for (std::size_t size = 1024; size <= kMaxDeviceName; size *= 2) {
    std::vector<char> name(size, '\0');
    if (WComGetDeviceName(index, name.data(), static_cast<int>(name.size())) == 1) return name.data();
    if (name[0] == '\0') return {};  // no name at all
  }
  return {};
}

OpenFailure last_open_failure() {
  std::array<char, 256> reason{}, group{};
  OpenFailure f;
  f.at_device = WComGetOpenFailure(reason.data(), static_cast<int>(reason.size()), group.data(),
                                   static_cast<int>(group.size())) == 1;
  f.why = f.at_device ? std::string(reason.data()) : error_text(WComGetLastError());
  f.group = group.data();
  return f;
}

void Report::check_output() {
  if (!output_error_.empty()) return;
  if (io_.out_closed) {
    output_error_ = std::strerror(EBADF);
    return;
  }
  if (io_.out) return;
  const int e = errno;
  output_error_ = e != 0 ? std::strerror(e) : "the write failed";
}

void Report::prepare_output() {
  if (before_output_) before_output_();
}

void Report::line(std::string_view text) {
  if (json_) return;
  end_progress();
  prepare_output();
  io_.out << text << '\n';
  io_.out.flush();
  check_output();
}

void Report::text(std::string_view text) {
  if (json_) return;
  prepare_output();
  io_.out << text;
  io_.out.flush();
  check_output();
}

void Report::progress(std::string_view what, std::uint64_t done, std::uint64_t total) {
  if (!io_.err_is_terminal) return;
  prepare_output();
  io_.err << "\rkrx: " << what << ": " << done << " of " << total << "\033[K";
  io_.err.flush();
  progress_shown_ = true;
}

void Report::end_progress() {
  if (!progress_shown_) return;
  io_.err << "\r\033[K";
  io_.err.flush();
  progress_shown_ = false;
}

void Report::error_line(std::string_view text) {
  end_progress();
  prepare_output();
  io_.err << "krx: " << text << '\n';
}

void Report::note(std::string_view text) { error_line(text); }

// Replaces an earlier error completely, so details from a previous failure cannot mix with the new
// one.
Json& Report::error() {
  data_["error"] = Json::object();
  return data_["error"];
}

int Report::fail_plain(std::string_view what) {
  error_line(what);
  error()["message"] = what;
  return kExitFailed;
}

void Report::last_error_line(const char* function, const char* text) {
  const std::uint32_t code = WComGetLastError();
  error_line("last error " + hex_value(code, 8) + " in " + function + ": " + text);
  Json& e = data_["error"];
  e["code"] = code;
  e["function"] = function;
  e["text"] = text;
}

// Shown through the library's own WComPrintLastError, with a message box of krx's.
void Report::last_error() {
  if (WComGetLastError() == 0) return;  // nothing has failed in the library's eyes
  WComSetMessageBox(report_box);
  WComPrintLastError(this);
  WComSetMessageBox(nullptr);
}

void Report::watch_port(PortHandle h, int com, std::string_view device) {
  port_ = h;
  port_name_ = "COM" + std::to_string(com) + " (" + std::string(device) + ")";
}

void Report::fail_on_line(std::string_view what) {
  if (port_ == KRX_INVALID_HANDLE || WComDeviceWentAway(port_) == 0) {
    fail_plain(what);
    return;
  }
  fail_plain(port_name_ + kWentAway);
  data_["error"]["gone"] = true;
}

int Report::fail_line(std::string_view what) {
  fail_on_line(what);
  last_error();
  return kExitFailed;
}

int Report::fail_ee(std::string_view what) {
  fail_on_line(what);
  const std::int32_t number = GiveLastEeError();
  const std::string text = trimmed(GiveEeErrorStringToErrorNum(number));
  error_line("last EE error " + std::to_string(number) + ": " + text);
  Json& e = data_["error"];
  e["ee_error"] = number;
  e["ee_text"] = text;
  return kExitFailed;
}

int Report::fail_open(int com, std::string_view device) {
  // Fetched first, since the message printed next already needs the reason.
  const OpenFailure f = last_open_failure();
  fail_plain("COM" + std::to_string(com) + " (" + std::string(device) + ") did not open: " + f.why);
  Json& e = data_["error"];
  e["port"] = com;
  e["device"] = device;
  if (f.at_device) e["reason"] = f.why;
  if (!f.group.empty()) {
    e["group"] = f.group;
    error_line(std::string(device) + " belongs to group " + f.group +
               ": join it with \"sudo usermod -aG " + f.group + " $USER\", then log in again");
  }
  last_error();
  return kExitFailed;
}

int Report::usage_error(std::string_view message, std::string_view help_command) {
  io_.err << "krx: " << message << "\nTry '" << help_command << " --help' for more information.\n";
  Json& e = error();
  e["message"] = message;
  e["usage"] = true;
  return kExitUsage;
}

// A stopped run says so, in its object too, and ends with 128 + the signal.
int Report::finish(int status) {
  end_progress();
  prepare_output();
  if (stop_requested()) {
    const char* name = signal_name(stop_signal());
    error_line(std::string("stopped") + (*name != '\0' ? std::string(" by ") + name : std::string()));
    data_["interrupted"] = true;
    if (*name != '\0') data_["signal"] = name;
    status = stopped_status();
  }
  if (json_) {
    Json object = Json::object();
    if (data_.contains("command")) object["command"] = data_["command"];
    object["ok"] = status == kExitOk;
    for (auto it = data_.begin(); it != data_.end(); ++it)
      if (it.key() != "command") object[it.key()] = it.value();
    // A device name need not be UTF-8: such bytes are replaced, never thrown over.
    io_.out << object.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
  io_.out.flush();
  check_output();
  if (output_error_.empty()) return status;
  io_.err << "krx: could not write to standard output: " << output_error_ << '\n';
  return status == kExitOk ? kExitFailed : status;
}

}  // namespace krx::cli
