// The library's trace files read back: each line a transfer ("1: T:1234 S:02 L:01
// C:03 D:14" a Frame, "1: T:15 D:55" raw bytes), named and checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krx::cli {

enum TraceDirection : int { kToPhone = 1, kFromPhone = 2 };

// One transfer of a trace.
struct TraceEntry {
  int line = 0;        // the text line of the file it starts on, from 1
  int direction = 0;   // kToPhone or kFromPhone
  long time_ms = 0;    // since the trace started
  bool frame = false;  // a Frame; else raw bytes
  std::uint8_t service = 0, length = 0, check = 0;
  std::vector<std::uint8_t> data;
  bool cut = false;  // a Frame whose data did not arrive: its line has no end
};

struct UnreadableLine {
  int line;
  std::string text;
};

struct Trace {
  std::vector<TraceEntry> entries;
  std::vector<UnreadableLine> unreadable;
};

Trace parse_trace(std::string_view text);

// Whether `text` reads as a trace of the library: empty, or its first line does.
bool starts_like_trace(std::string_view text);

// What an entry is and what is wrong with it, told in the order of the trace: an
// answer is named after the request it answers.
struct EntryMeaning {
  std::string name;      // "ping request", "EEFULL version-and-size refused: ..."
  std::string function;  // the library function that sends such a request, or ""
  std::vector<std::string> problems;
  long answer_ms = -1;   // an answer: milliseconds since the request it answers
};

class TraceReader {
 public:
  EntryMeaning read(const TraceEntry& e);

 private:
  std::uint8_t ee_request_ = 0;  // the opcode of the last EE request, 0 before any
  bool have_request_ = false;
  std::uint8_t request_service_ = 0, request_opcode_ = 0;
  long request_time_ = 0;
};

}  // namespace krx::cli
