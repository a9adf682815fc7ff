// The check every public function makes of its pointer arguments before it sends,
// reads or waits for anything: a null pointer it would read or write through fails
// the call at once with its failure result.
#pragma once

#include <cstddef>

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

}  // namespace krx::link
