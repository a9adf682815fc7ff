// Panels as FLTK windows.
//
// Widget callbacks only queue a UserEvent; the core takes them in next_event and
// calls the application outside of FLTK's dispatch. What FLTK does here by default
// and we do not want:
// - redraw() inside a blocking callback shows nothing until it returns: redraw()
//   below calls Fl::flush(), which paints without dispatching events (Fl::check()
//   would let a callback be entered again from inside itself);
// - clicks made while a callback blocked the window are delivered afterwards:
//   discard_input() takes them out and drops them;
// - Escape closes a window: the window callback ignores it, only the window's close
//   button reaches the panel as a close event;
// - fl_alert() never breaks a line: popup() breaks its text to fit the screen.
#include "platform/rte/fltk/fltk_backend.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <FL/fl_draw.H>

#include "platform/rte/label_fit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace krx::rte::fltk {
namespace {

std::deque<UserEvent> events;
bool discarding = false;

Fl_Color colour_of(int rgb) {
  return fl_rgb_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8),
                      static_cast<uchar>(rgb));
}

// The busy lamp: a filled circle with an outline, so that it shows unlit too.
class Lamp : public Fl_Widget {
 public:
  Lamp(int x, int y, int d) : Fl_Widget(x, y, d, d) {}
  void draw() override {
    fl_color(color());
    fl_pie(x(), y(), w() - 1, h() - 1, 0, 360);
    fl_color(colour_of(kLampOutlineColour));
    fl_arc(x(), y(), w() - 1, h() - 1, 0, 360);
  }
};

// A number field whose arrows (and the Up and Down keys, which press them) stop
// at the ends of its range; Fl_Spinner's own arrows wrap around from one end to
// the other.
class NumberField : public Fl_Spinner {
 public:
  NumberField(int x, int y, int w, int h) : Fl_Spinner(x, y, w, h) {
    // Fl_Spinner's children: the input, the up arrow, the down arrow.
    child(1)->callback(on_arrow, reinterpret_cast<void*>(+1));
    child(2)->callback(on_arrow, reinterpret_cast<void*>(-1));
  }

 private:
  static void on_arrow(Fl_Widget* arrow, void* direction) {
    auto* f = static_cast<NumberField*>(arrow->parent());
    const double v = f->value() + f->step() * static_cast<double>(reinterpret_cast<fl_intptr_t>(direction));
    f->value(std::clamp(v, f->minimum(), f->maximum()));
    f->set_changed();
    f->do_callback();
  }
};

// A widget's user data names its panel handle and control number.
void* tag(int panel, int control) {
  return reinterpret_cast<void*>(static_cast<fl_intptr_t>(panel) << 16 | control);
}
int tag_panel(void* t) { return static_cast<int>(reinterpret_cast<fl_intptr_t>(t) >> 16); }
int tag_control(void* t) { return static_cast<int>(reinterpret_cast<fl_intptr_t>(t) & 0xFFFF); }

void queue(const UserEvent& ev) {
  if (!discarding) events.push_back(ev);
}

void on_widget(Fl_Widget* w, void* t) {
  UserEvent ev{tag_panel(t), tag_control(t), kEventCommit, false, 0};
  if (auto* b = dynamic_cast<Fl_Round_Button*>(w)) ev = {ev.panel, ev.control, kEventCommit, true, b->value()};
  if (auto* s = dynamic_cast<Fl_Spinner*>(w))
    ev = {ev.panel, ev.control, kEventCommit, true, static_cast<int>(s->value())};
  queue(ev);
}

void on_window(Fl_Widget*, void* t) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  queue(UserEvent{tag_panel(t), 0, kEventClose, false, 0});
}

void show_value(ControlState& c) {
  auto* w = static_cast<Fl_Widget*>(c.widget);
  switch (c.def.kind) {
    case ControlKind::numeric: static_cast<Fl_Spinner*>(w)->value(c.value); break;
    case ControlKind::radio: static_cast<Fl_Round_Button*>(w)->value(c.value); break;
    case ControlKind::lamp: w->color(colour_of(c.value != 0 ? kLampLitColour : kLampUnlitColour)); break;
    default: break;
  }
  w->redraw();
}

