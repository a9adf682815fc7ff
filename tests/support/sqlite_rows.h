// The rows of a query of an SQLite file, for a test's own checks: each row its
// fields separated by '|', NULL as "NULL"; one row "error: ..." when the query fails.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace krx::test {

inline std::vector<std::string> sqlite_rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return {"error: " + std::string(sqlite3_errmsg(db))};
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* t = sqlite3_column_text(st, i);
      row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  return out;
}

inline std::vector<std::string> sqlite_rows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) out = sqlite_rows(db, sql);
  sqlite3_close_v2(db);
  return out;
}

}  // namespace krx::test
