// Records waiting for a database that could not take them: a folder with one file
// per record, RUN_ID.json (record_json.h), each written whole (a temporary file,
// flushed to the disk, then renamed) before the run goes on. Several processes may
// put and send at once: a record sent twice is there once (its run id is the key),
// and a file another process has removed is no failure.
#pragma once

#include <string>
#include <vector>

#include "app/run_record.h"

namespace krx::app {

class RunSpool {
 public:
  explicit RunSpool(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }

  bool put(const RunRecord& r, std::string* why) const;
  // The files waiting, in the order their runs started.
  std::vector<std::string> waiting() const;
  // The record of a file; false for one that is no record (moved aside as NAME.bad,
  // so that it never stands in the way of the others).
  bool take(const std::string& path, RunRecord* r, std::string* why) const;
  void remove(const std::string& path) const;

 private:
  std::string dir_;
};

}  // namespace krx::app
