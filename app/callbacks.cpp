// The callbacks the panel file names, bound to the application's functions.
#include <array>

#include "app/app.h"

namespace krx::app {
namespace {

constexpr std::array<rte::CallbackEntry, 5> kCallbacks{{
    {"BootMobile", BootMobile, nullptr},
    {"Quit", Quit, nullptr},
    {"SCONFIG", SCONFIG, nullptr},
    {"Comavailable", Comavailable, nullptr},
    {"PanelExit", nullptr, PanelExit},
}};

}  // namespace

std::span<const rte::CallbackEntry> callback_table() { return kCallbacks; }

}  // namespace krx::app
