// The phone's two EEPROM-emulation stores, EELITE and EEFULL, and the EE service's
// settings. Blocks have an id, a version and their bytes (the size is their count).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/clock/clock.h"

namespace krx::phonesim {

// Status bytes by which the phone refuses an EE request.
namespace ee_status {
constexpr std::uint8_t kBadRequest = ' ';      // the request's EE check byte is wrong
constexpr std::uint8_t kNotInitialised = '1';
constexpr std::uint8_t kNoBlock = '2';
constexpr std::uint8_t kNotLocked = '3';       // write or close with no write begun
constexpr std::uint8_t kOtherId = '4';         // write or close of another block than begun
constexpr std::uint8_t kNoSpace = '5';
constexpr std::uint8_t kTooSmall = '6';        // a range beyond the block's end
constexpr std::uint8_t kInUse = '7';           // the block being written
constexpr std::uint8_t kUnknown = '?';         // a request the phone cannot carry out
constexpr std::uint8_t kPending = 'P';
}  // namespace ee_status

struct EeBlock {
  std::uint8_t version = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const EeBlock&, const EeBlock&) = default;
};

struct EeStoreModel {
  bool initialised = true;
  std::uint32_t capacity = 16384;  // bytes of the data area
  std::map<std::uint16_t, EeBlock> blocks;
  // The block a generate-empty began; a close puts it in place of the old one.
  std::optional<std::uint16_t> open_id;
  EeBlock open_block;

  std::uint32_t used() const;
  const EeBlock* find(std::uint16_t id) const;
};

enum class InvalidateFault : std::uint8_t { none, short_answer, other_instance };

struct EeFaults {
  // 'P' answers before the echo of generate-empty and write-in-place, each
  // `pending_gap` after the previous Frame; the echo follows another gap later.
  int pending_count = 0;
  clock::Nanos pending_gap = 0;
  clock::Nanos gc_time = 0;    // garbage collection answers this long after the request
  int bad_check_answers = 0;   // the next answers carry a wrong EE check byte
  InvalidateFault invalidate = InvalidateFault::none;
  bool lose_in_place_writes = false;  // write-in-place is acknowledged but stores nothing
  // After `write_data_answered` more write-data requests (-1: never), the next
  // `write_data_lost` are lost on the way: they change nothing and get no answer.
  int write_data_answered = -1;
  int write_data_lost = 0;
};

enum class EeStoreId : std::uint8_t { eelite = 0, eefull = 1 };

// The stores of a new phone are empty but for the blocks of its type (phone_types.h).
struct EeArea {
  std::array<EeStoreModel, 2> stores;
  EeFaults faults;

  EeStoreModel& store(EeStoreId id) { return stores[static_cast<std::size_t>(id)]; }
  const EeStoreModel& store(EeStoreId id) const {
    return stores[static_cast<std::size_t>(id)];
  }
  EeStoreModel& eelite() { return store(EeStoreId::eelite); }
  EeStoreModel& eefull() { return store(EeStoreId::eefull); }
};

}  // namespace krx::phonesim
