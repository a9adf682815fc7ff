// Labels too long for their control: shortened in the middle, never at the end,
// so that what tells two devices apart (a USB adapter's serial number, the port of
// a by-id name) stays in sight. The window backends show the whole text as the
// control's tooltip.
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

}  // namespace krx::rte
