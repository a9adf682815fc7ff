// The script backend, for tests: user input comes from a queue the test fills,
// and what the application shows is kept as a list of records.
//
// Panels are named by their number in the panel file (1 main, 2 dialog), not by
// handle, so a test can script a click on a dialog that is not loaded yet. An event
// is resolved when the application takes it: a click on a radio button toggles the
// value it has then.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace krx::rte::script {

enum class Kind { popup, value, dimmed, visible, label, tooltip, title, colour, redraw, display, discard, progress };

struct Record {
  Kind kind;
  int panel = 0;    // panel number in the panel file
  int control = 0;  // 0 for the panel itself
  int value = 0;    // value, dimmed or visible state, colour, or a popup's rte::PopupKind
  std::string title;
  std::string text;  // popup text, label, tooltip, panel title or progress step
};

// Empties the queue and the records.
void reset();

void click(int panel, int control);
void set(int panel, int control, int value);  // edits a value, then commits it
void close(int panel);
// Runs `fn` when the application takes this point of the queue: to look at the
// panels in the middle of a dialog.
void call(std::function<void()> fn);
std::size_t pending();
// Runs `fn` with the text of each progress step as the application reports it (until
// reset): to act in the middle of a run, as a signal would.
void on_progress(std::function<void(const std::string&)> fn);

const std::vector<Record>& records();
std::vector<Record> of_kind(Kind kind);
// The last value the application set on a control, or `fallback` if it set none.
int last_value(int panel, int control, int fallback);

}  // namespace krx::rte::script
