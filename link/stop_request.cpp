// The stop request as krx.h gives it: every wait of the library ends on it
// (platform/stop/stop_request.h), and a call that a stop ended fails with
// KRX_ERROR_INTERRUPTED (link/error_code.h).
#include "krx/krx.h"
#include "link/error_code.h"
#include "platform/stop/stop_request.h"

static_assert(KRX_ERROR_INTERRUPTED == krx::link::kInterrupted);

extern "C" {

KRX_API void WComInterrupt(void) { krx::stop::request(); }

KRX_API void WComClearInterrupt(void) { krx::stop::clear(); }

KRX_API int WComInterruptRequested(void) { return krx::stop::pending_now() ? 1 : 0; }

KRX_API int WComSetInterruptFd(intptr_t fd) { return krx::stop::watch(fd) ? 1 : 0; }

}  // extern "C"
