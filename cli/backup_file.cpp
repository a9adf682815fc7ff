#include "backup_file.h"

#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "numbers.h"

namespace krx::cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "krx-backup";
constexpr unsigned kMaxId = 65535;
constexpr std::size_t kMaxSize = 65535;
constexpr unsigned kMaxVersion = 255;

std::string crc_text(std::uint32_t crc) {
  std::array<char, 9> t{};
  std::snprintf(t.data(), t.size(), "%08x", static_cast<unsigned>(crc));
  return t.data();
}

std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::strict); }

// A number field of `j` within [0, max].
bool number_field(const Json& j, const char* key, std::uint64_t max, std::uint64_t* value) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return false;
  *value = it->get<std::uint64_t>();
  return *value <= max;
}

bool read_block(const Json& j, BackupBlock* b, std::string* why) {
  std::uint64_t id = 0, version = 0, size = 0;
  const auto store = j.find("store");
  const auto data = j.find("data");
  if (!j.is_object() || store == j.end() || !store->is_string() ||
      (*store != "lite" && *store != "full") || !number_field(j, "id", kMaxId, &id) ||
      !number_field(j, "version", kMaxVersion, &version) || !number_field(j, "size", kMaxSize, &size) ||
      data == j.end() || !data->is_string())
    return *why = "a block without its store, id, version, size and data, or one out of bounds", false;
  b->store = store->get<std::string>();
  b->id = static_cast<unsigned>(id);
  b->version = static_cast<unsigned>(version);
  std::string bad;
  if (!parse_hex_bytes(data->get<std::string>(), &b->data, &bad) && !data->get<std::string>().empty())
    return *why = "the data of block " + std::to_string(id) + ": " + bad, false;
  if (b->data.size() != size)
    return *why = "block " + std::to_string(id) + " holds " + std::to_string(b->data.size()) +
                  " bytes where its size says " + std::to_string(size),
           false;
  return true;
}

}  // namespace

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFF'FFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB8'8320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string backup_text(const Backup& backup) {
  Json j = Json::object();
  j["format"] = kFormat;
  j["format_version"] = kBackupFormatVersion;
  j["identification"] = backup.identification;
  Json blocks = Json::array();
  for (const BackupBlock& b : backup.blocks)
    blocks.push_back(Json{{"store", b.store}, {"id", b.id}, {"version", b.version},
                          {"size", b.data.size()}, {"data", packed_hex(b.data)}});
  j["blocks"] = std::move(blocks);
  j["crc32"] = crc_text(crc32_of(compact(j)));
  // One block a line, so that a file compares and reads well in a text tool.
  std::string text = "{\"format\":" + compact(j["format"]) + ",\"format_version\":" +
                     compact(j["format_version"]) + ",\"identification\":" + compact(j["identification"]) +
                     ",\"blocks\":[";
  for (std::size_t i = 0; i < j["blocks"].size(); ++i) text += (i == 0 ? "\n" : ",\n") + compact(j["blocks"][i]);
  text += "\n],\"crc32\":" + compact(j["crc32"]) + "}\n";
  return text;
}

bool parse_backup(std::string_view text, Backup* backup, std::string* why) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("format") || j["format"] != kFormat)
    return *why = "not a backup of krx (no \"format\":\"krx-backup\")", false;
  std::uint64_t version = 0;
  if (!number_field(j, "format_version", ~std::uint64_t{0}, &version) || version == 0)
    return *why = "no format version", false;
  if (version > kBackupFormatVersion)
    return *why = "format version " + std::to_string(version) + ": this krx reads version " +
                  std::to_string(kBackupFormatVersion) + " only",
           false;
  const auto crc = j.find("crc32");
  if (crc == j.end() || !crc->is_string()) return *why = "no crc32", false;
  const std::string given = crc->get<std::string>();
  j.erase("crc32");
  const std::string held = crc_text(crc32_of(compact(j)));
  if (given != held)
    return *why = "the checksum does not hold (crc32 " + given + ", the content gives " + held +
                  "): the file was changed or damaged",
           false;
  std::uint64_t ident = 0;
  if (!number_field(j, "identification", 0xFFFF'FFFFu, &ident)) return *why = "no identification", false;
  const auto blocks = j.find("blocks");
  if (blocks == j.end() || !blocks->is_array()) return *why = "no blocks", false;
  Backup b;
  b.identification = static_cast<std::uint32_t>(ident);
  for (const Json& item : *blocks) {
    BackupBlock block;
    if (!read_block(item, &block, why)) return false;
    for (const BackupBlock& other : b.blocks)
      if (other.store == block.store && other.id == block.id)
        return *why = "block " + std::to_string(block.id) + " of " + block.store + " twice", false;
    b.blocks.push_back(std::move(block));
  }
  *backup = std::move(b);
  return true;
}

}  // namespace krx::cli
