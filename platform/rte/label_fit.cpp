/*
 * Shortens a label by trying ever fewer kept characters, longest first, and returning the first
 * candidate that the caller's measure says fits.
 */
#include "platform/rte/label_fit.h"

#include <vector>

namespace krx::rte {
namespace {

// UTF-8 continuation bytes look like 10xxxxxx: 0xA9 masks to 0x80, so it starts no character.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::string fit_label(std::string_view text, int width,
                      const std::function<int(std::string_view)>& measure) {
  if (measure(text) <= width) return std::string(text);
  std::vector<std::size_t> at;  // where each character starts, then the end
  for (std::size_t i = 0; i < text.size(); ++i)
    if (starts_character(text[i])) at.push_back(i);
  at.push_back(text.size());
  const std::size_t characters = at.size() - 1;
  for (std::size_t keep = characters - 1; keep > 0; --keep) {
    // Keeping 10 gives head 3 and tail 7; keeping 2 gives 0 and 2.
    const std::size_t head = keep / 3, tail = keep - head;
    std::string shown(text.substr(0, at[head]));
    shown += kLabelEllipsis;
    shown += text.substr(at[characters - tail]);
    if (measure(shown) <= width) return shown;
  }
  return std::string(kLabelEllipsis);
}

}  // namespace krx::rte
