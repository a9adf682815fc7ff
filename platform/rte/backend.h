// What a window system gives the UI run-time: one table of functions per backend.
//
// The core (rte.cpp) owns the panels, their values and attributes and the event
// dispatch; a backend shows them and turns the user's input into UserEvents.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/rte/panel_file.h"
#include "platform/rte/rte.h"

namespace krx::rte {

// The busy lamp's colours, 0xRRGGBB, the same in every window system: amber when
// lit (the panel's dark green means success, not work), an unlit grey and a dark
// outline that stand out on every panel colour.
constexpr int kLampLitColour = 0xFFB000;
constexpr int kLampUnlitColour = 0x707070;
constexpr int kLampOutlineColour = 0x202020;

struct ControlState {
  ControlDef def;
  int value = 0;
  bool dimmed = false;
  bool visible = true;
  std::string label;
  std::string tooltip;  // the application's note on the control
  ControlCallback callback = nullptr;
  void* widget = nullptr;  // the backend's own
};

struct PanelState {
  int handle = 0;
  PanelDef def;
  std::string title;
  int colour = 0;
  bool displayed = false;
  PanelCallback callback = nullptr;
  std::vector<ControlState> controls;
  void* window = nullptr;  // the backend's own

  ControlState* control(int id) {
    for (ControlState& c : controls)
      if (c.def.id == id) return &c;
    return nullptr;
  }
};

// Input from the user. control 0 addresses the panel itself (kEventClose).
// has_value: the widget changed the control's value to `value` (a toggled radio
// button, an edited number).
struct UserEvent {
  int panel = 0;
  int control = 0;
  int event = kEventCommit;
  bool has_value = false;
  int value = 0;
};

struct UiBackend {
  const char* name;
  int (*start)(int argc, char** argv);
  void (*stop)();
  void (*panel_loaded)(PanelState& p);
  // modal: another panel is displayed below this one.
  void (*panel_displayed)(PanelState& p, bool modal);
  void (*panel_discarded)(PanelState& p);
  void (*panel_changed)(PanelState& p, int attribute);
  // attribute 0: the value changed.
  void (*control_changed)(PanelState& p, ControlState& c, int attribute);
  void (*redraw)();
  void (*popup)(const char* title, const char* text, PopupKind kind);
  void (*progress)(const char* text);
  // Blocks for the next input; false when there will be none (source ended).
  bool (*next_event)(UserEvent* out);
  // Drops input that queued up while a callback blocked the window.
  void (*discard_input)();
  // Paints what the window system uncovered meanwhile, from inside a blocking
  // callback; input stays queued (for discard_input to drop).
  void (*repaint)();
};

extern const UiBackend kScriptBackend;   // tests: script_backend.h
extern const UiBackend kConsoleBackend;  // batch mode: popups on stderr, no user input

// For backends: the panels now displayed, bottom first, and the handle of the
// displayed panel loaded from panel number `number` (0 when none is).
std::span<PanelState* const> displayed_panels();
PanelState* find_panel(int handle);
int displayed_handle_of(int number);

}  // namespace krx::rte
