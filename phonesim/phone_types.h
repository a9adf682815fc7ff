// Phone types, by hardware identification: what a new phone of a type holds beyond
// what every phone holds. A phone of a type not listed holds nothing more.
#pragma once

#include <cstdint>
#include <span>

namespace krx::phonesim {

struct PhoneState;

// An EEFULL block a new phone of the type carries: `size` zero bytes, version 0.
struct TypeBlock {
  std::uint16_t id;
  std::uint16_t size;
};

struct PhoneType {
  std::uint16_t identification;
  std::span<const TypeBlock> eefull_blocks;
};

// The type of `identification`, or nullptr for one not listed.
const PhoneType* phone_type(std::uint16_t identification);

// Makes `s` a new phone of `identification`: that identification, and an EEFULL
// store holding the blocks of its type and nothing else.
void become_phone_of_type(PhoneState& s, std::uint16_t identification);

}  // namespace krx::phonesim
