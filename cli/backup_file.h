// The backup file of a phone's stores (krx backup, restore and diff): UTF-8 text, one
// JSON object,
//   {"format":"krx-backup","format_version":1,"identification":30,
//    "blocks":[{"store":"lite","id":65,"version":0,"size":3,"data":"00ff10"}, ...],
//    "crc32":"7e1b0a3c"}
// every block of EELITE ("lite") and EEFULL ("full") in the order of store and id, its
// bytes as hex. crc32 is the CRC-32 (the one of zip and Ethernet) of the object without
// it, written as compactly as JSON allows in this key order, so that a file whose
// blanks were changed still checks; a file whose content changed does not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krx::cli {

constexpr int kBackupFormatVersion = 1;

struct BackupBlock {
  std::string store;  // "lite" or "full"
  unsigned id = 0;
  unsigned version = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const BackupBlock&, const BackupBlock&) = default;
};

struct Backup {
  std::uint32_t identification = 0;
  std::vector<BackupBlock> blocks;
};

std::string backup_text(const Backup& backup);
// False, with *why, for text that is no backup of this format, a later format
// version, a checksum that does not hold, or a block that is out of its bounds.
bool parse_backup(std::string_view text, Backup* backup, std::string* why);

std::uint32_t crc32_of(std::string_view bytes);

}  // namespace krx::cli
