// The record of one adjustment run: one per phone, the same in the run log, in the
// JSON Lines of --json and in the database (record_outputs.h writes it to each).
//
// The run in progress gathers it (run_begin ... run_end); its outcome is one of a
// fixed set, its reasons the run's own texts (its popups), in order.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krx::app {

// How a run ended, for the person who traces the phone.
enum class Outcome {
  pass,          // the contrast is stored, read back and applied, the phone off
  fail,          // any other failure of the run
  refused_type,  // the phone's type is one whose contrast is not changed
  no_phone,      // no phone answered (no ping answer after the bootstrap)
  interrupted,   // a stop signal ended the run
  line_gone,     // the port's device went away during the run
};

struct OutcomeName {
  Outcome outcome;
  const char* name;
};
constexpr std::array<OutcomeName, 6> kOutcomeNames{{
    {Outcome::pass, "pass"},
    {Outcome::fail, "fail"},
    {Outcome::refused_type, "refused-type"},
    {Outcome::no_phone, "no-phone"},
    {Outcome::interrupted, "interrupted"},
    {Outcome::line_gone, "line-gone"},
}};
constexpr bool outcome_names_in_order() {
  for (std::size_t i = 0; i < kOutcomeNames.size(); ++i)
    if (kOutcomeNames[i].outcome != static_cast<Outcome>(i)) return false;
  return true;
}
static_assert(outcome_names_in_order(), "kOutcomeNames is indexed by Outcome");
const char* outcome_name(Outcome o);
std::optional<Outcome> outcome_of(std::string_view name);

// Milliseconds since 1970-01-01 UTC.
using EpochMs = std::int64_t;
EpochMs now_ms();
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d);
// "2024-03-05T06:07:08.123Z"; parse_utc reads that form back (false for any other).
std::string utc_text(EpochMs t);
bool parse_utc(std::string_view text, EpochMs* t);

// The hardware data of a selector, as read from the phone; none where it was not
// readable.
using IdentityData = std::map<int, std::optional<std::vector<std::uint8_t>>>;

struct RunRecord {
  // The fields of the run log's first form, in its order.
  EpochMs started = 0;
  int port = 0;
  std::string device;
  std::optional<std::uint32_t> ident;    // the hardware identification, once read
  std::optional<std::uint8_t> contrast;  // the byte stored in EEFULL, once read back
  bool success = false;                  // the panel's colour: green
  std::vector<std::string> popups;       // the run's own texts, in order: its reasons
  std::string reason;                    // why it failed, as the window's status line
                                         // says it; "" after a success
  // What traces the phone and the run.
  Outcome outcome = Outcome::fail;
  std::string run_id;                    // a random UUID, the record's key
  std::string station;                   // [Station] Name, else the host name
  std::string operator_name;             // --operator
  std::string usb_serial;                // of the port's device, where the machine tells it
  std::string program;                   // "contrast-adjust 1.1.0"
  std::string library;                   // WGetLibraryVersion()
  EpochMs ended = 0;
  IdentityData identity;                 // the selectors of [Station] IdentityData
  std::string dut_id;                    // --dut-id N=TEXT
  std::optional<std::uint8_t> contrast_written;  // the byte the run wrote
  std::optional<std::uint8_t> contrast_read;     // the first byte the read-back found
  bool line_gone = false;                // the port's device went away during the run
  bool switched_off = false;             // the phone confirmed its switch-off (not recorded)
};

// The outcome of a finished run from what it did.
Outcome outcome_of(const RunRecord& r);

// A random (version 4) UUID in its text form, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_run_id();
bool is_run_id(std::string_view text);

// "3A0F": the bytes as hex digits; hex_bytes reads them back.
std::string hex_text(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text);

// What every record of this program run carries: set once at start.
struct RecordSettings {
  std::string station;
  std::string operator_name;
  std::vector<int> identity_selectors;  // hardware data read after the identification
  std::map<int, std::string> dut_ids;   // port: the operator's id of the phone there
};
extern RecordSettings gRecordSettings;

// The host name, the station's name when the configuration gives none.
std::string host_name();

// The record of the run in progress: begun when the run reads its port, ended when
// the run is over (record_outputs.h writes it then).
void run_begin(int port);
void run_popup(const char* text);
void run_ident(std::uint32_t ident);
void run_identity(int selector, std::optional<std::vector<std::uint8_t>> data);
void run_written(std::uint8_t contrast);
void run_read_back(std::uint8_t first_byte);
void run_contrast(std::uint8_t contrast);
void run_gone();
void run_switched_off();
// Ends the record (time, outcome, reason) and writes it wherever the program run
// writes them; false, with *not_recorded set (why), when the run log could not be
// written.
bool run_end(bool success, const std::string& reason, std::string* not_recorded);
const RunRecord& current_run();

}  // namespace krx::app
