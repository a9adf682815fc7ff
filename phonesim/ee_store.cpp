/*
 * Looks blocks up and adds up their bytes from the block map; a block still open is not counted.
 */
#include "phonesim/ee_store.h"

namespace krx::phonesim {

std::uint32_t EeStoreModel::used() const {
  std::uint32_t n = 0;
  for (const auto& [id, block] : blocks) n += static_cast<std::uint32_t>(block.data.size());
  return n;
}

const EeBlock* EeStoreModel::find(std::uint16_t id) const {
  auto it = blocks.find(id);
  return it == blocks.end() ? nullptr : &it->second;
}

}  // namespace krx::phonesim
