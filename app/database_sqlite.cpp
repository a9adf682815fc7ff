// The SQLite backend: one file, written by the processes of a station's ports at
// once. WAL lets readers (the report) go on while one writes; a write takes the
// lock at its start (BEGIN IMMEDIATE) and waits for it up to the busy timeout, so a
// database that another process holds for a moment is no failure.
#include <sqlite3.h>

#include <cstring>
#include <memory>

#include "app/run_database.h"

namespace krx::app {
namespace {

constexpr int kBusyTimeoutMs = 5000;

class SqliteConnection final : public DatabaseConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  const schema::Dialect& dialect() const override { return schema::kSqlite; }
  std::string parameter(int n) const override { return "?" + std::to_string(n); }

  bool begin(std::string* why) override { return plain("BEGIN IMMEDIATE", why); }
  bool begin_schema_change(std::string* why) override { return begin(why); }
  bool commit(std::string* why) override {
    if (plain("COMMIT", why)) return true;
    rollback();
    return false;
  }
  void rollback() override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool execute(std::string_view sql, std::span<const SqlValue> params, long* changed,
               std::string* why) override {
    Statement st;
    if (!prepare(sql, &st, why) || !bind(st.get(), params, why)) return false;
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(why);
    if (changed) *changed = sqlite3_changes(db_);
    return true;
  }

  bool query_number(std::string_view sql, std::optional<long>* value, std::string* why) override {
    Statement st;
    if (!prepare(sql, &st, why)) return false;
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(why);
    value->reset();
    if (rc == SQLITE_ROW && sqlite3_column_type(st.get(), 0) != SQLITE_NULL)
      *value = static_cast<long>(sqlite3_column_int64(st.get(), 0));
    return true;
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

  bool fail(std::string* why) const {
    *why = sqlite3_errmsg(db_);
    return false;
  }
  bool plain(const char* sql, std::string* why) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail(why);
  }
  bool prepare(std::string_view sql, Statement* st, std::string* why) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
      return fail(why);
    st->reset(raw);
    return true;
  }
  bool bind(sqlite3_stmt* st, std::span<const SqlValue> params, std::string* why) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int n = static_cast<int>(i + 1);
      const int rc = params[i] ? sqlite3_bind_text(st, n, params[i]->data(),
                                                   static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                               : sqlite3_bind_null(st, n);
      if (rc != SQLITE_OK) return fail(why);
    }
    return true;
  }

  sqlite3* db_;
};

bool claims(std::string_view target) { return !target.empty() && !is_postgresql_url(target); }

std::unique_ptr<DatabaseConnection> connect(const std::string& target, std::string* why) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    *why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto conn = std::make_unique<SqliteConnection>(db);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // WAL: the mode stays with the file; a file that cannot take it (a network file
  // system) still works in its own mode.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *why = sqlite3_errmsg(db);
    return nullptr;
  }
  return conn;
}

}  // namespace

extern const DatabaseBackend kSqliteBackend{"SQLite", claims, connect};

}  // namespace krx::app
