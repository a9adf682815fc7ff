// The panel file: panels and their numbered controls in a declarative text format
// (described in ui/README.md), parsed into plain definitions.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace krx::rte {

enum class ControlKind { numeric, lamp, button, radio, text };

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

struct ControlDef {
  int id = 0;
  ControlKind kind = ControlKind::text;
  std::string label;
  Geometry at;
  int min = 0, max = 0;  // numeric only; min == max == 0 means no range
  int value = 0;         // the default value
  std::string callback;  // empty: none
  int line = 0;          // where it was defined, for messages
};

struct PanelDef {
  int id = 0;
  std::string name;
  std::string title;
  int width = 0, height = 0;
  int colour = 0xC0C0C0;  // background, 0xRRGGBB
  std::string callback;
  std::vector<ControlDef> controls;
  int line = 0;
};

// Limits that bound what a panel file can make us allocate.
constexpr std::size_t kMaxPanelFileBytes = 256 * 1024;
constexpr std::size_t kMaxPanelLineBytes = 1024;
constexpr std::size_t kMaxPanels = 16;
constexpr std::size_t kMaxControls = 64;
constexpr int kMaxCoordinate = 4096;

struct KindName {
  ControlKind kind;
  std::string_view name;
};
constexpr std::array<KindName, 5> kKindNames{{
    {ControlKind::numeric, "numeric"},
    {ControlKind::lamp, "lamp"},
    {ControlKind::button, "button"},
    {ControlKind::radio, "radio"},
    {ControlKind::text, "text"},
}};

// Parses the whole file. On failure returns false and sets *error to
// "<file>:<line>: <what is wrong>".
bool parse_panel_file(std::string_view text, std::string_view file_name,
                      std::vector<PanelDef>* panels, std::string* error);

// Reads and parses a panel file from disk.
bool load_panel_file(const char* path, std::vector<PanelDef>* panels, std::string* error);

}  // namespace krx::rte
