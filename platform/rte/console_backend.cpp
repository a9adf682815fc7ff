// The console backend, for batch mode: no window and no user input. Popups and
// progress go to stderr, one line each, so a script or an operator can follow them.
#include <cstdio>

#include "platform/console/console.h"
#include "platform/rte/backend.h"

namespace krx::rte::console {
namespace {

int start(int, char**) { return 0; }
void nothing() {}
void panel_nothing(PanelState&) {}
void displayed(PanelState&, bool) {}
void panel_changed(PanelState&, int) {}
void control_changed(PanelState&, ControlState&, int) {}

void popup(const char* title, const char* text, PopupKind) {
  krx::console::print(krx::console::Stream::err, "%s: %s\n", title, text);
  std::fflush(stderr);
}

void progress(const char* text) {
  krx::console::print(krx::console::Stream::err, "... %s\n", text);
  std::fflush(stderr);
}

bool next_event(UserEvent*) { return false; }

}  // namespace
}  // namespace krx::rte::console

namespace krx::rte {

const UiBackend kConsoleBackend{
    "console", console::start,   console::nothing,  console::panel_nothing, console::displayed, console::panel_nothing, console::panel_changed,
    console::control_changed, console::nothing, console::popup, console::progress,  console::next_event, console::nothing,
    console::nothing,
};

}  // namespace krx::rte
