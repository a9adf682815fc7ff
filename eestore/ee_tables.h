// The EE service's constants: status bytes, error texts, limits and waits (its
// opcodes: link/ee_opcodes.h).
#pragma once

#include <array>
#include <cstdint>

namespace krx::eestore {

// The first byte of an answer that says "not yet": the real answer follows.
constexpr std::uint8_t kPending = 0x50;

// Last EE error numbers the store layer sets itself.
namespace ee_error {
constexpr std::int32_t kLineToPc = 3;       // the phone saw a bad request
constexpr std::int32_t kLineToPhone = 4;    // no answer, bad check byte, short answer
constexpr std::int32_t kUnknown = 8;        // a status byte outside the table
constexpr std::int32_t kNotSupported = 11;  // invalidate answer of the wrong length
constexpr std::int32_t kOtherInstance = 12;  // invalidate answer naming another instance
constexpr std::int32_t kIncomplete = 13;     // a rewrite failed after its generate-empty
constexpr std::int32_t kInterrupted = 14;    // a stop ended the operation
}  // namespace ee_error

struct StatusRow {
  std::uint8_t status;
  std::int32_t ee_error;
};

// Status byte in an answer -> last EE error; any other byte gives ee_error::kUnknown.
constexpr std::array<StatusRow, 9> kStatusTable{{
    {0x20, 3}, {0x30, 0}, {0x31, 1}, {0x32, 2}, {0x33, 9},
    {0x34, 10}, {0x35, 7}, {0x36, 5}, {0x37, 6},
}};

// Texts of the last EE error numbers 0..14.
constexpr std::array<const char*, 15> kEeErrorText{
    "Everything Ok ?",
    "Eelite/Eefull not initialised",
    "Data-Block doesnt exist",
    "Transmission-Error PC -> Mob",
    "Transmission-Error Mob -> PC",
    "Block is to small",
    "Block is in Use",
    "No Space in Data Area",
    "Unknown Error Occured",
    "Internal Write-Error: ID not locked",
    "Internal Write-Error: Not same ID ",
    "Function not supported by mobile",
    "Not same ID in mobiles answer",
    "Block left incomplete on the mobile",
    "Interrupted by a stop request",
};
constexpr const char* kUnknownEeErrorText = "Unknown Error-Number";

// Answer lengths (data bytes) of the answers with fields; an answer without fields
// is the echo and its check byte.
namespace answer_length {
constexpr int kEcho = 2;
constexpr int kVersionAndSize = 5;  // echo, size (2), version, check
constexpr int kMaxBlockId = 4;      // echo, block id (2), check
constexpr int kSpaceInfo = 14;      // echo, three 32-bit values, check
constexpr int kInvalidate = 3;      // echo, instance, check
constexpr int read_data(int n) { return n + 2; }
}  // namespace answer_length

// Sizes on the line.
constexpr std::uint16_t kChunk = 20;         // data bytes per Frame of a whole-block transfer
constexpr std::uint16_t kMaxWriteData = 27;  // data bytes one write request may carry
constexpr int kReceiveReads = 6;             // Frame reads of one receive

// Waits, in milliseconds.
namespace waits {
constexpr std::uint32_t kSlowTimeout = 5000;     // erase, and each receive after a 'P'
constexpr std::uint64_t kPendingBudget = 30000;  // pending answers of one operation in all
constexpr std::uint64_t kGcPollSeconds = 6;      // one garbage-collection poll period
constexpr int kGcPollPeriods = 2;
constexpr std::uint64_t kGcShortestRead = 50;  // an empty receive of the poll lasts at least this
}  // namespace waits

}  // namespace krx::eestore
