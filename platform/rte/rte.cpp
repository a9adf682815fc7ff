// The core of the UI run-time: panels, values, attributes and event dispatch over
// the chosen backend.
#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <memory>

#include "krx/krx.h"
#include "platform/clock/clock.h"
#include "platform/rte/backend.h"
#include "platform/rte/rte.h"

namespace krx::rte {
namespace {

// Keeps the loaded panels and their control state, and stands between the application's calls and
// one window backend. A panel is parsed, bound to callbacks and given a handle by load_panel, then
// put on a stack of displayed panels whose top one alone receives input. The setters change the
// state first and then tell the backend; user events come the other way, are filtered and stored
// by next_accepted, and reach the application through call. All of this shares the single Runtime
// object, so start has to succeed before a panel can be loaded or an event loop can run.
constexpr std::size_t kMaxLivePanels = 8;

struct ErrorText {
  int code;
  const char* text;
};

// Searched by code, not by position. A new RteError needs a row here and a larger array size, else
// error_text gives its fallback text.
constexpr std::array<ErrorText, 14> kErrorTexts{{
    {kRteOk, "no error"},
    {kRteNotStarted, "the UI run-time is not started"},
    {kRteNoPanelFile, "the panel file is missing or invalid"},
    {kRteNoSuchPanel, "no such panel"},
    {kRteNoSuchControl, "no such control"},
    {kRteNoSuchAttribute, "no such attribute"},
    {kRteUnknownCallback, "the panel file names an unknown callback"},
    {kRteTooManyPanels, "too many panels loaded"},
    {kRteNoMoreEvents, "no more user events"},
    {kRtePortNotAvailable, "port not available"},
    {kRtePortNotOpen, "port not open"},
    {kRtePathFailed, "path cannot be formed"},
    {kRteFileAttrFailed, "file attributes cannot be set"},
    {kRteBackendFailed, "the window system cannot be started"},
}};

struct Runtime {
  const UiBackend* backend = nullptr;
  // A view of the caller's table, not a copy: the table has to outlive every later load_panel.
  std::span<const CallbackEntry> callbacks;
  // Owns the panels. Each is allocated on its own, so its address holds until its slot is reset; a
  // null slot is free.
  std::array<std::unique_ptr<PanelState>, kMaxLivePanels> panels;
  // Borrowed pointers into panels. A panel has to leave this list before its slot is reset.
  std::vector<PanelState*> displayed;  // bottom first; the last one takes input
  // Not reset by stop(), so a handle from before a restart does not match a panel loaded after it.
  // Starting at 1 leaves 0 free to mean no panel.
  int next_handle = 1;
  bool quit = false;
  int quit_code = 0;
  std::string load_error;
};

Runtime rt;
volatile std::sig_atomic_t popups_stopped = 0;  // interrupt_popups()

// The library's message box (WComPrintLastError) is the run-time's alert popup.
int box_to_popup(void*, const char* caption, const char* text) {
  popup(caption, text, PopupKind::alert);
  return 1;
}

const CallbackEntry* callback_named(const std::string& name) {
  for (const CallbackEntry& e : rt.callbacks)
    if (name == e.name) return &e;
  return nullptr;
}

// Resolves the callback names of the panel and its controls to function pointers. A name found in
// the table but with the wrong kind of function counts as unknown. It stops at the first failure,
// with the cause in rt.load_error, and load_panel then drops the half-bound panel.
bool bind_callbacks(PanelState& p) {
  if (!p.def.callback.empty()) {
    const CallbackEntry* e = callback_named(p.def.callback);
    if (e == nullptr || e->panel == nullptr) {
      rt.load_error = "panel " + std::to_string(p.def.id) + ": unknown panel callback '" +
                      p.def.callback + "'";
      return false;
    }
    p.callback = e->panel;
  }
  for (ControlState& c : p.controls) {
    if (c.def.callback.empty()) continue;
    const CallbackEntry* e = callback_named(c.def.callback);
    if (e == nullptr || e->control == nullptr) {
      rt.load_error = "control " + std::to_string(c.def.id) + ": unknown callback '" +
                      c.def.callback + "'";
      return false;
    }
    c.callback = e->control;
  }
  return true;
}

// Brings a value into what its control can hold. A numeric control with range 0 to 10 turns 15
// into 10, while one with min and max both 0 keeps 15; a radio or lamp turns 7 into 1.
int coerce(const ControlDef& d, int v) {
  if (d.kind == ControlKind::numeric && (d.min != 0 || d.max != 0)) return std::clamp(v, d.min, d.max);
  if (d.kind == ControlKind::radio || d.kind == ControlKind::lamp) return v != 0 ? 1 : 0;
  return v;
}

bool takes_input(const ControlState& c) {
  return !c.dimmed && c.visible && c.def.kind != ControlKind::text && c.def.kind != ControlKind::lamp;
}

PanelState* top_panel() { return rt.displayed.empty() ? nullptr : rt.displayed.back(); }

// Takes the next event the top panel accepts, with its new value stored.
bool next_accepted(UserEvent* ev, ControlState** control) {
  while (rt.backend->next_event(ev)) {
    PanelState* p = top_panel();
    // Events for a panel below the top one, or for one already discarded, are dropped here, not
    // kept for later.
    if (p == nullptr || p->handle != ev->panel) continue;  // modal: only the top panel
    *control = nullptr;
    // Control 0 stands for the panel itself; *control stays null to say so.
    if (ev->control == 0) return true;
    ControlState* c = p->control(ev->control);
    if (c == nullptr || !takes_input(*c)) continue;
    // Stored before any callback runs, so a callback that calls get_value sees the new value.
    if (ev->has_value) c->value = coerce(c->def, ev->value);
    *control = c;
    return true;
  }
  return false;
}

// Calls the callback of the control, or of the panel for control 0, if it has one:
// true when one ran (and may have blocked the window).
bool call(PanelState& p, ControlState* c, int event) {
  if (c != nullptr) {
    if (c->callback == nullptr) return false;
    // The callback may discard its own panel, so neither p nor c may be used after it returns. Its
    // result is ignored.
    c->callback(p.handle, c->def.id, event, nullptr, 0, 0);
    return true;
  }
  if (p.callback == nullptr) return false;
  p.callback(p.handle, event, nullptr, 0, 0);
  return true;
}

ControlState* find_control(int panel, int control, int* rc) {
  PanelState* p = find_panel(panel);
  *rc = p == nullptr ? kRteNoSuchPanel : kRteOk;
  ControlState* c = p != nullptr ? p->control(control) : nullptr;
  if (p != nullptr && c == nullptr) *rc = kRteNoSuchControl;
  return c;
}

}  // namespace

// The span looks straight into the list: displaying or discarding a panel can invalidate it.
std::span<PanelState* const> displayed_panels() { return rt.displayed; }

PanelState* find_panel(int handle) {
  for (auto& p : rt.panels)
    if (p && p->handle == handle) return p.get();
  return nullptr;
}

int displayed_handle_of(int number) {
  // Searched from the top down, so when the same panel number is displayed twice, the uppermost
  // one is found.
  for (auto it = rt.displayed.rbegin(); it != rt.displayed.rend(); ++it)
    if ((*it)->def.id == number) return (*it)->handle;
  return 0;
}

const char* error_text(int code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return e.text;
  return "unknown UI run-time error";
}

const std::string& last_load_error() { return rt.load_error; }

int start(const UiBackend* backend, int argc, char** argv,
          std::span<const CallbackEntry> callbacks) {
  // A second start first tears down the earlier session, its panels included.
  stop();
  if (backend == nullptr) return kRteNotStarted;
  // rt.backend is set only after this succeeds, so a failed start leaves the run-time not started.
  if (backend->start(argc, argv) != 0) return kRteBackendFailed;
  rt.backend = backend;
  rt.callbacks = callbacks;
  popups_stopped = 0;
  WComSetMessageBox(box_to_popup);
  return kRteOk;
}

void stop() {
  if (rt.backend == nullptr) return;
  // Panels go while the backend is still running, because discard_panel reports each one to it.
  for (auto& p : rt.panels)
    if (p) discard_panel(p->handle);
  rt.backend->stop();
  rt.backend = nullptr;
  rt.quit = false;
  popups_stopped = 0;
  WComSetMessageBox(nullptr);
}

const UiBackend* current_backend() { return rt.backend; }

int load_panel(const char* panel_file, int panel_number) {
  if (rt.backend == nullptr) return kRteNotStarted;
  std::vector<PanelDef> defs;
  if (!load_panel_file(panel_file, &defs, &rt.load_error)) return kRteNoPanelFile;
  auto def = std::find_if(defs.begin(), defs.end(),
                          [&](const PanelDef& d) { return d.id == panel_number; });
  if (def == defs.end()) {
    rt.load_error = std::string(panel_file) + ": no panel " + std::to_string(panel_number);
    return kRteNoSuchPanel;
  }
  auto slot = std::find(rt.panels.begin(), rt.panels.end(), nullptr);
  if (slot == rt.panels.end()) return kRteTooManyPanels;
  auto p = std::make_unique<PanelState>();
  p->def = std::move(*def);
  p->title = p->def.title;
  p->colour = p->def.colour;
  // The file's default value passes through coerce too, so a control starts within its range.
  for (const ControlDef& d : p->def.controls)
    p->controls.push_back(ControlState{d, coerce(d, d.value), false, true, d.label, {}, nullptr, nullptr});
  if (!bind_callbacks(*p)) return kRteUnknownCallback;
  // The handle is taken only once nothing can fail any more; a failed load uses up no number.
  p->handle = rt.next_handle++;
  *slot = std::move(p);
  rt.backend->panel_loaded(**slot);
  return (*slot)->handle;
}

int display_panel(int panel) {
  PanelState* p = find_panel(panel);
  if (p == nullptr) return kRteNoSuchPanel;
  // Displaying a panel again moves it to the top instead of listing it twice. It is taken out
  // before modal is worked out, so that the only displayed panel does not become modal over
  // itself.
  std::erase(rt.displayed, p);
  bool modal = !rt.displayed.empty();
  rt.displayed.push_back(p);
  p->displayed = true;
  rt.backend->panel_displayed(*p, modal);
  return kRteOk;
}

int discard_panel(int panel) {
  auto slot = std::find_if(rt.panels.begin(), rt.panels.end(),
                           [&](const auto& p) { return p && p->handle == panel; });
  if (slot == rt.panels.end()) return kRteNoSuchPanel;
  // Taking the panel off the list gives input back to the one below it. The backend is told next,
  // while the panel still exists, and only then is it freed.
  std::erase(rt.displayed, slot->get());
  rt.backend->panel_discarded(**slot);
  slot->reset();
  return kRteOk;
}

int get_value(int panel, int control, int* value) {
  int rc = kRteOk;
  ControlState* c = find_control(panel, control, &rc);
  if (c != nullptr) *value = c->value;
  return rc;
}

// Stores the coerced value and tells the backend, with 0 in place of an attribute since the value
// changed. The control's callback does not run; commit() is for that.
int set_value(int panel, int control, int value) {
  int rc = kRteOk;
  ControlState* c = find_control(panel, control, &rc);
  if (c == nullptr) return rc;
  c->value = coerce(c->def, value);
  rt.backend->control_changed(*find_panel(panel), *c, 0);
  return kRteOk;
}

int set_panel_attr(int panel, int attribute, int value) {
  PanelState* p = find_panel(panel);
  if (p == nullptr) return kRteNoSuchPanel;
  if (attribute != kAttrBackColour) return kRteNoSuchAttribute;
  // Keeps the low 24 bits, the 0xRRGGBB part: 0x1C0C0C0 is stored as 0xC0C0C0.
  p->colour = value & 0xFFFFFF;
  rt.backend->panel_changed(*p, attribute);
  return kRteOk;
}

int set_panel_attr(int panel, int attribute, const char* text) {
  PanelState* p = find_panel(panel);
  if (p == nullptr) return kRteNoSuchPanel;
  if (attribute != kAttrTitle || text == nullptr) return kRteNoSuchAttribute;
  p->title = text;
  rt.backend->panel_changed(*p, attribute);
  return kRteOk;
}

int get_panel_attr(int panel, int attribute, int* value) {
  PanelState* p = find_panel(panel);
  if (p == nullptr) return kRteNoSuchPanel;
  if (attribute != kAttrBackColour) return kRteNoSuchAttribute;
  *value = p->colour;
  return kRteOk;
}

int set_ctrl_attr(int panel, int control, int attribute, int value) {
  int rc = kRteOk;
  ControlState* c = find_control(panel, control, &rc);
  if (c == nullptr) return rc;
  if (attribute == kAttrDimmed) c->dimmed = value != 0;
  else if (attribute == kAttrVisible) c->visible = value != 0;
  else return kRteNoSuchAttribute;
  rt.backend->control_changed(*find_panel(panel), *c, attribute);
  return kRteOk;
}

int set_ctrl_attr(int panel, int control, int attribute, const char* text) {
  int rc = kRteOk;
  ControlState* c = find_control(panel, control, &rc);
  if (c == nullptr) return rc;
  if (text == nullptr) return kRteNoSuchAttribute;
  if (attribute == kAttrLabelText) c->label = text;
  else if (attribute == kAttrTooltipText) c->tooltip = text;
  else return kRteNoSuchAttribute;
  rt.backend->control_changed(*find_panel(panel), *c, attribute);
  return kRteOk;
}

int get_ctrl_attr(int panel, int control, int attribute, std::string* text) {
  int rc = kRteOk;
  ControlState* c = find_control(panel, control, &rc);
  if (c == nullptr) return rc;
  if (text == nullptr) return kRteNoSuchAttribute;
  if (attribute == kAttrLabelText) *text = c->label;
  else if (attribute == kAttrTooltipText) *text = c->tooltip;
  else return kRteNoSuchAttribute;
  return kRteOk;
}

int get_ctrl_attr(int panel, int control, int attribute, int* value) {
  int rc = kRteOk;
  ControlState* c = find_control(panel, control, &rc);
  if (c == nullptr) return rc;
  if (attribute == kAttrDimmed) *value = c->dimmed ? 1 : 0;
  else if (attribute == kAttrVisible) *value = c->visible ? 1 : 0;
  else return kRteNoSuchAttribute;
  return kRteOk;
}

// The quit flag is looked at before each event, so a quit asked for in a callback takes effect
// once that callback has returned. Panel events other than close are skipped, while every accepted
// control event goes to its callback.
int run_event_loop() {
  if (rt.backend == nullptr) return kRteNotStarted;
  UserEvent ev;
  ControlState* c = nullptr;
  while (!rt.quit) {
    if (!next_accepted(&ev, &c)) return kRteNoMoreEvents;
    PanelState* p = find_panel(ev.panel);
    if (c == nullptr && ev.event != kEventClose) continue;
    // Input that queued up while a callback blocked the window is dropped; after a
    // change no callback took (a value edited, a radio button), nothing blocked it.
    if (call(*p, c, ev.event)) rt.backend->discard_input();
  }
  // Cleared so that the loop can be run again after a quit.
  rt.quit = false;
  return rt.quit_code;
}

void quit_event_loop(int code) {
  rt.quit = true;
  rt.quit_code = code;
}

bool quit_pending() { return rt.quit; }

// Events other than a commit or the panel's close are consumed without running their callbacks,
// though a value they carry has already been stored. The callback, if there is one, runs before
// the caller gets the numbers.
int next_user_event(int* panel, int* control) {
  if (rt.backend == nullptr) return kRteNotStarted;
  UserEvent ev;
  ControlState* c = nullptr;
  for (;;) {
    if (!next_accepted(&ev, &c)) return kRteNoMoreEvents;
    const bool closed = c == nullptr && ev.event == kEventClose;
    if (!closed && (c == nullptr || ev.event != kEventCommit)) continue;
    if (call(*find_panel(ev.panel), c, ev.event)) rt.backend->discard_input();
    *panel = ev.panel;
    *control = ev.control;
    return kRteOk;
  }
}

// Does not ask takes_input, so the callback of a dimmed or hidden control runs as well. A control
// without a callback still gives kRteOk.
int commit(int panel, int control) {
  int rc = kRteOk;
  ControlState* c = find_control(panel, control, &rc);
  if (c == nullptr) return rc;
  call(*find_panel(panel), c, kEventCommit);
  return kRteOk;
}

void redraw() {
  if (rt.backend != nullptr) rt.backend->redraw();
}

void popup(const char* title, const char* text, PopupKind kind) {
  const char* t = title != nullptr ? title : "";
  const char* m = text != nullptr ? text : "";
  // After an interruption only the text goes on; the title is dropped.
  if (popups_stopped != 0) return progress(m);
  if (rt.backend != nullptr) rt.backend->popup(t, m, kind);
  else kConsoleBackend.popup(t, m, kind);
}

// Does nothing but store to a volatile sig_atomic_t, which a signal handler may do. Anything more
// here could break the promise made in the header.
void interrupt_popups() { popups_stopped = 1; }
bool popups_interrupted() { return popups_stopped != 0; }

void progress(const char* text) {
  if (rt.backend != nullptr && text != nullptr) rt.backend->progress(text);
}

// Waits in slices, so that a window uncovered during a long wait is painted again.
void delay(double seconds) {
  // Written as a negation so that NaN returns at once too, as do zero and negative times.
  if (!(seconds > 0)) return;
  constexpr std::uint32_t kSliceMs = 50;
  // The cap of 86,400,000 ms, one day, applies before the cast, so that a huge or infinite time
  // still fits 32 bits.
  auto ms = static_cast<std::uint32_t>(std::min(std::round(seconds * 1000.0), 86'400'000.0));
  while (ms > 0) {
    // A delay of 0.12 s becomes 120 ms and is slept as 50, 50 and 20, with a repaint after each.
    const std::uint32_t slice = std::min(ms, kSliceMs);
    clock::sleep_ms(slice);
    ms -= slice;
    if (rt.backend != nullptr) rt.backend->repaint();
  }
}

}  // namespace krx::rte
