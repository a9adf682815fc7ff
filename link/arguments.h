// The check every public function makes of its pointer arguments before it sends,
// reads or waits for anything: a null pointer it would read or write through fails
// the call at once with its failure result. And the one way a text goes into a
// caller's buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace krx::link {

// True when none of the pointers is null.
template <typename... T>
constexpr bool given(const T*... p) {
  return ((p != nullptr) && ...);
}

// A buffer of `count` elements: null is fine only when nothing is read or written.
template <typename T>
constexpr bool given_for(std::size_t count, const T* p) {
  return count == 0 || p != nullptr;
}

// Copies `text` into a caller's buffer of `size` bytes, cut to fit and ended with a
// zero; nothing for a null buffer or a size below 1. True when all of it fitted.
inline bool copy_out(std::string_view text, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return false;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n == text.size();
}

}  // namespace krx::link
