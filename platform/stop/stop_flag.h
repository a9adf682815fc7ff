// The flag behind the stop request, shared by the files of platform/stop.
#pragma once

#include <atomic>

namespace krx::stop::detail {

// Set by a request (also from a signal handler), cleared by clear().
extern std::atomic<bool> flag;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the flag");

// An Uncut step runs: the waits watch no descriptor of the stop.
bool holding_off();

}  // namespace krx::stop::detail
