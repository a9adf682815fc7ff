/*
 * Plays the user for the run-time's core and writes down what the core shows. Test steps wait in
 * one queue until next_event takes them in order and turns them into UserEvents, while changes
 * reported through kScriptBackend are appended as Records to one log. Queue, log and progress hook
 * are shared by the whole process, so reset() belongs between tests. Nothing blocks: an empty
 * queue makes next_event return false, so further steps must be queued beforehand, by a call step
 * or by the progress hook.
 */
#include "platform/rte/script_backend.h"

#include <deque>

#include "platform/rte/backend.h"

namespace krx::rte::script {
namespace {

enum class Step { click, set, close, call };

struct Item {
  Step step;
  int panel = 0;
  int control = 0;
  int value = 0;
  std::function<void()> fn;
};

std::deque<Item> queue;
std::vector<Record> log;

void add(Kind kind, const PanelState& p, int control, int value, std::string text = {}) {
  log.push_back(Record{kind, p.def.id, control, value, {}, std::move(text)});
}

int start(int, char**) { return 0; }
void stop() {}
void loaded(PanelState&) {}

void displayed(PanelState& p, bool) { add(Kind::display, p, 0, 0); }
void discarded(PanelState& p) { add(Kind::discard, p, 0, 0); }

void panel_changed(PanelState& p, int attribute) {
  if (attribute == kAttrTitle) add(Kind::title, p, 0, 0, p.title);
  if (attribute == kAttrBackColour) add(Kind::colour, p, 0, p.colour);
}

void control_changed(PanelState& p, ControlState& c, int attribute) {
  if (attribute == 0) add(Kind::value, p, c.def.id, c.value);
  if (attribute == kAttrDimmed) add(Kind::dimmed, p, c.def.id, c.dimmed ? 1 : 0);
  if (attribute == kAttrVisible) add(Kind::visible, p, c.def.id, c.visible ? 1 : 0);
  if (attribute == kAttrLabelText) add(Kind::label, p, c.def.id, 0, c.label);
  if (attribute == kAttrTooltipText) add(Kind::tooltip, p, c.def.id, 0, c.tooltip);
}

void redraw() {
  // One record per displayed panel, with the colour it has at this moment, so a test can tell
  // which colour a redraw showed.
  for (PanelState* p : displayed_panels()) add(Kind::redraw, *p, 0, p->colour);
}

void popup(const char* title, const char* text, PopupKind kind) {
  log.push_back(Record{Kind::popup, 0, 0, static_cast<int>(kind), title, text});
}

std::function<void(const std::string&)> on_progress_step;

void progress(const char* text) {
  // Logged before the hook runs, so the hook already finds this step in records().
  log.push_back(Record{Kind::progress, 0, 0, 0, {}, text});
  if (on_progress_step) on_progress_step(text);
}

// Turns a queued step into the event the window system would deliver now.
bool resolve(const Item& item, UserEvent* out) {
  int handle = displayed_handle_of(item.panel);
  *out = UserEvent{handle, item.control, kEventCommit, false, 0};
  if (item.step == Step::close) out->event = kEventClose;
  if (item.step == Step::set) {
    out->has_value = true;
    out->value = item.value;
  }
  PanelState* p = find_panel(handle);
  // An unknown panel or control gives no toggle value, but the event is still delivered.
  ControlState* c = p != nullptr ? p->control(item.control) : nullptr;
  if (item.step == Step::click && c != nullptr && c->def.kind == ControlKind::radio) {
    out->has_value = true;
    // Only the event carries the new state: a value of 1 gives 0 here, and c->value itself stays
    // 1.
    out->value = c->value != 0 ? 0 : 1;
  }
  return true;
}

bool next_event(UserEvent* out) {
  while (!queue.empty()) {
    // Taken off the queue before fn runs, so fn may queue more steps or call reset() without
    // touching the item in hand.
    Item item = std::move(queue.front());
    queue.pop_front();
    if (item.step == Step::call) {
      item.fn();
      continue;
    }
    return resolve(item, out);
  }
  return false;
}

// Does nothing, so steps queued for later survive when the core drops pending input.
void discard_input() {}
void repaint() {}

}  // namespace

void reset() {
  queue.clear();
  log.clear();
  on_progress_step = nullptr;
}

void click(int panel, int control) { queue.push_back(Item{Step::click, panel, control, 0, {}}); }
void set(int panel, int control, int value) {
  queue.push_back(Item{Step::set, panel, control, value, {}});
}
void close(int panel) { queue.push_back(Item{Step::close, panel, 0, 0, {}}); }
void call(std::function<void()> fn) { queue.push_back(Item{Step::call, 0, 0, 0, std::move(fn)}); }
std::size_t pending() { return queue.size(); }
void on_progress(std::function<void(const std::string&)> fn) { on_progress_step = std::move(fn); }

const std::vector<Record>& records() { return log; }

std::vector<Record> of_kind(Kind kind) {
  std::vector<Record> out;
  for (const Record& r : log)
    if (r.kind == kind) out.push_back(r);
  return out;
}

int last_value(int panel, int control, int fallback) {
  // Newest first: after values 3 and 5 for one control the search stops at 5.
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->kind == Kind::value && it->panel == panel && it->control == control) return it->value;
  return fallback;
}

}  // namespace krx::rte::script

namespace krx::rte {

const UiBackend kScriptBackend{
    "script",          script::start,           script::stop,         script::loaded,
    script::displayed, script::discarded,       script::panel_changed, script::control_changed,
    script::redraw,    script::popup,           script::progress,     script::next_event,
    script::discard_input, script::repaint,
};

}  // namespace krx::rte
