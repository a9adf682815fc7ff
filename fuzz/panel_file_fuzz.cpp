// The panel file reader on any text: it accepts or names the line at fault, and
// what it accepts stays inside the limits that bound its allocations.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/rte/panel_file.h"

using namespace krx::rte;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::vector<PanelDef> panels;
  std::string error;
  if (!parse_panel_file(text, "fuzz.uir", &panels, &error)) {
    if (error.rfind("fuzz.uir:", 0) != 0) krx::fuzz::broken("error names the file", 0, 0);
    return 0;
  }
  if (panels.size() > kMaxPanels) krx::fuzz::broken("panels", panels.size(), kMaxPanels);
  for (const PanelDef& p : panels) {
    if (p.controls.size() > kMaxControls) krx::fuzz::broken("controls", p.controls.size(), kMaxControls);
    for (const ControlDef& c : p.controls)
      if (c.at.x < 0 || c.at.x > kMaxCoordinate || c.at.w < 0 || c.at.w > kMaxCoordinate)
        krx::fuzz::broken("geometry", static_cast<unsigned long long>(c.at.x),
                          static_cast<unsigned long long>(c.at.w));
  }
  return 0;
}
