// The one schema of the database of runs, for SQLite and PostgreSQL alike: the same
// tables, columns and indexes, each dialect with its own types (PostgreSQL's uuid,
// timestamptz and boolean; SQLite's text and integers, times as ISO 8601 UTC text,
// which sorts as time does). The schema carries its version in
// krx_schema_version; the program creates it and moves an older one forward, step
// by step, and writes nothing into one newer than it knows.
//
//   krx_runs          one row per run: the record's fields, run_id its key
//   krx_run_reasons   the run's reasons, in order (position 0, 1, ...)
//   krx_run_identity  the hardware data of the IdentityData selectors (hex; NULL
//                     where the phone gave none)
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace krx::app::schema {

constexpr int kVersion = 1;

// What differs between the dialects, per statement.
struct Dialect {
  std::string_view uuid;       // the run id's type
  std::string_view timestamp;  // a UTC time's
  std::string_view boolean;
};
constexpr Dialect kSqlite{"TEXT", "TEXT", "INTEGER"};
constexpr Dialect kPostgresql{"uuid", "timestamptz", "boolean"};

constexpr std::string_view kVersionTable =
    "CREATE TABLE IF NOT EXISTS krx_schema_version (version INTEGER NOT NULL)";

// The statements of one step, from version - 1 to version; {uuid}, {timestamp} and
// {boolean} stand for the dialect's types.
struct Migration {
  int version;
  std::span<const std::string_view> statements;
};

constexpr std::array<std::string_view, 7> kVersion1{
    "CREATE TABLE krx_runs ("
    " run_id {uuid} PRIMARY KEY,"
    " station TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " device TEXT NOT NULL,"
    " usb_serial TEXT NOT NULL,"
    " operator TEXT NOT NULL,"
    " program TEXT NOT NULL,"
    " library TEXT NOT NULL,"
    " started_at {timestamp} NOT NULL,"
    " ended_at {timestamp} NOT NULL,"
    " duration_ms INTEGER NOT NULL,"
    " hardware_ident INTEGER,"
    " dut_id TEXT NOT NULL,"
    " contrast_written INTEGER,"
    " contrast_read INTEGER,"
    " contrast_stored INTEGER,"
    " outcome TEXT NOT NULL CHECK (outcome IN"
    " ('pass', 'fail', 'refused-type', 'no-phone', 'interrupted', 'line-gone')),"
    " success {boolean} NOT NULL)",
    "CREATE TABLE krx_run_reasons ("
    " run_id {uuid} NOT NULL REFERENCES krx_runs (run_id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " reason TEXT NOT NULL,"
    " PRIMARY KEY (run_id, position))",
    "CREATE TABLE krx_run_identity ("
    " run_id {uuid} NOT NULL REFERENCES krx_runs (run_id) ON DELETE CASCADE,"
    " selector INTEGER NOT NULL,"
    " data TEXT,"
    " PRIMARY KEY (run_id, selector))",
    // The report's questions: a time range, per station, the failures, the slowest.
    "CREATE INDEX krx_runs_started ON krx_runs (started_at)",
    "CREATE INDEX krx_runs_station_started ON krx_runs (station, started_at)",
    "CREATE INDEX krx_runs_outcome_started ON krx_runs (outcome, started_at)",
    "CREATE INDEX krx_runs_duration ON krx_runs (duration_ms)",
};

constexpr std::array<Migration, 1> kMigrations{{
    {1, kVersion1},
}};

}  // namespace krx::app::schema
