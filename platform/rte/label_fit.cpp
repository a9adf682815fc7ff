#include "platform/rte/label_fit.h"

#include <vector>

namespace krx::rte {
namespace {

// UTF-8 continuation bytes look like 10xxxxxx: 0xA9 masks to 0x80, so it starts no character.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::string fit_label(std::string_view text, int width,
                      const std::function<int(std::string_view)>& measure) {
  if (measure(text) <= width) return std::string(text);
  std::vector<std::size_t> at;  // where each character starts, then the end
  for (std::size_t i = 0; i < text.size(); ++i)
    if (starts_character(text[i])) at.push_back(i);
  at.push_back(text.size());
  const std::size_t characters = at.size() - 1;
  for (std::size_t keep = characters - 1; keep > 0; --keep) {
    // Keeping 10 gives head 3 and tail 7; keeping 2 gives 0 and 2.
    const std::size_t head = keep / 3, tail = keep - head;
    std::string shown(text.substr(0, at[head]));
    shown += kLabelEllipsis;
    shown += text.substr(at[characters - tail]);
    if (measure(shown) <= width) return shown;
  }
  return std::string(kLabelEllipsis);
}

}  // namespace krx::rte

namespace krx::rte {
namespace {

// Where a line of `text` from `from` on has to end so that it fits: behind the
// characters that fit, at least one of them.
std::size_t fitting_end(std::string_view text, std::size_t from, int width,
                        const std::function<int(std::string_view)>& measure) {
  std::size_t end = from;
  for (std::size_t next = from + 1; next <= text.size(); ++next) {
    if (next < text.size() && !starts_character(text[next])) continue;
    if (measure(text.substr(from, next - from)) > width) break;
    end = next;
  }
  if (end == from)  // not even one character fits: take it all the same
    while (++end < text.size() && !starts_character(text[end])) {
    }
  return end;
}

// Where to break the line from `from` whose characters fit up to `fits`: after the
// last blank, else after the last path separator, else at `fits`. Returns the end of
// the line and sets *next to where the next line starts.
std::size_t break_at(std::string_view text, std::size_t from, std::size_t fits, std::size_t* next) {
  const std::string_view part = text.substr(from, fits - from + (fits < text.size() ? 1 : 0));
  if (const std::size_t blank = part.rfind(' '); blank != std::string_view::npos) {
    *next = from + blank + 1;
    return from + blank;
  }
  const std::string_view fitting = text.substr(from, fits - from);
  if (const std::size_t slash = fitting.find_last_of("/\\");
      slash != std::string_view::npos && slash + 1 < fitting.size()) {
    *next = from + slash + 1;
    return *next;
  }
  *next = fits;
  return fits;
}

std::string wrap_line(std::string_view line, int width,
                      const std::function<int(std::string_view)>& measure) {
  std::string out;
  std::size_t from = 0;
  while (from < line.size()) {
    if (measure(line.substr(from)) <= width) {
      out += line.substr(from);
      break;
    }
    std::size_t next = 0;
    const std::size_t end = break_at(line, from, fitting_end(line, from, width, measure), &next);
    out += line.substr(from, end - from);
    from = next;
    if (from < line.size()) out += '\n';
  }
  return out;
}

}  // namespace

std::string wrap_text(std::string_view text, int width,
                      const std::function<int(std::string_view)>& measure) {
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t nl = text.find('\n', from);
    out += wrap_line(text.substr(from, nl == std::string_view::npos ? nl : nl - from), width, measure);
    if (nl == std::string_view::npos) return out;
    out += '\n';
    from = nl + 1;
  }
}

std::string control_tooltip(const std::string& label, const std::string& shown,
                            const std::string& note) {
  std::string tip = shown == label ? std::string() : label;
  if (!note.empty()) tip += (tip.empty() ? "" : "\n") + note;
  return tip;
}

}  // namespace krx::rte
