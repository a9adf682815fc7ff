// The PostgreSQL backend, over libpq: the stations of a line write one server. The
// password comes from libpq's own places (PGPASSFILE or ~/.pgpass, a service file,
// PGPASSWORD); the program never keeps one. Every wait is bounded: the connection
// (connect_timeout), each statement (statement_timeout), a server gone quiet (TCP
// keepalives), so a server that is down or hung costs a run seconds, never the line.
#include <libpq-fe.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/run_database.h"

namespace krx::app {
namespace {

// Defaults the target's own settings override (they come after it in the URL).
constexpr std::array<std::pair<const char*, const char*>, 6> kConnectDefaults{{
    {"connect_timeout", "3"},
    {"application_name", "contrast-adjust"},
    {"options", "-c statement_timeout=5000 -c lock_timeout=5000"},
    {"keepalives", "1"},
    {"keepalives_idle", "5"},
    {"keepalives_count", "2"},
}};

// Both transactions that may create or change the schema take this lock first, so
// that stations started at once do not migrate side by side.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(4213970112)";

// libpq's messages as one line: their line breaks and tabs as single spaces.
std::string trimmed(const char* message) {
  std::string out;
  for (const char* p = message ? message : ""; *p != '\0'; ++p) {
    const bool blank = *p == '\n' || *p == '\t' || *p == ' ';
    if (!blank) out += *p;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The server's notices ("relation ... already exists, skipping") are no one's business.
void drop_notice(void*, const char*) {}

struct ClearResult {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

class PostgresqlConnection final : public DatabaseConnection {
 public:
  explicit PostgresqlConnection(PGconn* c) : conn_(c) {}
  ~PostgresqlConnection() override { PQfinish(conn_); }

  const schema::Dialect& dialect() const override { return schema::kPostgresql; }
  std::string parameter(int n) const override { return "$" + std::to_string(n); }

  bool begin(std::string* why) override { return execute("BEGIN", {}, nullptr, why); }
  bool begin_schema_change(std::string* why) override {
    return begin(why) && execute(kSchemaLock, {}, nullptr, why);
  }
  bool commit(std::string* why) override {
    if (execute("COMMIT", {}, nullptr, why)) return true;
    rollback();
    return false;
  }
  void rollback() override { Result(PQexec(conn_, "ROLLBACK")); }

  bool execute(std::string_view sql, std::span<const SqlValue> params, long* changed,
               std::string* why) override {
    Result r = run(sql, params);
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return fail(r.get(), why);
    if (changed) *changed = std::atol(PQcmdTuples(r.get()));
    return true;
  }

  bool query_number(std::string_view sql, std::optional<long>* value, std::string* why) override {
    Result r = run(sql, {});
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return fail(r.get(), why);
    value->reset();
    if (PQntuples(r.get()) > 0 && !PQgetisnull(r.get(), 0, 0)) *value = std::atol(PQgetvalue(r.get(), 0, 0));
    return true;
  }

 private:
  // Parameters as text, their types those of the columns they go to.
  Result run(std::string_view sql, std::span<const SqlValue> params) {
    std::vector<const char*> values;
    for (const SqlValue& p : params) values.push_back(p ? p->c_str() : nullptr);
    const std::string text(sql);
    return Result(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
  }
  bool fail(const PGresult* r, std::string* why) const {
    const char* message = r ? PQresultErrorMessage(r) : "";
    *why = trimmed(message && *message ? message : PQerrorMessage(conn_));
    return false;
  }

  PGconn* conn_;
};

bool claims(std::string_view target) { return is_postgresql_url(target); }

std::unique_ptr<DatabaseConnection> connect(const std::string& target, std::string* why) {
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : kConnectDefaults) {
    keys.push_back(key);
    values.push_back(value);
  }
  keys.push_back("dbname");  // the URL, expanded into its settings
  values.push_back(target.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* c = PQconnectdbParams(keys.data(), values.data(), 1);
  if (c == nullptr) {
    *why = "out of memory";
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    *why = trimmed(PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  PQsetNoticeProcessor(c, drop_notice, nullptr);
  return std::make_unique<PostgresqlConnection>(c);
}

}  // namespace

extern const DatabaseBackend kPostgresqlBackend{"PostgreSQL", claims, connect};

}  // namespace krx::app
