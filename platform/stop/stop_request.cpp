// The stop request's flag and the steps that hold it off; the watched descriptor and
// the wake-up event are the platform's (posix_stop_wake.cpp, win32_stop_wake.cpp).
#include "platform/stop/stop_request.h"

#include "platform/stop/stop_flag.h"

namespace krx::stop {
namespace {

// Uncut steps running now; one thread calls the library, so a plain count.
int uncut_depth = 0;

}  // namespace

namespace detail {

std::atomic<bool> flag{false};

bool holding_off() { return uncut_depth > 0; }

}  // namespace detail

bool requested() { return uncut_depth == 0 && detail::flag.load(); }
bool pending() { return detail::flag.load(); }

Uncut::Uncut() { ++uncut_depth; }
Uncut::~Uncut() { --uncut_depth; }

}  // namespace krx::stop
