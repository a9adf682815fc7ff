// Panels as native Windows windows: one top-level window per panel, its controls
// as BUTTON, STATIC and EDIT (with an up-down) child windows.
//
// Window messages only queue a UserEvent; the core takes them in next_event and
// calls the application outside of the window procedure. What Windows does by
// default and we do not want:
// - a window changed inside a blocking callback is painted only once the callback
//   returns to the message loop: redraw() paints now with RedrawWindow(RDW_UPDATENOW);
// - clicks and keys made while a callback blocked the window are delivered
//   afterwards: discard_input() takes them out of the queue and drops them;
// - Escape in a panel handled like a dialog presses the control numbered 2 (the
//   dialog's "cancel" number), here a number field or OK: Escape is dropped;
// - a window that takes no messages for seconds is replaced by a "not responding"
//   ghost, which would hide the colour of a long run: ghosting is switched off.
// Radio buttons are plain BS_RADIOBUTTON: a click toggles the one button and the
// application applies its own group rule.
#include "platform/rte/win32/win32_backend.h"

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <deque>
#include <string>
#include <string_view>

#include "platform/rte/label_fit.h"
#include "platform/utf8/utf8.h"

namespace krx::rte::win32 {
namespace {

constexpr wchar_t kPanelClass[] = L"KrxPanel";

// Layout of what a control shows beside its own window, in pixels.
constexpr int kFieldLabelHeight = 18;  // a number field's label, above it
constexpr int kLampLabelGap = 6;       // a lamp's label, right of it
constexpr int kLampLabelWidth = 80;

// The range a number field without one takes.
constexpr int kOpenRange = 1'000'000'000;

// Window styles of a panel: a fixed-size window with a close button.
constexpr DWORD kPanelStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The operator's input, dropped after a callback that blocked the window.
struct MessageRange {
  UINT first, last;
};
constexpr std::array kInputMessages{
    MessageRange{WM_KEYFIRST, WM_KEYLAST},
    MessageRange{WM_MOUSEFIRST, WM_MOUSELAST},
    MessageRange{WM_NCMOUSEMOVE, WM_NCMBUTTONDBLCLK},  // the title bar and its close button
};

COLORREF colour_ref(int rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A GDI object of our own, deleted with its owner.
class GdiObject {
 public:
  GdiObject() = default;
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() { reset(nullptr); }
  void reset(HGDIOBJ h) {
    if (h_ != nullptr) DeleteObject(h_);
    h_ = h;
  }
  HGDIOBJ get() const { return h_; }

 private:
  HGDIOBJ h_ = nullptr;
};

// A solid brush that follows a colour.
class Brush {
 public:
  void set(int rgb) {
    if (brush_.get() != nullptr && rgb == rgb_) return;
    brush_.reset(CreateSolidBrush(colour_ref(rgb)));
    rgb_ = rgb;
  }
  HBRUSH get() const { return static_cast<HBRUSH>(brush_.get()); }

 private:
  GdiObject brush_;
  int rgb_ = 0;
};

struct ControlWindows {
  HWND main = nullptr;    // the control itself
  HWND label = nullptr;   // a number field's or a lamp's label
  HWND arrows = nullptr;  // a number field's up-down
};

struct PanelWindow {
  HWND hwnd = nullptr;
  Brush background;
  HWND tips = nullptr;  // the tooltips of shortened labels, made with the first one
};

struct Pending {
  UserEvent event;
  bool typed = false;  // a number field's text changed: no callback blocked anything
};

struct Backend {
  HINSTANCE instance = nullptr;
  GdiObject font;
  Brush lamp_on, lamp_off;
  std::deque<Pending> events;
  bool showing = false;     // the program changes a control: its notifications are no input
  bool last_typed = false;  // the event handed out last came from typing
};

Backend ui;

PanelWindow& window_of(PanelState& p) { return *static_cast<PanelWindow*>(p.window); }
ControlWindows& windows_of(ControlState& c) { return *static_cast<ControlWindows*>(c.widget); }

HWND top_window() {
  auto shown = displayed_panels();
  return shown.empty() || shown.back()->window == nullptr ? nullptr : window_of(*shown.back()).hwnd;
}

void queue(const UserEvent& ev, bool typed) { ui.events.push_back(Pending{ev, typed}); }

// ---- Showing the core's state ------------------------------------------------

class Showing {  // marks the program's own changes of a control
 public:
  Showing() { ui.showing = true; }
  ~Showing() { ui.showing = false; }
};

void show_value(ControlState& c) {
  ControlWindows& w = windows_of(c);
  Showing guard;
  switch (c.def.kind) {
    case ControlKind::numeric:
      SetWindowTextW(w.main, std::to_wstring(c.value).c_str());
      SendMessageW(w.arrows, UDM_SETPOS32, 0, c.value);
      break;
    case ControlKind::radio:
      SendMessageW(w.main, BM_SETCHECK, c.value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case ControlKind::lamp: InvalidateRect(w.main, nullptr, TRUE); break;
    default: break;
  }
}

void show_dimmed(ControlState& c) {
  ControlWindows& w = windows_of(c);
  for (HWND h : {w.main, w.label, w.arrows})
    if (h != nullptr) EnableWindow(h, c.dimmed ? FALSE : TRUE);
}

void show_visible(ControlState& c) {
  ControlWindows& w = windows_of(c);
  for (HWND h : {w.main, w.label, w.arrows})
    if (h != nullptr) ShowWindow(h, c.visible ? SW_SHOW : SW_HIDE);
}

// The width a control's label has inside it: beside a radio button's circle, or
// the button itself; 0 for the kinds whose label is not cut (above a field, beside
// a lamp, a text that wraps).
int label_room(const ControlState& c) {
  constexpr int kLabelMargin = 8;
  switch (c.def.kind) {
    case ControlKind::radio: return c.def.at.w - GetSystemMetrics(SM_CXMENUCHECK) - kLabelMargin;
    case ControlKind::button: return c.def.at.w - kLabelMargin;
    default: return 0;
  }
}

int text_width(HWND hwnd, const std::wstring& text) {
  HDC dc = GetDC(hwnd);
  if (dc == nullptr) return 0;
  HGDIOBJ old = ui.font.get() != nullptr ? SelectObject(dc, ui.font.get()) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

// The tooltip of a control (control_tooltip), none for "".
void set_tooltip(PanelState& p, HWND control, const std::wstring& text) {
  PanelWindow& pw = window_of(p);
  if (pw.tips == nullptr && text.empty()) return;
  if (pw.tips == nullptr)
    pw.tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, pw.hwnd,
                              nullptr, ui.instance, nullptr);
  if (pw.tips == nullptr) return;
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every version of the common controls
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = pw.hwnd;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  SendMessageW(pw.tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  if (text.empty()) return;
  std::wstring copy = text;  // the control keeps its own copy once added
  tool.lpszText = copy.data();
  SendMessageW(pw.tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// A label too long for its control loses its middle; the tooltip shows it whole,
// and the control's own tooltip.
void show_label(PanelState& p, ControlState& c) {
  ControlWindows& w = windows_of(c);
  HWND target = w.label != nullptr ? w.label : w.main;
  const int room = label_room(c);
  std::string shown = c.label;
  if (room > 0)
    shown = fit_label(c.label, room, [&](std::string_view s) { return text_width(target, utf8::to_wide(s)); });
  SetWindowTextW(target, utf8::to_wide(shown).c_str());
  set_tooltip(p, target, utf8::to_wide(control_tooltip(c.label, shown, c.tooltip)));
}

// ---- Input -------------------------------------------------------------------

ControlState* control_of(PanelState& p, HWND child) {
  if (child == nullptr) return nullptr;
  ControlState* c = p.control(GetDlgCtrlID(child));
  return c != nullptr && c->widget != nullptr && windows_of(*c).main == child ? c : nullptr;
}

// The number in a field, once the text is a whole number.
void on_typed(PanelState& p, ControlState& c) {
  std::array<wchar_t, 32> text{};
  GetWindowTextW(windows_of(c).main, text.data(), static_cast<int>(text.size()));
  wchar_t* end = nullptr;
  errno = 0;
  long v = std::wcstol(text.data(), &end, 10);
  if (end == text.data() || *end != L'\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return;
  queue(UserEvent{p.handle, c.def.id, kEventCommit, true, static_cast<int>(v)}, true);
}

void on_command(PanelState& p, WPARAM wp, LPARAM lp) {
  if (ui.showing) return;
  ControlState* c = control_of(p, reinterpret_cast<HWND>(lp));
  if (c == nullptr) return;
  int code = HIWORD(wp);
  if (c->def.kind == ControlKind::numeric) {
    if (code == EN_CHANGE) on_typed(p, *c);
    if (code == EN_KILLFOCUS) show_value(*c);  // the value as its range kept it
    return;
  }
  if (code != BN_CLICKED) return;
  UserEvent ev{p.handle, c->def.id, kEventCommit, false, 0};
  if (c->def.kind == ControlKind::radio) {
    ev.has_value = true;
    ev.value = c->value != 0 ? 0 : 1;
    SendMessageW(windows_of(*c).main, BM_SETCHECK, ev.value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  queue(ev, false);
}

// The brush a STATIC-drawn child paints its background with: the lamp's colour,
// the panel's colour for labels and radio buttons; 0 for a number field.
LRESULT colour_static(PanelState& p, HDC dc, HWND child) {
  ControlState* c = control_of(p, child);
  if (c != nullptr && c->def.kind == ControlKind::lamp)
    return reinterpret_cast<LRESULT>((c->value != 0 ? ui.lamp_on : ui.lamp_off).get());
  if (c != nullptr && c->def.kind == ControlKind::numeric) return 0;
  SetBkColor(dc, colour_ref(p.colour));
  return reinterpret_cast<LRESULT>(window_of(p).background.get());
}

LRESULT CALLBACK panel_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  PanelState* p = find_panel(static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
  if (p == nullptr || p->window == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_CLOSE: queue(UserEvent{p->handle, 0, kEventClose, false, 0}, false); return 0;
    case WM_COMMAND: on_command(*p, wp, lp); return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, window_of(*p).background.get());
      return 1;
    }
    case WM_CTLCOLORSTATIC:
      if (LRESULT brush = colour_static(*p, reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp)))
        return brush;
      break;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Escape is no input: a panel handled like a dialog would take it for control 2.
bool is_escape(const MSG& m) {
  bool key = m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR;
  return key && m.wParam == VK_ESCAPE;
}

// ---- Making the windows ------------------------------------------------------

HWND child(PanelState& p, const wchar_t* cls, DWORD style, const Geometry& g, int id,
           const std::string& text, DWORD ex_style = 0) {
  HWND h = CreateWindowExW(ex_style, cls, utf8::to_wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, g.x, g.y,
                           g.w, g.h, window_of(p).hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ui.instance, nullptr);
  if (h != nullptr && ui.font.get() != nullptr)
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(ui.font.get()), FALSE);
  return h;
}

void make_field(PanelState& p, ControlState& c, ControlWindows& w) {
  const Geometry& g = c.def.at;
  w.label = child(p, L"STATIC", SS_LEFT, {g.x, g.y - kFieldLabelHeight, g.w, kFieldLabelHeight - 2}, 0,
                  c.label);
  DWORD digits = c.def.min >= 0 && (c.def.min != 0 || c.def.max != 0) ? ES_NUMBER : 0;
  w.main = child(p, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | digits, g, c.def.id, {}, WS_EX_CLIENTEDGE);
  w.arrows = child(p, UPDOWN_CLASSW, UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                   {0, 0, 1, 1}, 0, {});
  bool ranged = c.def.min != 0 || c.def.max != 0;
  SendMessageW(w.arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(w.main), 0);
  SendMessageW(w.arrows, UDM_SETRANGE32, ranged ? c.def.min : -kOpenRange, ranged ? c.def.max : kOpenRange);
}

void make_lamp(PanelState& p, ControlState& c, ControlWindows& w) {
  const Geometry& g = c.def.at;
  w.main = child(p, L"STATIC", SS_LEFT | WS_BORDER, {g.x, g.y, g.h, g.h}, c.def.id, {});
  w.label = child(p, L"STATIC", SS_LEFT | SS_CENTERIMAGE,
                  {g.x + g.h + kLampLabelGap, g.y, kLampLabelWidth, g.h}, 0, c.label);
}

void make_control(PanelState& p, ControlState& c) {
  auto* w = new ControlWindows;
  c.widget = w;
  const Geometry& g = c.def.at;
  switch (c.def.kind) {
    case ControlKind::numeric: make_field(p, c, *w); break;
    case ControlKind::lamp: make_lamp(p, c, *w); break;
    case ControlKind::button: w->main = child(p, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, g, c.def.id, c.label); break;
    case ControlKind::radio: w->main = child(p, L"BUTTON", BS_RADIOBUTTON | WS_TABSTOP, g, c.def.id, c.label); break;
    case ControlKind::text: w->main = child(p, L"STATIC", SS_LEFT, g, c.def.id, c.label); break;  // wraps
  }
  show_value(c);
  if (c.def.kind == ControlKind::radio || c.def.kind == ControlKind::button) show_label(p, c);
  if (c.dimmed) show_dimmed(c);
  if (!c.visible) show_visible(c);
}

// The font of message boxes; nullptr leaves the controls the system font.
HFONT message_font() {
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return nullptr;
  return CreateFontIndirectW(&m.lfMessageFont);
}

// ---- The backend table -------------------------------------------------------

int start(int, char**) {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_UPDOWN_CLASS | ICC_BAR_CLASSES};  // arrows, tooltips
  if (!InitCommonControlsEx(&icc)) return -1;
  ui.instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = panel_proc;
  wc.hInstance = ui.instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The program's own icon (resource 1), else the system's.
  wc.hIcon = LoadIconW(ui.instance, MAKEINTRESOURCEW(1));
  if (wc.hIcon == nullptr) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.lpszClassName = kPanelClass;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return -1;
  DisableProcessWindowsGhosting();
  ui.font.reset(message_font());
  ui.lamp_on.set(kLampLitColour);
  ui.lamp_off.set(kLampUnlitColour);
  return 0;
}

void stop() {
  ui.events.clear();
  ui.last_typed = false;
}

void loaded(PanelState& p) {
  auto* pw = new PanelWindow;
  pw->background.set(p.colour);
  p.window = pw;
  RECT r{0, 0, p.def.width, p.def.height};
  AdjustWindowRectEx(&r, kPanelStyle, FALSE, 0);
  pw->hwnd = CreateWindowExW(0, kPanelClass, utf8::to_wide(p.title).c_str(), kPanelStyle, CW_USEDEFAULT,
                             CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                             ui.instance, reinterpret_cast<LPVOID>(static_cast<INT_PTR>(p.handle)));
  for (ControlState& c : p.controls) make_control(p, c);
}

// A dialog over other panels: those below take no input until it is gone, and it
// opens over the one it belongs to.
void displayed(PanelState& p, bool modal) {
  HWND hwnd = window_of(p).hwnd;
  if (modal) {
    RECT below{};
    for (PanelState* other : displayed_panels()) {
      if (other == &p) continue;
      GetWindowRect(window_of(*other).hwnd, &below);
      EnableWindow(window_of(*other).hwnd, FALSE);
    }
    constexpr int kDialogOffset = 30;
    SetWindowPos(hwnd, HWND_TOP, below.left + kDialogOffset, below.top + kDialogOffset, 0, 0,
                 SWP_NOSIZE);
  }
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  UpdateWindow(hwnd);
}

void discarded(PanelState& p) {
  if (HWND top = top_window()) {  // the panel below takes input again, before this one goes
    EnableWindow(top, TRUE);
    SetForegroundWindow(top);
  }
  DestroyWindow(window_of(p).hwnd);
  for (ControlState& c : p.controls) {
    delete &windows_of(c);
    c.widget = nullptr;
  }
  delete &window_of(p);
  p.window = nullptr;
  std::erase_if(ui.events, [&](const Pending& e) { return e.event.panel == p.handle; });
}

void panel_changed(PanelState& p, int attribute) {
  PanelWindow& w = window_of(p);
  if (attribute == kAttrTitle) SetWindowTextW(w.hwnd, utf8::to_wide(p.title).c_str());
  if (attribute == kAttrBackColour) {
    w.background.set(p.colour);
    RedrawWindow(w.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

void control_changed(PanelState& p, ControlState& c, int attribute) {
  if (attribute == 0) show_value(c);
  if (attribute == kAttrDimmed) show_dimmed(c);
  if (attribute == kAttrVisible) show_visible(c);
  if (attribute == kAttrLabelText || attribute == kAttrTooltipText) show_label(p, c);
}

// Paints now what changed or was uncovered (the system marks an uncovered part to
// be painted; under wine, which keeps each window's picture, nothing is lost).
void redraw() {
  for (PanelState* p : displayed_panels())
    RedrawWindow(window_of(*p).hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  GdiFlush();
}

void popup(const char* title, const char* text, PopupKind kind) {
  const UINT icon = kind == PopupKind::alert ? MB_ICONWARNING : MB_ICONINFORMATION;
  MessageBoxW(top_window(), utf8::to_wide(text).c_str(), utf8::to_wide(title).c_str(),
              MB_OK | MB_SETFOREGROUND | icon);
}

void progress(const char*) {}

bool next_event(UserEvent* out) {
  MSG m;
  while (ui.events.empty()) {
    BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == 0 || got == -1) return false;
    if (is_escape(m)) continue;
    HWND top = top_window();
    if (top != nullptr && IsDialogMessageW(top, &m)) continue;  // Tab between the controls
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  *out = ui.events.front().event;
  ui.last_typed = ui.events.front().typed;
  ui.events.pop_front();
  return true;
}

// Typing in a number field blocks nothing: the keys that follow are kept.
void discard_input() {
  bool typed = ui.last_typed;
  ui.last_typed = false;
  if (typed) return;
  MSG m;
  for (const MessageRange& r : kInputMessages)
    while (PeekMessageW(&m, nullptr, r.first, r.last, PM_REMOVE)) {
    }
  ui.events.clear();
}

}  // namespace
}  // namespace krx::rte::win32

namespace krx::rte {

const UiBackend kWin32UiBackend{
    "win32",          win32::start,     win32::stop,          win32::loaded,
    win32::displayed, win32::discarded, win32::panel_changed, win32::control_changed,
    win32::redraw,    win32::popup,     win32::progress,      win32::next_event,
    win32::discard_input, win32::redraw,
};

}  // namespace krx::rte
