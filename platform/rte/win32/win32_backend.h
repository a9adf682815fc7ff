// The Windows window backend of the UI run-time: panels as native windows.
#pragma once

#include "platform/rte/backend.h"

namespace krx::rte {

extern const UiBackend kWin32UiBackend;

}  // namespace krx::rte
