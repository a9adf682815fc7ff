// Texts too wide for where they are shown. Labels too long for their control:
// shortened in the middle, never at the end, so that what tells two devices apart
// (a USB adapter's serial number, the port of a by-id name) stays in sight; the
// window backends show the whole text as the control's tooltip. Popup texts: broken
// into lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace krx::rte {

constexpr std::string_view kLabelEllipsis = "...";

// The text whole when measure(text) <= width, else its start, "..." and its end,
// as much of both as fits, the end twice as long as the start. Cuts fall between
// UTF-8 characters. `measure` gives a text's width in the units of `width`.
std::string fit_label(std::string_view text, int width,
                      const std::function<int(std::string_view)>& measure);

// The text with line breaks put in, so that no line is wider than `width`: at the
// last blank that lets a line fit (the blank goes), else, in a word too wide for a
// line of its own (a path), after its last '/' or '\\' that fits, else between
// characters. Line breaks of the text stay.
std::string wrap_text(std::string_view text, int width,
                      const std::function<int(std::string_view)>& measure);

// A control's tooltip: its whole label where the label is shortened (`shown` differs
// from it), then the note the application gave it; "" when there is neither.
std::string control_tooltip(const std::string& label, const std::string& shown,
                            const std::string& note);

}  // namespace krx::rte
