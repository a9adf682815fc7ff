// What a Frame is, by its service and first data byte: the names krx shows for the
// requests and answers of every service, the EE service's opcodes and status bytes,
// and the loader's single bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace krx::cli {

// The service's name ("memory", "EE"), or "" for one the library does not use.
const char* service_name(std::uint8_t service);

// A request of a service other than EE: its name and the library function that sends
// it; nullptr when the pair is none of the library's.
struct RequestName {
  std::uint8_t service;
  std::uint8_t opcode;
  const char* name;      // "ping"
  const char* function;  // "WPing"
};
const RequestName* request_name(std::uint8_t service, std::uint8_t opcode);

constexpr std::uint8_t kEeService = 0x14;

// An EE request: its operation and store by opcode ("version-and-size", "EEFULL").
struct EeOperation {
  const char* name;
  const char* store;  // "EELITE", "EEFULL", or "" for both
};
std::optional<EeOperation> ee_operation(std::uint8_t opcode);

// The last EE error a status byte of an EE answer gives (' ' 3, '2' 2, ... any other 8).
int ee_error_of_status(std::uint8_t status);
constexpr std::uint8_t kEePending = 'P';
// The EE check byte of EE data: the XOR of every byte but the last equals the last.
bool ee_check_holds(std::span<const std::uint8_t> data);

// What a raw byte of the bootstrap exchange is ("trigger", "loader answer"), or "".
const char* loader_byte_name(int direction, std::uint8_t byte);

}  // namespace krx::cli
