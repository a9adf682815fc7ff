// The FLTK backend: panels as desktop windows. Built into the application only,
// so the library itself does not depend on a window system.
#pragma once

#include "platform/rte/backend.h"

namespace krx::rte {

extern const UiBackend kFltkBackend;

}  // namespace krx::rte
