// The start button. A stand-in until the adjustment run is built on the phone
// services: it says so and shows the panel red.
#include "app/app.h"

namespace krx::app {

int BootMobile(int panel, int, int event, void*, int, int) {
  if (event != rte::kEventCommit) return 0;
  rte::popup("Error", "Not built yet");
  rte::set_panel_attr(panel, rte::kAttrBackColour, kColourFailure);
  rte::redraw();
  return 0;
}

}  // namespace krx::app
