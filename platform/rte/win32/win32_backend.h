// The Windows window backend of the UI run-time.
#pragma once

#include "platform/rte/backend.h"

namespace krx::rte {

extern const UiBackend kWin32UiBackend;

}  // namespace krx::rte
