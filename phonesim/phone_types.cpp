#include "phonesim/phone_types.h"

#include <array>

#include "phonesim/phone_state.h"

namespace krx::phonesim {
namespace {

// 0x1E, the type whose display contrast can be changed, keeps the contrast in EEFULL
// block 5007: two bytes, zero on a phone from the line.
constexpr std::array kContrastTypeBlocks{TypeBlock{5007, 2}};

constexpr std::array kPhoneTypes{
    PhoneType{0x1E, kContrastTypeBlocks},
};

}  // namespace

const PhoneType* phone_type(std::uint16_t identification) {
  for (const PhoneType& t : kPhoneTypes)
    if (t.identification == identification) return &t;
  return nullptr;
}

void become_phone_of_type(PhoneState& s, std::uint16_t identification) {
  s.ident.identification = identification;
  EeStoreModel& eefull = s.ee.eefull();
  eefull.blocks.clear();
  if (const PhoneType* t = phone_type(identification))
    for (const TypeBlock& b : t->eefull_blocks) eefull.blocks[b.id].data.assign(b.size, 0);
}

}  // namespace krx::phonesim
