/*
 * Hands each run record to the configured databases and parks it in a per-database spool when a
 * write fails. The calls share one list, which use_databases fills and stop_databases empties;
 * while it is empty, the writing calls do nothing. A successful write of a new record also
 * announces recovery and drains that database's spool, so older records arrive after the new one.
 * One database's failure does not keep the record from the next.
 */
#include "app/database_output.h"

#include <filesystem>
#include <memory>

#include "app/record_outputs.h"
#include "app/run_database.h"
#include "app/run_spool.h"
#include "app/texts.h"

namespace krx::app {
namespace {

constexpr std::size_t kMaxFolderName = 120;

struct Database {
  std::string target;
  const DatabaseBackend* backend = nullptr;
  std::unique_ptr<DatabaseConnection> connection;
  RunSpool spool;
  // Set by tell_down and cleared by tell_back, so repeated failures in one outage give a single
  // "down" notice.
  bool down_told = false;
};

std::vector<Database> databases;

// Returns buf so that the call can stand as an argument; text beyond size is cut off, and strings
// the format does not use are ignored.
char* format_into(char* buf, std::size_t size, const char* format, const std::string& a,
                  const std::string& b = {}, const std::string& c = {}) {
  std::snprintf(buf, size, format, a.c_str(), b.c_str(), c.c_str());
  return buf;
}

// Open and at the schema's version, or false with *why.
bool connected(Database& db, std::string* why) {
  if (db.connection) return true;
  if (db.backend == nullptr) {
    *why = "no database of this kind in this build";
    return false;
  }
  // A connection whose migration fails is dropped at once, so a non-null one has passed migrate
  // and the early return above can rely on it. The next call connects anew.
  db.connection = db.backend->connect(db.target, why);
  if (db.connection && !migrate(*db.connection, why)) db.connection.reset();
  return db.connection != nullptr;
}

bool write_now(Database& db, const RunRecord& r, std::string* why) {
  if (!connected(db, why)) return false;
  if (write_run(*db.connection, r, why)) return true;
  db.connection.reset();  // a connection that failed once is not trusted again
  return false;
}

void tell_down(Database& db, const std::string& why) {
  if (db.down_told) return;
  db.down_told = true;
  char text[2048];
  announce_notice(redacted_target(db.target), "down",
                  format_into(text, sizeof text, text::kDatabaseDown, redacted_target(db.target), why, db.spool.dir()));
}

void tell_back(Database& db) {
  if (!db.down_told) return;
  db.down_told = false;
  char text[1024];
  announce_notice(redacted_target(db.target), "up",
                  format_into(text, sizeof text, text::kDatabaseBack, redacted_target(db.target)));
}

// The records that waited, as long as the database takes them.
void send_spool(Database& db) {
  for (const std::string& path : db.spool.waiting()) {
    RunRecord r;
    std::string why;
    if (!db.spool.take(path, &r, &why)) continue;  // sent and removed meanwhile, or moved aside
    if (!write_now(db, r, &why)) return tell_down(db, why);
    // Removed only after the write succeeded: a failure returns earlier and leaves this file and
    // the ones after it for a later try.
    db.spool.remove(path);
  }
}

void keep_in_spool(Database& db, const RunRecord& r, const std::string& why) {
  std::string spool_why;
  if (!db.spool.put(r, &spool_why)) {
    char text[2048];
    announce_notice(db.spool.dir(), "unwritable",
                    format_into(text, sizeof text, text::kSpoolFailed, redacted_target(db.target), db.spool.dir(),
                                spool_why));
  }
  tell_down(db, why);
}

}  // namespace

std::string spool_folder(const std::string& root, const std::string& target) {
  std::string name;
  for (const char c : redacted_target(target)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  // Keeps the end of the name: with 150 characters the first 30 go. Targets that differ only in
  // the removed part, or only in replaced characters, get the same folder.
  if (name.size() > kMaxFolderName) name.erase(0, name.size() - kMaxFolderName);
  return (std::filesystem::path(root) / name).string();
}

void use_databases(const std::vector<std::string>& targets, const std::string& spool_root) {
  stop_databases();
  for (const std::string& t : targets)
    databases.push_back(Database{t, backend_of(t), nullptr, RunSpool(spool_folder(spool_root, t)), false});
}

void write_to_databases(const RunRecord& r) {
  for (Database& db : databases) {
    std::string why;
    if (!write_now(db, r, &why)) {
      keep_in_spool(db, r, why);
      continue;
    }
    tell_back(db);
    send_spool(db);
  }
}

void send_waiting_records() {
  for (Database& db : databases) {
    if (db.spool.waiting().empty()) continue;
    std::string why;
    // Nothing is announced here on failure; the records stay in the spool.
    if (!connected(db, &why)) continue;
    tell_back(db);
    send_spool(db);
  }
}

void stop_databases() { databases.clear(); }

}  // namespace krx::app
