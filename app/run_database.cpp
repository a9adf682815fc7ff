/*
 * Chooses the backend for a database target, brings that database's schema up to date and writes
 * run records into it. The SQL is built here once; a connection supplies what differs between
 * databases, its parameter marks and type names. write_run creates no tables, so migrate has to
 * come first. Both do their work in one transaction and roll it back when a statement fails, with
 * the reason in *why. The URL helpers work on the target's text alone and need no connection.
 */
#include "app/run_database.h"

#include <algorithm>
#include <array>

namespace krx::app {

#ifndef _WIN32
extern const DatabaseBackend kPostgresqlBackend;  // database_postgresql.cpp
extern const DatabaseBackend kSqliteBackend;      // database_sqlite.cpp
#endif

namespace {

#ifndef _WIN32
// PostgreSQL first: SQLite takes every other target as a file name.
constexpr std::array<const DatabaseBackend*, 2> kBackends{&kPostgresqlBackend, &kSqliteBackend};
#else
// With no backends the loop in backend_of has nothing to ask, so it returns null for every target.
constexpr std::array<const DatabaseBackend*, 0> kBackends{};
#endif

constexpr std::array<std::string_view, 2> kPostgresqlSchemes{"postgresql://", "postgres://"};
constexpr std::string_view kHidden = "***";

// The statement for the dialect: its types in place of {uuid}, {timestamp}, {boolean}.
std::string in_dialect(std::string_view statement, const schema::Dialect& d) {
  const std::pair<std::string_view, std::string_view> types[] = {
      {"{uuid}", d.uuid}, {"{timestamp}", d.timestamp}, {"{boolean}", d.boolean}};
  std::string out(statement);
  // Each search starts again from the beginning of the text, so a type's name must not contain its
  // own mark, or the loop would not end.
  for (const auto& [mark, type] : types)
    for (std::size_t at; (at = out.find(mark)) != std::string::npos;) out.replace(at, mark.size(), type);
  return out;
}

// "INSERT INTO table (a, b) VALUES (p1, p2)" with the connection's parameter marks.
std::string insert_statement(const DatabaseConnection& db, std::string_view table,
                             std::span<const std::string_view> columns, std::string_view tail) {
  std::string names, marks;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    names += (i ? ", " : "") + std::string(columns[i]);
    // Parameters count from 1 and columns from 0, hence i + 1; the values must be passed in the
    // order of the columns.
    marks += (i ? ", " : "") + db.parameter(static_cast<int>(i + 1));
  }
  return "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")" + std::string(tail);
}

constexpr std::array<std::string_view, 18> kRunColumns{
    "run_id",     "station",     "port",           "device",         "usb_serial",
    "operator",   "program",     "library",        "started_at",     "ended_at",
    "duration_ms", "hardware_ident", "dut_id",     "contrast_written", "contrast_read",
    "contrast_stored", "outcome", "success"};
constexpr std::array<std::string_view, 3> kReasonColumns{"run_id", "position", "reason"};
constexpr std::array<std::string_view, 3> kIdentityColumns{"run_id", "selector", "data"};

template <typename T>
SqlValue number_or_null(const std::optional<T>& v) {
  // A byte is promoted to int here, so contrast 0x2C is stored as the number 44, not as a
  // character.
  return v ? SqlValue(std::to_string(*v)) : std::nullopt;
}

// The values stand in the order of kRunColumns. The compiler rejects a value too many, but one too
// few would leave the last as NULL and a swapped pair would go unnoticed, so change both lists
// together.
std::array<SqlValue, kRunColumns.size()> run_values(const RunRecord& r) {
  return {r.run_id,
          r.station,
          std::to_string(r.port),
          r.device,
          r.usb_serial,
          r.operator_name,
          r.program,
          r.library,
          utc_text(r.started),
          utc_text(r.ended),
          std::to_string(r.ended - r.started),
          number_or_null(r.ident),
          r.dut_id,
          number_or_null(r.contrast_written),
          number_or_null(r.contrast_read),
          number_or_null(r.contrast),
          std::string(outcome_name(r.outcome)),
          std::string(r.success ? "1" : "0")};
}

