// The UI run-time: panels from the panel file, numbered controls, attributes,
// callbacks, the event loop, popups, delays, trial open of a port, program
// directory and file attributes.
//
// The application calls only this header. Which window system is behind it (FLTK,
// console, script) is chosen once with start(); the calls are the same for all.
// Results: 0 for success and a negative RteError for failure, unless a function
// says otherwise. All calls come from the one user-interface thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace krx::rte {

struct UiBackend;

enum RteError : int {
  kRteOk = 0,
  kRteNotStarted = -1,
  kRteNoPanelFile = -2,     // the panel file is missing or does not parse
  kRteNoSuchPanel = -3,     // no panel of that number in the file, or a stale handle
  kRteNoSuchControl = -4,
  kRteNoSuchAttribute = -5,
  kRteUnknownCallback = -6, // the panel file names a callback the table lacks
  kRteTooManyPanels = -7,
  kRteNoMoreEvents = -8,    // the event source has ended (script spent, window system gone)
  kRtePortNotAvailable = -9,
  kRtePortNotOpen = -10,
  kRtePathFailed = -11,
  kRteFileAttrFailed = -12,
  kRteBackendFailed = -13,
};

// Attributes. The colour is 0xRRGGBB.
enum Attribute : int {
  kAttrDimmed = 500,     // control: 1 greys it out and makes it take no input
  kAttrVisible = 530,    // control: 0 hides it (and it takes no input), 1 shows it
  kAttrBackColour = 570, // panel: background colour
  kAttrTitle = 573,      // panel: title text
  kAttrLabelText = 1000, // control: its label text
  kAttrTooltipText = 1010, // control: a note shown when the pointer rests on it, also
                           // while it is dimmed ("" for none)
};

// Events passed to callbacks.
enum Event : int {
  kEventCommit = 1,
  kEventGotFocus = 8,
  kEventLostFocus = 9,
  kEventClose = 11,
};

using ControlCallback = int (*)(int panel, int control, int event, void* data, int data1,
                                int data2);
using PanelCallback = int (*)(int panel, int event, void* data, int data1, int data2);

// One row of the application's callback table: the name the panel file uses and
// the function it stands for (exactly one of the two is set).
struct CallbackEntry {
  const char* name;
  ControlCallback control;
  PanelCallback panel;
};

// Starts the run-time over `backend` with the program's arguments and the table
// that binds callback names. Also points the library's message box at popup().
int start(const UiBackend* backend, int argc, char** argv,
          std::span<const CallbackEntry> callbacks);
// Discards every panel and returns to the state before start().
void stop();
const UiBackend* current_backend();
const char* error_text(int code);
// Why the last load_panel failed (file, line and cause), for the operator's log.
const std::string& last_load_error();

// Panels. load_panel returns a handle (> 0) or a negative RteError; handles are
// not reused while the process lives.
int load_panel(const char* panel_file, int panel_number);
int display_panel(int panel);
int discard_panel(int panel);

int get_value(int panel, int control, int* value);
int set_value(int panel, int control, int value);  // a numeric value is kept within its range
int set_panel_attr(int panel, int attribute, int value);
int set_panel_attr(int panel, int attribute, const char* text);
int get_panel_attr(int panel, int attribute, int* value);
int set_ctrl_attr(int panel, int control, int attribute, int value);
int set_ctrl_attr(int panel, int control, int attribute, const char* text);
int get_ctrl_attr(int panel, int control, int attribute, int* value);
int get_ctrl_attr(int panel, int control, int attribute, std::string* text);

// Events. run_event_loop dispatches user events to callbacks until quit_event_loop
// is called (returns its code) or the event source ends (returns kRteNoMoreEvents).
// A quit asked for before the loop runs ends it at once; quit_pending() tells.
// Only the panel displayed last takes input: a dialog shown over the main panel is
// modal. Input that queued up while a callback ran is discarded when it returns.
int run_event_loop();
void quit_event_loop(int code);
bool quit_pending();
// Waits for the next commit on the panel displayed last, or for the close of that
// panel (its window's close button; *control is then 0); returns 0 and sets
// *panel and *control, or kRteNoMoreEvents.
int next_user_event(int* panel, int* control);
// Calls the callback of a control as if the user had committed it.
int commit(int panel, int control);

// Shows every pending change now, also from inside a blocking callback.
void redraw();
// A modal popup; returns when the operator has confirmed it. An alert (a failure)
// and a piece of information show different icons.
enum class PopupKind : int { alert = 0, information = 1 };
void popup(const char* title, const char* text, PopupKind kind = PopupKind::alert);
// From now until stop(), no popup waits for the operator: one that is up is taken
// down as if confirmed, and later ones go to progress() instead. Async-signal-safe:
// for a signal that ends the program while a callback runs.
void interrupt_popups();
bool popups_interrupted();
// A step of a long operation, for an operator watching a batch run.
void progress(const char* text);
// Waits through the process clock, so tests pass in virtual time.
void delay(double seconds);

// Trial open of COM `port` (1..10) through the library (WComTryDevice), with the
// device the library would use for it; an empty device_name means that one.
// Returns 0 when the device opened and took the settings; else *why (when given)
// says why not. The device is released at once; the port counts as taken by the
// trial until close_com().
struct ComSettings {
  unsigned baud;
  int parity;  // 0 none, 1 odd, 2 even
  int data_bits;
  int stop_bits;
  int input_queue;  // accepted for the caller's sake; the library sizes its own
  int output_queue;
};
int open_com(int port, const char* device_name, const ComSettings& settings,
             std::string* why = nullptr);
int close_com(int port);
// Trial opens (and closes) of several ports side by side, all within one bound:
// results[i] tells whether ports[i] opened, and why not. devices[i], where it is not
// empty, is the device tried for ports[i] instead of the one the library would use
// (devices may be shorter than ports). A trial that has not ended within bound_ms
// counts as not available, with an empty reason. Each trial runs in a child process
// of its own, so that none waits for another and none touches this process's tables
// (the library is single-threaded); the windows are repainted while they run. Where
// there are no child processes (Windows) the trials run one after the other.
struct ProbeResult {
  bool available = false;
  std::string why;  // the open's failure, "permission denied (group dialout)"; "" when none came
};
void probe_coms(std::span<const int> ports, std::span<const std::string> devices,
                const ComSettings& settings, unsigned bound_ms, std::span<ProbeResult> results);

// Paths. Returns false when the directory or path cannot be formed.
bool program_dir(std::string* dir);
bool working_dir(std::string* dir);
bool join_path(const std::string& dir, const std::string& file, std::string* path);

// File attributes: 1 on, 0 off, -1 unchanged. On Linux only read-only has a
// meaning (it removes or gives back write permission); hidden and system do not.
int set_file_attrs(const char* path, int read_only, int system, int hidden, int archive);

}  // namespace krx::rte
