/*
 * Reads the [Station] section, falls back to defaults for missing values and hands the result to
 * the rest of the program. take_station_config drives it: read_station_config fills the shared
 * gRecordSettings and read_database a local DatabaseSettings, and the databases are put to use
 * once both have succeeded. A refused value travels back as false with a reason, which becomes the
 * popup's text. Databases given in the options replace the one in the file.
 */
#include "app/station_config.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "app/app.h"
#ifndef _WIN32
#include "app/database_output.h"
#endif
#include "app/run_database.h"
#include "app/texts.h"
#include "platform/ini/ini.h"
#include "platform/utf8/utf8.h"

namespace krx::app {
namespace {

constexpr std::size_t kValueSize = 1024;
constexpr int kMaxSelector = 255;

std::string value_of(const char* ini_path, const char* key, std::string* why) {
  char buf[kValueSize] = {};
  ini::read_profile_string(text::kStationSection, key, "", buf, sizeof buf, ini_path, why);
  return buf;
}

}  // namespace

// An empty text is valid and gives an empty list. On false, *out may still hold the selectors
// taken before the bad one.
bool parse_selectors(const std::string& text, std::vector<int>* out) {
  out->clear();
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
  };
  for (skip(); i < text.size(); skip()) {
    int v = -1;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    // A sign such as "+3", a letter or a number too big for int fails in from_chars; "-1" and
    // "256" parse but fall outside the range.
    if (ec != std::errc{} || v < 0 || v > kMaxSelector) return false;
    const std::size_t next = static_cast<std::size_t>(end - text.data());
    // A number has to end at a separator or the end of the text: "3x" stops at x and is refused
    // instead of passing as 3.
    if (next < text.size() && text[next] != ' ' && text[next] != '\t' && text[next] != ',') return false;
    if (std::find(out->begin(), out->end(), v) != out->end()) return false;
    out->push_back(v);
    i = next;
  }
  return true;
}

namespace {

// Whether others than the file's owner may read it; false where the system has no
// such bits (Windows) or the file is not there.
bool others_may_read(const char* path, std::string* mode) {
#ifdef _WIN32
  (void)path;
  (void)mode;
  return false;
#else
  struct stat st {};
  // Mode 0640 & 0044 leaves 0040, so the group can read it; 0600 leaves 0.
  if (::stat(path, &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return false;
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  *mode = text;
  return true;
#endif
}

bool read_database(const char* ini_path, const Options& o, DatabaseSettings* db, std::string* why) {
  std::string unread;
  db->spool_root = value_of(ini_path, text::kSpoolKey, &unread);
  if (db->spool_root.empty()) {
    std::filesystem::path dir = std::filesystem::path(utf8::to_path(ini_path)).parent_path();
    std::error_code ec;
    // A bare "default.ini" has an empty parent, hence "."; the absolute path keeps the spool in
    // one place if the working directory changes later.
    const std::filesystem::path whole = std::filesystem::absolute(dir.empty() ? "." : dir, ec);
    db->spool_root = utf8::from_path((ec ? dir : whole.lexically_normal()) / text::kSpoolFolder);
  }
  db->targets = o.databases;
  // Returning here leaves the file's Database unread, so its password check doesn't apply either.
  if (!db->targets.empty()) return true;  // the command line's (command_line.cpp checked them)
  const std::string target = value_of(ini_path, text::kDatabaseKey, &unread);
  if (target.empty()) return true;
#ifdef _WIN32
  *why = std::string(text::kDatabaseKey) + ": databases of runs are not offered on Windows";
  return false;
#else
  std::string mode;
  // The file's mode matters only when the target carries a password; a target without one may
  // stand in a shared file.
  if (target_has_password(target) && others_may_read(ini_path, &mode)) {
    *why = std::string(text::kDatabaseKey) + " = " + redacted_target(target) +
           " holds a password, and other users can read the file (mode " + mode +
           "): chmod 600 it, or give the password in PGPASSFILE (~/.pgpass), a service file or PGPASSWORD";
    return false;
  }
  db->targets.push_back(target);
  return true;
#endif
}

}  // namespace

bool read_station_config(const char* ini_path, const Options& o, RecordSettings* out,
                         DatabaseSettings* db, std::string* why) {
  *out = RecordSettings{};
  *db = DatabaseSettings{};
  std::string unread;  // a file that cannot be read is said where the port is read
  out->station = value_of(ini_path, text::kStationNameKey, &unread);
  if (out->station.empty()) out->station = host_name();
  const std::string selectors = value_of(ini_path, text::kIdentityDataKey, &unread);
  if (!parse_selectors(selectors, &out->identity_selectors)) {
    *why = std::string(text::kIdentityDataKey) + " = " + selectors +
           ": not a list of hardware data selectors 0 to 255, each once";
    return false;
  }
  out->operator_name = o.operator_name;
  out->dut_ids = o.dut_ids;
  return read_database(ini_path, o, db, why);
}

bool take_station_config(const Options& o, std::string* text) {
  std::string why;
  DatabaseSettings db;
  // Writes straight into gRecordSettings, which is reset first: after a failure the earlier
  // settings are gone.
  if (!read_station_config(gIniPath.c_str(), o, &gRecordSettings, &db, &why)) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, text::kCantReadStation, gIniPath.c_str(), why.c_str());
    *text = buf;
    return false;
  }
#ifndef _WIN32
  use_databases(db.targets, db.spool_root);
#endif
  return true;
}

}  // namespace krx::app