// Needs a transaction that is already open: it stops at the first failing statement and leaves the
// rows written so far for write_run to roll back.
bool write_rows(DatabaseConnection& db, const RunRecord& r, std::string* why) {
  long changed = 0;
  const auto run = run_values(r);
  if (!db.execute(insert_statement(db, "krx_runs", kRunColumns, " ON CONFLICT (run_id) DO NOTHING"),
                  run, &changed, why))
    return false;
  // The run's row and its details are committed together, so when the conflict clause skipped the
  // row, inserting the details again would only duplicate them.
  if (changed == 0) return true;  // written before: its reasons and identity with it
  const std::string reason_sql = insert_statement(db, "krx_run_reasons", kReasonColumns, "");
  for (std::size_t i = 0; i < r.popups.size(); ++i) {
    // The position counts from 0 and keeps the order in which the reasons were recorded.
    const std::array<SqlValue, 3> row{r.run_id, std::to_string(i), r.popups[i]};
    if (!db.execute(reason_sql, row, nullptr, why)) return false;
  }
  const std::string identity_sql = insert_statement(db, "krx_run_identity", kIdentityColumns, "");
  for (const auto& [selector, data] : r.identity) {
    // A selector without data still gets its row, with NULL in place of the hex text.
    const std::array<SqlValue, 3> row{r.run_id, std::to_string(selector),
                                      data ? SqlValue(hex_text(*data)) : std::nullopt};
    if (!db.execute(identity_sql, row, nullptr, why)) return false;
  }
  return true;
}

// The authority of a URL: from behind "://" to the first '/', '?' or '#'.
std::pair<std::size_t, std::size_t> authority_of(std::string_view url) {
  // Expects a URL that contains "://"; redacted_target makes sure of that by its scheme check.
  const std::size_t from = url.find("://") + 3;
  const std::size_t to = std::min(url.find_first_of("/?#", from), url.size());
  return {from, to};
}

}  // namespace

std::span<const DatabaseBackend* const> database_backends() { return kBackends; }

const DatabaseBackend* backend_of(std::string_view target) {
  // The first backend that claims the target wins, so the order of kBackends decides.
  for (const DatabaseBackend* b : kBackends)
    if (b->claims(target)) return b;
  return nullptr;
}

bool is_postgresql_url(std::string_view target) {
  for (const std::string_view scheme : kPostgresqlSchemes)
    if (target.starts_with(scheme)) return true;
  return false;
}

std::string redacted_target(std::string_view target) {
  if (!is_postgresql_url(target)) return std::string(target);
  std::string out(target);
  // user:PASSWORD@host, the last '@' of the authority ending the user's part.
  const auto [from, to] = authority_of(out);
  // The search starts at the last character of the authority, so an '@' in the path or query is
  // not taken for the end of the user's part.
  const std::size_t at = out.rfind('@', to == 0 ? 0 : to - 1);
  if (at != std::string::npos && at >= from) {
    const std::size_t colon = out.find(':', from);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, kHidden);
  }
  // ?a=1&password=...&b=2: each parameter named password.
  const std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  const std::size_t query_end = std::min(out.find('#', query), out.size());
  std::string rebuilt;
  for (std::size_t start = query + 1; start <= query_end;) {
    const std::size_t end = std::min(out.find('&', start), query_end);
    std::string item = out.substr(start, end - start);
    // "password=" has 9 characters; an item no longer than that has an empty value and stays as it
    // is.
    if (item.starts_with("password=") && item.size() > 9) item = "password=" + std::string(kHidden);
    rebuilt += (rebuilt.empty() ? "" : "&") + item;
    start = end + 1;
  }
  return out.substr(0, query + 1) + rebuilt + out.substr(query_end);
}

bool target_has_password(std::string_view target) {
  return redacted_target(target) != target;
}

bool migrate(DatabaseConnection& db, std::string* why) {
  if (!db.begin_schema_change(why)) return false;
  std::optional<long> version;
  // The version table comes first, so that a new database can be asked too. max over an empty
  // table is NULL, which leaves version none and counts as 0.
  bool ok = db.execute(schema::kVersionTable, {}, nullptr, why) &&
            db.query_number("SELECT max(version) FROM krx_schema_version", &version, why);
  if (ok && version.value_or(0) > schema::kVersion) {
    *why = "its schema is version " + std::to_string(*version) + ", newer than this program's " +
           std::to_string(schema::kVersion);
    ok = false;
  }
  for (const schema::Migration& m : schema::kMigrations) {
    // With version 1 stored, migration 1 is skipped and 2 and later ones run in the table's order.
    // After a failure the rest are passed over, so *why keeps the first error.
    if (!ok || m.version <= version.value_or(0)) continue;
    for (const std::string_view statement : m.statements)
      ok = ok && db.execute(in_dialect(statement, db.dialect()), {}, nullptr, why);
    const std::array<SqlValue, 1> v{std::to_string(m.version)};
    // The old number is deleted before the new one goes in, so the table holds a single row after
    // each migration.
    ok = ok && db.execute("DELETE FROM krx_schema_version", {}, nullptr, why) &&
         db.execute("INSERT INTO krx_schema_version (version) VALUES (" + db.parameter(1) + ")", v,
                    nullptr, why);
  }
  if (!ok) {
    db.rollback();
    return false;
  }
  return db.commit(why);
}

bool write_run(DatabaseConnection& db, const RunRecord& r, std::string* why) {
  if (!db.begin(why)) return false;
  if (!write_rows(db, r, why)) {
    db.rollback();
    return false;
  }
  return db.commit(why);
}

}  // namespace krx::app
