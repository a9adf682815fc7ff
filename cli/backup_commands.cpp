// Backup, restore and diff of a phone's stores: every block of EELITE and EEFULL (ids
// up to each store's highest) into one file (backup_file.h), back onto a phone, or
// compared with one. A restore writes each block whole and reads it back; a stop ends
// it between blocks, never inside one: a block whose write a stop cut is written again
// whole before the run ends, so that every block is as it was or as the file has it.
#include <algorithm>
#include <string>
#include <vector>

#include "backup_file.h"
#include "command_table.h"
#include "ee_stores.h"
#include "files.h"
#include "numbers.h"
#include "stop_signal.h"

namespace krx::cli {
namespace {

constexpr std::size_t kMaxBackupFile = 64u << 20;  // far more than two full stores as hex

std::string block_name(const BackupBlock& b) {
  return std::string(ee_store(b.store).name) + " block " + std::to_string(b.id);
}

// A block as the phone has it now: false for one that does not exist (*exists false)
// or a read that failed (*exists true).
bool phone_block(Session& s, const Store& st, unsigned id, BackupBlock* b, bool* exists) {
  std::vector<std::uint8_t> bytes(kMaxBlockBytes);
  std::uint16_t size = 0;
  std::uint8_t version = 0;
  *exists = true;
  if (st.read_block(s.port, static_cast<int>(id), &size, &version, bytes.data(),
                    static_cast<std::uint32_t>(bytes.size())) == 0) {
    *exists = GiveLastEeError() != kEeNoBlock;
    return false;
  }
  bytes.resize(size);
  *b = BackupBlock{st.key, id, version, std::move(bytes)};
  return true;
}

// Every block of `st`, in the order of id, to `each`; false after reporting a failure
// (or when `each` returns false).
template <typename Each>
bool each_phone_block(Session& s, const Store& st, int* status, Each each) {
  std::uint16_t max_id = 0;
  if (st.max_block_id(s.port, &max_id) == 0) {
    *status = s.report.fail_ee(std::string("no highest block id from ") + st.name);
    return false;
  }
  const std::string what = std::string(st.name) + " block ids";
  for (unsigned id = 0; id <= max_id; ++id) {
    if (stop_requested()) return false;
    BackupBlock b;
    bool exists = false;
    if (phone_block(s, st, id, &b, &exists)) {
      if (!each(std::move(b))) return false;
    } else if (exists) {
      *status = s.report.fail_ee("could not read " + std::string(st.name) + " block " + std::to_string(id));
      return false;
    }
    s.report.progress(what, id + 1, max_id + 1u);
  }
  s.report.end_progress();
  return true;
}

bool identification(Session& s, std::uint32_t* id, int* status) {
  if (WGetHardwareIdentification(s.port, id) == 1) return true;
  *status = s.report.fail_line("the phone did not give its hardware identification");
  return false;
}

void add_file(CLI::App& command, Args& args, const char* what) {
  command.add_option("FILE", args.backup_file, what)->required();
}

// The backup of FILE, read and checked while the arguments are (a bad file fails
// before the port opens).
void take_backup(Args& args) {
  std::string text, why;
  if (!read_file(args.backup_file, kMaxBackupFile, &text, &why) || !parse_backup(text, &args.backup, &why))
    throw CLI::ValidationError("FILE", args.backup_file + ": " + why);
}

// --only STORE:ID or ID (that id in both stores).
bool chosen_block(const Args& args, const BackupBlock& b) {
  if (args.only.empty()) return true;
  for (const std::string& o : args.only) {
    const std::size_t colon = o.find(':');
    std::uint64_t id = 0;
    const std::string store = colon == std::string::npos ? "" : o.substr(0, colon);
    if (parse_number(colon == std::string::npos ? o : o.substr(colon + 1), 65535, &id) && id == b.id &&
        (store.empty() || store == b.store))
      return true;
  }
  return false;
}

const CLI::Validator kBlockChoice(
    [](std::string& text) -> std::string {
      const std::size_t colon = text.find(':');
      const std::string store = colon == std::string::npos ? "lite" : text.substr(0, colon);
      std::uint64_t id = 0;
      if ((store == "lite" || store == "full") &&
          parse_number(colon == std::string::npos ? text : text.substr(colon + 1), 65535, &id))
        return "";
      return "'" + text + "' is no block: give ID, lite:ID or full:ID";
    },
    "");

Json block_json(const BackupBlock& b, const char* result) {
  return Json{{"store", b.store}, {"id", b.id}, {"result", result}};
}

// Writes the block whole and reads it back. A stop that cut the write is put off
// until the block is written again whole; true when it reads back as `b`.
bool write_verified(Session& s, const BackupBlock& b) {
  const Store& st = ee_store(b.store);
  const auto write_and_check = [&] {
    BackupBlock back;
    bool exists = false;
    return st.write_block(s.port, static_cast<int>(b.id), static_cast<int>(b.data.size()),
                          static_cast<int>(b.version), b.data.data()) == 1 &&
           phone_block(s, st, b.id, &back, &exists) && back == b;
  };
  if (write_and_check()) return true;
  if (WComInterruptRequested() == 0) return false;
  WComClearInterrupt();
  const bool ok = write_and_check();
  WComInterrupt();
  return ok;
}

}  // namespace

void define_backup(CLI::App& command, Args& args) {
  add_file(command, args, "the backup file to write");
  command.add_flag("--replace", args.replace, "replace FILE if it exists");
}

int run_backup(Session& s) {
  int status = kExitOk;
  Backup backup;
  if (!s.args.replace && std::filesystem::exists(std::filesystem::symlink_status(s.args.backup_file)))
    return s.report.fail_plain(s.args.backup_file + " exists: give --replace to replace it");
  if (!identification(s, &backup.identification, &status)) return status;
  Json counts = Json::object();
  for (const Store& st : ee_stores()) {
    unsigned n = 0;
    if (!each_phone_block(s, st, &status, [&](BackupBlock b) {
          backup.blocks.push_back(std::move(b));
          ++n;
          return true;
        })) {
      if (status != kExitOk) return status;
      s.report.note("backup stopped: " + s.args.backup_file + " not written");
      return kExitFailed;
    }
    counts[st.key] = n;
    s.report.line(std::string(st.name) + ": " + std::to_string(n) + " blocks");
  }
  Json& d = s.report.data();
  d["identification"] = backup.identification;
  d["blocks"] = counts;
  std::string why;
  if (!write_file(s.args.backup_file, backup_text(backup), &why))
    return s.report.fail_plain("could not write " + s.args.backup_file + ": " + why);
  d["file"] = s.args.backup_file;
  s.report.line("backup of phone " + hex_value(backup.identification, 4) + " in " + s.args.backup_file);
  return kExitOk;
}

void define_restore(CLI::App& command, Args& args) {
  add_file(command, args, "the backup file to restore");
  command.add_option("--only", args.only, "only this block: ID (in both stores), lite:ID or full:ID (repeatable)")
      ->option_text("BLOCK")
      ->check(kBlockChoice);
  command.add_flag("-n,--dry-run", args.dry_run, "say which blocks would be written; write nothing");
  command.add_flag("--force", args.force, "restore onto a phone of another identification");
  command.final_callback([&args] { take_backup(args); });
}

int run_restore(Session& s) {
  int status = kExitOk;
  const Backup& backup = s.args.backup;
  std::uint32_t id = 0;
  if (!identification(s, &id, &status)) return status;
  if (id != backup.identification && !s.args.force)
    return s.report.fail_plain("the phone is of identification " + hex_value(id, 4) + ", " + s.args.backup_file +
                               " is the backup of " + hex_value(backup.identification, 4) +
                               ": give --force to restore it onto this phone");
  Json list = Json::array();
  unsigned written = 0, unchanged = 0, total = 0;
  for (const BackupBlock& b : backup.blocks) total += chosen_block(s.args, b) ? 1 : 0;
  unsigned done = 0;
  for (const BackupBlock& b : backup.blocks) {
    if (!chosen_block(s.args, b)) continue;
    if (stop_requested()) break;
    BackupBlock now;
    bool exists = false;
    const bool read = phone_block(s, ee_store(b.store), b.id, &now, &exists);
    if (!read && exists) {  // the line failed, or a stop came: the block is as it was
      if (!stop_requested()) status = s.report.fail_ee("could not read " + block_name(b));
      break;
    }
    if (read && now == b) {
      ++unchanged;
      list.push_back(block_json(b, "unchanged"));
    } else if (s.args.dry_run) {
      s.report.line("would write " + block_name(b) + " (" + std::to_string(b.data.size()) + " bytes)");
      list.push_back(block_json(b, "would write"));
    } else if (write_verified(s, b)) {
      ++written;
      list.push_back(block_json(b, "written"));
      s.report.line("wrote " + block_name(b) + " (" + std::to_string(b.data.size()) + " bytes)");
    } else {
      list.push_back(block_json(b, "failed"));
      status = s.report.fail_ee("could not write " + block_name(b) +
                                " whole: it may hold neither its old bytes nor those of the file");
      break;
    }
    s.report.progress("restore", ++done, total);
  }
  s.report.end_progress();
  Json& d = s.report.data();
  d["file"] = s.args.backup_file;
  d["dry_run"] = s.args.dry_run;
  d["written"] = written;
  d["unchanged"] = unchanged;
  d["blocks"] = list;
  const std::string summary = std::to_string(written) + " blocks written, " + std::to_string(unchanged) +
                              " unchanged, " + std::to_string(total - written - unchanged) + " not written";
  if (status != kExitOk) {
    s.report.note("restore failed: " + summary);
    return status;
  }
  if (stop_requested()) {
    s.report.note("restore stopped: " + summary + "; each block is as it was or as in " + s.args.backup_file);
    return kExitOk;
  }
  s.report.line(summary);
  return kExitOk;
}

void define_diff(CLI::App& command, Args& args) {
  add_file(command, args, "the backup file to compare with");
  command.final_callback([&args] { take_backup(args); });
}

// Each block of the file against the phone's, then the phone's blocks the file does
// not have; exit status 1 when any differs, as diff(1).
int run_diff(Session& s) {
  int status = kExitOk;
  Json list = Json::array();
  const auto differs = [&](const BackupBlock& b, const std::string& how) {
    s.report.line(block_name(b) + ": " + how);
    Json j{{"store", b.store}, {"id", b.id}, {"difference", how}};
    list.push_back(j);
  };
  const Backup& backup = s.args.backup;
  for (const BackupBlock& b : backup.blocks) {
    BackupBlock now;
    bool exists = false;
    if (!phone_block(s, ee_store(b.store), b.id, &now, &exists)) {
      if (stop_requested()) break;
      if (exists) return s.report.fail_ee("could not read " + block_name(b));
      differs(b, "not on the phone");
    } else if (now.version != b.version) {
      differs(b, "version " + std::to_string(now.version) + " on the phone, " + std::to_string(b.version) + " in the file");
    } else if (now.data.size() != b.data.size()) {
      differs(b, std::to_string(now.data.size()) + " bytes on the phone, " + std::to_string(b.data.size()) + " in the file");
    } else if (now.data != b.data) {
      const auto at = std::mismatch(now.data.begin(), now.data.end(), b.data.begin()).first - now.data.begin();
      differs(b, "bytes differ from offset " + std::to_string(at));
    }
  }
  for (const Store& st : ee_stores()) {
    if (stop_requested()) break;
    if (!each_phone_block(s, st, &status, [&](BackupBlock now) {
          const bool in_file = std::any_of(backup.blocks.begin(), backup.blocks.end(), [&](const BackupBlock& b) {
            return b.store == now.store && b.id == now.id;
          });
          if (!in_file) differs(now, "only on the phone");
          return true;
        }) && status != kExitOk)
      return status;
  }
  Json& d = s.report.data();
  d["file"] = s.args.backup_file;
  d["differences"] = list;
  if (stop_requested()) return kExitOk;
  if (list.empty()) {
    s.report.line("the phone's stores are as in " + s.args.backup_file);
    return kExitOk;
  }
  return s.report.fail_plain(std::to_string(list.size()) + " blocks differ from " + s.args.backup_file);
}

}  // namespace krx::cli