Fl_Widget* make_widget(const ControlState& c) {
  const Geometry& g = c.def.at;
  switch (c.def.kind) {
    case ControlKind::numeric: {
      auto* s = new NumberField(g.x, g.y, g.w, g.h);
      s->type(FL_INT_INPUT);
      if (c.def.min != 0 || c.def.max != 0) s->range(c.def.min, c.def.max);
      s->step(1);
      s->align(FL_ALIGN_TOP_LEFT);
      return s;
    }
    case ControlKind::lamp: {
      auto* b = new Lamp(g.x, g.y, g.h);
      b->align(FL_ALIGN_RIGHT);
      return b;
    }
    case ControlKind::button: return new Fl_Button(g.x, g.y, g.w, g.h);
    case ControlKind::radio: {
      auto* r = new Fl_Round_Button(g.x, g.y, g.w, g.h);
      r->selection_color(FL_BLACK);
      return r;
    }
    case ControlKind::text: {  // a text too long for one line wraps
      auto* b = new Fl_Box(FL_NO_BOX, g.x, g.y, g.w, g.h, nullptr);
      b->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
      return b;
    }
  }
  return nullptr;
}

// The width a control's label has inside it: beside a radio button's circle, or
// the button itself; 0 for the kinds whose label is not cut (above a field,
// beside a lamp, a text that wraps).
constexpr int kLabelMargin = 8;
int label_room(const ControlState& c, const Fl_Widget& w) {
  switch (c.def.kind) {
    case ControlKind::radio: return w.w() - w.labelsize() - 2 * (Fl::box_dx(w.box()) + 2) - kLabelMargin;
    case ControlKind::button: return w.w() - kLabelMargin;
    default: return 0;
  }
}

int text_width(std::string_view s) {
  return static_cast<int>(fl_width(s.data(), static_cast<int>(s.size())) + 0.5);
}

// A label too long for its control loses its middle; the tooltip shows it whole,
// and the control's own tooltip (shown for a dimmed control too).
void show_label(ControlState& c) {
  auto* w = static_cast<Fl_Widget*>(c.widget);
  const int room = label_room(c, *w);
  std::string shown = c.label;
  if (room > 0) {
    fl_font(w->labelfont(), w->labelsize());
    shown = fit_label(c.label, room, text_width);
  }
  w->copy_label(shown.c_str());
  const std::string tip = control_tooltip(c.label, shown, c.tooltip);
  w->copy_tooltip(tip.empty() ? nullptr : tip.c_str());
}

// A busy X server can fail a connection for a moment (seen on Xvfb under load:
// the next client connected at once): a few tries before there is no display.
constexpr int kDisplayTries = 5;
constexpr auto kDisplayRetryPause = std::chrono::milliseconds(200);

Display* open_display() {
  for (int i = 1;; ++i) {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    if (i == kDisplayTries) return nullptr;
    std::this_thread::sleep_for(kDisplayRetryPause);
  }
}

int start(int, char**) {
  Display* d = open_display();
  if (d == nullptr) {
    std::fprintf(stderr, "contrast-adjust: cannot open the display '%s'\n", XDisplayName(nullptr));
    return -1;
  }
  fl_open_display(d);
  Fl::scheme("gtk+");
  fl_message_hotspot(0);
  return 0;
}

void stop() { events.clear(); }

void loaded(PanelState& p) {
  auto* win = new Fl_Window(p.def.width, p.def.height);
  win->copy_label(p.title.c_str());
  win->color(colour_of(p.colour));
  win->callback(on_window, tag(p.handle, 0));
  for (ControlState& c : p.controls) {
    Fl_Widget* w = make_widget(c);
    w->callback(on_widget, tag(p.handle, c.def.id));
    c.widget = w;
    show_label(c);
    show_value(c);
  }
  win->end();
  p.window = win;
}

void displayed(PanelState& p, bool modal) {
  auto* win = static_cast<Fl_Window*>(p.window);
  if (modal) win->set_modal();
  win->show();
}

void discarded(PanelState& p) {
  auto* win = static_cast<Fl_Window*>(p.window);
  win->hide();
  delete win;
  p.window = nullptr;
  for (ControlState& c : p.controls) c.widget = nullptr;
  std::erase_if(events, [&](const UserEvent& e) { return e.panel == p.handle; });
}

void panel_changed(PanelState& p, int attribute) {
  auto* win = static_cast<Fl_Window*>(p.window);
  if (attribute == kAttrTitle) win->copy_label(p.title.c_str());
  if (attribute == kAttrBackColour) win->color(colour_of(p.colour));
  win->redraw();
}

