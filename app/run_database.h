// The database of runs: a small core over a table of backends (database_sqlite.cpp,
// database_postgresql.cpp), the schema of database_schema.h. A target names the
// database: postgresql://... (or postgres://...) is a PostgreSQL server, as libpq
// reads the URL; anything else is an SQLite file.
//
// Each record is written in one transaction (its run, reasons and identity), keyed
// by its run id: a record written twice (again from the spool, by two processes at
// once) is there once. A password is never shown: every text that names a target
// names it redacted (redacted_target).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/database_schema.h"
#include "app/run_record.h"

namespace krx::app {

using SqlValue = std::optional<std::string>;  // a parameter as text; none is NULL

// One open database, as a backend gives it.
class DatabaseConnection {
 public:
  virtual ~DatabaseConnection() = default;
  virtual const schema::Dialect& dialect() const = 0;
  // The n-th parameter's mark in a statement (n from 1).
  virtual std::string parameter(int n) const = 0;
  // A transaction that will write; the schema's, with the lock that keeps two
  // programs from migrating at once.
  virtual bool begin(std::string* why) = 0;
  virtual bool begin_schema_change(std::string* why) = 0;
  virtual bool commit(std::string* why) = 0;
  virtual void rollback() = 0;
  // Runs one statement with its parameters; *changed (if given) the rows it changed.
  virtual bool execute(std::string_view sql, std::span<const SqlValue> params, long* changed,
                       std::string* why) = 0;
  // The first column of the first row of a query: none for no row or NULL.
  virtual bool query_number(std::string_view sql, std::optional<long>* value, std::string* why) = 0;
};

struct DatabaseBackend {
  const char* name;
  bool (*claims)(std::string_view target);
  std::unique_ptr<DatabaseConnection> (*connect)(const std::string& target, std::string* why);
};

// The backends of this build (none on Windows).
std::span<const DatabaseBackend* const> database_backends();
const DatabaseBackend* backend_of(std::string_view target);

// Whether the target is a PostgreSQL URL.
bool is_postgresql_url(std::string_view target);
// The target with any password in it replaced by "***" (user:PASSWORD@ and a
// password= parameter).
std::string redacted_target(std::string_view target);
bool target_has_password(std::string_view target);

// Brings the schema to schema::kVersion; false (and *why) when it cannot, also for a
// database whose schema is newer than this program's.
bool migrate(DatabaseConnection& db, std::string* why);
// Writes the record in one transaction; true also when its run id was there already.
bool write_run(DatabaseConnection& db, const RunRecord& r, std::string* why);

}  // namespace krx::app
