// The file of --trace: checked before the port opens, so that a bad path fails before
// any line changes, and never one that holds something else or is a symbolic link;
// "-" is standard error, through a file of its own that the run copies there.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>

namespace krx::cli {

class TraceTarget {
 public:
  TraceTarget() = default;
  ~TraceTarget();
  TraceTarget(const TraceTarget&) = delete;
  TraceTarget& operator=(const TraceTarget&) = delete;

  // Makes `path` ready for a trace: false, with the system's reason in *why, for a
  // file that cannot be written, a symbolic link, something not a regular file, or a
  // file that holds something other than a trace (unless `replace`).
  bool prepare(const std::string& path, bool replace, std::string* why);
  // The file the library writes the trace into.
  const std::string& file() const { return file_; }
  // Copies the whole lines written so far to `err` when the trace goes to stderr.
  void pump(std::ostream& err);
  // After the trace stopped (or never started): the file ends on a whole line; with
  // "-" the rest goes to `err` and the file is removed; a file made by prepare() for a
  // trace that never started is removed again.
  void finish(bool traced, std::ostream& err);

 private:
  std::string file_;
  bool to_stderr_ = false;
  bool created_ = false;
  std::ifstream copy_;      // the stderr trace, read as it grows
  std::string partial_;     // read but not yet a whole line
};

}  // namespace krx::cli