// A change is painted over the control's own area only (with the panel behind it,
// which a control without a box of its own needs), not over the whole window.
void damage_area(Fl_Widget* w) {
  if (Fl_Window* win = w->window()) win->damage(FL_DAMAGE_EXPOSE, w->x(), w->y(), w->w(), w->h());
}

void control_changed(PanelState&, ControlState& c, int attribute) {
  auto* w = static_cast<Fl_Widget*>(c.widget);
  if (attribute == 0) show_value(c);
  if (attribute == kAttrDimmed) c.dimmed ? w->deactivate() : w->activate();
  if (attribute == kAttrVisible) c.visible ? w->show() : w->hide();
  if (attribute == kAttrLabelText || attribute == kAttrTooltipText) show_label(c);
  damage_area(w);
}

// Input, as the X server delivers it: kept back or dropped while a callback blocks.
bool is_input(const XEvent& e) {
  switch (e.type) {
    case KeyPress: case KeyRelease: case ButtonPress: case ButtonRelease: case MotionNotify:
    case EnterNotify: case LeaveNotify:
    case ClientMessage:  // the close button among them
      return true;
    default: return false;
  }
}

// Reads the X server's pending events and hands FLTK those that are not input
// (exposure above all); the input goes to *input in its order, or is dropped when
// input is null.
void take_pending(std::vector<XEvent>* input) {
  while (XPending(fl_display) > 0) {
    XEvent e;
    XNextEvent(fl_display, &e);
    if (!is_input(e)) fl_handle(e);
    else if (input != nullptr) input->push_back(e);
  }
}

// Handles the pending events that are not input and paints: a window uncovered
// while a callback blocks is drawn again, as Fl::flush() alone does not read the X
// server's events. The input stays queued in its order.
void redraw() {
  std::vector<XEvent> input;
  take_pending(&input);
  for (auto it = input.rbegin(); it != input.rend(); ++it) XPutBackEvent(fl_display, &*it);
  Fl::flush();
}

// A popup's lines: at most this wide, and never wider than most of the screen.
constexpr int kPopupTextWidth = 520;
constexpr int kPopupScreenMargin = 160;  // the popup's icon and frame
constexpr double kPopupCheckSeconds = 0.1;

// While a popup is up: once popups are interrupted (a stop signal), the popup's
// window is closed as its close button would, which confirms it.
void close_popup_when_interrupted(void*) {
  if (!popups_interrupted()) return Fl::repeat_timeout(kPopupCheckSeconds, close_popup_when_interrupted);
  Fl_Window* message = nullptr;
  for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
    const auto panels = displayed_panels();
    if (std::none_of(panels.begin(), panels.end(), [&](const PanelState* p) { return p->window == w; }))
      message = w;
  }
  if (message != nullptr) message->do_callback();  // hides it: no more next_window() after
}

void popup(const char* title, const char* text, PopupKind kind) {
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  const int width = std::min(kPopupTextWidth, Fl::w() - kPopupScreenMargin);
  const std::string lines = wrap_text(text, width, text_width);
  fl_message_title(title);
  Fl::add_timeout(kPopupCheckSeconds, close_popup_when_interrupted);
  if (kind == PopupKind::alert) fl_alert("%s", lines.c_str());
  else fl_message("%s", lines.c_str());
  Fl::remove_timeout(close_popup_when_interrupted);
}

void progress(const char*) {}

bool next_event(UserEvent* out) {
  while (events.empty())
    if (Fl::wait() == 0 && events.empty()) return false;
  *out = events.front();
  events.pop_front();
  return true;
}

// Drops the input at the X server's level, before FLTK sees it, so that no widget
// changes what it shows for a click the application never takes.
void discard_input() {
  discarding = true;
  take_pending(nullptr);
  Fl::flush();
  discarding = false;
  events.clear();
}

}  // namespace
}  // namespace krx::rte::fltk

namespace krx::rte {

const UiBackend kFltkBackend{
    "fltk",  fltk::start,   fltk::stop,  fltk::loaded,   fltk::displayed,  fltk::discarded,     fltk::panel_changed,
    fltk::control_changed, fltk::redraw, fltk::popup, fltk::progress, fltk::next_event, fltk::discard_input,
    fltk::redraw,
};

}  // namespace krx::rte
