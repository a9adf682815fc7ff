/*
 * Turns panel text into definitions line by line: each line is split into tokens, its first token
 * picks a handler, and the handler writes straight into the caller's vector. The last panel in
 * that vector, and its last control, serve as the context, so attributes apply to whatever was
 * defined most recently. Checks that need a finished panel run when the next panel begins or the
 * text ends. The first error stops the parse and is written to the caller's string.
 */
#include "platform/rte/panel_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/file/file.h"

namespace krx::rte {
namespace {

// The quoted flag is kept because a quoted text may look like a keyword or a number, and "12" in
// quotes is refused as either.
struct Token {
  std::string text;
  bool quoted = false;
};

class Parser {
 public:
  Parser(std::string_view file, std::vector<PanelDef>* out, std::string* error)
      : file_(file), out_(out), error_(error) {}

  bool line(std::string_view raw, int number);
  bool finish();

 private:
  bool fail(const std::string& what) {
    *error_ = std::string(file_) + ":" + std::to_string(line_) + ": " + what;
    return false;
  }
  bool tokenize(std::string_view raw, std::vector<Token>* tokens);
  bool number(const Token& t, int lo, int hi, int* out);
  bool want(const std::vector<Token>& t, std::size_t args, bool quoted_first = false);
  bool identifier(const Token& t, std::string* out);
  bool panel(const std::vector<Token>& t);
  bool control(const std::vector<Token>& t);
  bool panel_attribute(const std::vector<Token>& t);
  bool control_attribute(const std::vector<Token>& t);
  bool check_panel(const PanelDef& p);

  std::string_view file_;
  std::vector<PanelDef>* out_;
  std::string* error_;
  int line_ = 0;
};

// Splits on blanks; # starts a comment except inside quotes. A quote also ends a bare word, so
// label"x" gives two tokens, label and the quoted x.
bool Parser::tokenize(std::string_view raw, std::vector<Token>* tokens) {
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
    if (c == '#') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      for (++i;; ++i) {
        if (i >= raw.size()) return fail("unterminated string");
        if (raw[i] == '"') { ++i; break; }
        if (raw[i] == '\\') {
          if (++i >= raw.size()) return fail("unterminated string");
          // A backslash may stand only before a quote or another backslash; the character after it
          // is then added as plain text and does not end the string.
          if (raw[i] != '"' && raw[i] != '\\') return fail("unknown escape in string");
        }
        t.text += raw[i];
      }
    } else {
      while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '\r' &&
             raw[i] != '#' && raw[i] != '"')
        t.text += raw[i++];
    }
    tokens->push_back(std::move(t));
  }
  return true;
}

// Accepts decimal, or hexadecimal after 0x, and needs the whole token used up: 12px stops at p and
// fails. *out is written only on success.
bool Parser::number(const Token& t, int lo, int hi, int* out) {
  std::string_view s = t.text;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Wider than the limits, so that a value such as 3000000000 is parsed and then reported as out
  // of range instead of as no number.
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (t.quoted || s.empty() || ec != std::errc{} || end != s.data() + s.size())
    return fail("'" + t.text + "' is not a number");
  if (v < lo || v > hi)
    return fail(t.text + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
  *out = static_cast<int>(v);
  return true;
}

// t[0] is the keyword, so "at 10 20 80 25" has five tokens for four values. Handlers call this
// before they index t[1] and beyond, which makes those accesses valid.
bool Parser::want(const std::vector<Token>& t, std::size_t args, bool quoted_first) {
  if (t.size() != args + 1)
    return fail("'" + t[0].text + "' takes " + std::to_string(args) + " value(s)");
  if (quoted_first && !t[1].quoted) return fail("'" + t[0].text + "' takes a quoted text");
  return true;
}

// The casts matter: isdigit and isalnum are undefined for negative char values, which bytes above
// 0x7F may have.
bool Parser::identifier(const Token& t, std::string* out) {
  bool ok = !t.quoted && !t.text.empty() && !std::isdigit(static_cast<unsigned char>(t.text[0])) &&
            std::all_of(t.text.begin(), t.text.end(), [](char c) {
              return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
            });
  if (!ok) return fail("'" + t.text + "' is not a name");
  *out = t.text;
  return true;
}

bool Parser::panel(const std::vector<Token>& t) {
  if (!want(t, 2)) return false;
  // A new panel line closes the previous panel, which can be checked only now that all its
  // attributes are in.
  if (!out_->empty() && !check_panel(out_->back())) return false;
  if (out_->size() >= kMaxPanels) return fail("too many panels");
  PanelDef p;
  p.line = line_;
  if (!number(t[1], 1, 999, &p.id) || !identifier(t[2], &p.name)) return false;
  for (const PanelDef& other : *out_)
    if (other.id == p.id) return fail("panel " + t[1].text + " is defined twice");
  out_->push_back(std::move(p));
  return true;
}

// Ids need to be unique only within a panel, so two panels may both have a control 1.
bool Parser::control(const std::vector<Token>& t) {
  if (out_->empty()) return fail("'control' before any 'panel'");
  if (!want(t, 2)) return false;
  PanelDef& p = out_->back();
  if (p.controls.size() >= kMaxControls) return fail("too many controls in one panel");
  ControlDef c;
  c.line = line_;
  if (!number(t[1], 1, 999, &c.id)) return false;
  auto kind = std::find_if(kKindNames.begin(), kKindNames.end(),
                           [&](const KindName& k) { return k.name == t[2].text; });
  if (kind == kKindNames.end()) return fail("unknown control kind '" + t[2].text + "'");
  c.kind = kind->kind;
  for (const ControlDef& other : p.controls)
    if (other.id == c.id) return fail("control " + t[1].text + " is defined twice");
  p.controls.push_back(std::move(c));
  return true;
}

bool Parser::panel_attribute(const std::vector<Token>& t) {
  PanelDef& p = out_->back();
  const std::string& key = t[0].text;
  if (key == "title") return want(t, 1, true) && (p.title = t[1].text, true);
  // Both start at 1, which leaves width 0 to mean that no size was given.
  if (key == "size")
    return want(t, 2) && number(t[1], 1, kMaxCoordinate, &p.width) &&
           number(t[2], 1, kMaxCoordinate, &p.height);
  if (key == "colour") return want(t, 1) && number(t[1], 0, 0xFFFFFF, &p.colour);
  if (key == "callback") return want(t, 1) && identifier(t[1], &p.callback);
  return fail("unknown panel attribute '" + key + "'");
}

bool Parser::control_attribute(const std::vector<Token>& t) {
  ControlDef& c = out_->back().controls.back();
  const std::string& key = t[0].text;
  if (key == "label") return want(t, 1, true) && (c.label = t[1].text, true);
  if (key == "at")
    return want(t, 4) && number(t[1], 0, kMaxCoordinate, &c.at.x) &&
           number(t[2], 0, kMaxCoordinate, &c.at.y) && number(t[3], 1, kMaxCoordinate, &c.at.w) &&
           number(t[4], 1, kMaxCoordinate, &c.at.h);
  // Needs the kind, which the control line has already set. Range and default may come in either
  // order, as they are compared only in check_panel.
  if (key == "range") {
    if (c.kind != ControlKind::numeric) return fail("'range' belongs to a numeric control");
    if (!want(t, 2) || !number(t[1], -1000000, 1000000, &c.min) ||
        !number(t[2], -1000000, 1000000, &c.max))
      return false;
    return c.min <= c.max || fail("range " + t[1].text + " " + t[2].text + " is empty");
  }
  if (key == "default") return want(t, 1) && number(t[1], -1000000, 1000000, &c.value);
  if (key == "callback") return want(t, 1) && identifier(t[1], &c.callback);
  return fail("unknown control attribute '" + key + "'");
}

// Finds what is missing or contradictory in a complete panel; single values were already held to
// their limits when read.
bool Parser::check_panel(const PanelDef& p) {
  line_ = p.line;
  if (p.width == 0) return fail("panel " + std::to_string(p.id) + " has no 'size'");
  for (const ControlDef& c : p.controls) {
    line_ = c.line;
    if (c.at.w == 0) return fail("control " + std::to_string(c.id) + " has no 'at'");
    // With range 1 10 the untouched default of 0 fails here, so such a control needs a default
    // line.
    if (c.kind == ControlKind::numeric && (c.min != 0 || c.max != 0) &&
        (c.value < c.min || c.value > c.max))
      return fail("default of control " + std::to_string(c.id) + " is outside its range");
    if ((c.kind == ControlKind::lamp || c.kind == ControlKind::radio) && c.value != 0 &&
        c.value != 1)
      return fail("default of control " + std::to_string(c.id) + " must be 0 or 1");
  }
  return true;
}

bool Parser::line(std::string_view raw, int number) {
  line_ = number;
  if (raw.size() > kMaxPanelLineBytes) return fail("line too long");
  std::vector<Token> t;
  if (!tokenize(raw, &t)) return false;
  if (t.empty()) return true;
  if (t[0].quoted) return fail("a line starts with a keyword");
  if (t[0].text == "panel") return panel(t);
  if (t[0].text == "control") return control(t);
  if (out_->empty()) return fail("'" + t[0].text + "' before any 'panel'");
  // After the first control the panel's own attributes are out of reach: title is then an unknown
  // control attribute, and callback names the control's callback.
  return out_->back().controls.empty() ? panel_attribute(t) : control_attribute(t);
}

bool Parser::finish() {
  if (out_->empty()) {
    line_ = 0;
    return fail("no panel defined");
  }
  return check_panel(out_->back());
}

}  // namespace

// On a failure part way, *panels keeps the panels read so far, so callers must go by the result.
bool parse_panel_file(std::string_view text, std::string_view file_name,
                      std::vector<PanelDef>* panels, std::string* error) {
  panels->clear();
  Parser parser(file_name, panels, error);
  if (text.size() > kMaxPanelFileBytes) {
    *error = std::string(file_name) + ": file too large";
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    *error = std::string(file_name) + ": file holds a NUL byte";
    return false;
  }
  int number = 0;
  while (!text.empty()) {
    // Without a final newline end is npos, substr takes the rest and the loop ends after this
    // line.
    std::size_t end = text.find('\n');
    if (!parser.line(text.substr(0, end), ++number)) return false;
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return parser.finish();
}

bool load_panel_file(const char* path, std::vector<PanelDef>* panels, std::string* error) {
  std::string text, why;
  switch (file::read_regular(path, kMaxPanelFileBytes, &text, &why)) {
    case file::ReadResult::ok: return parse_panel_file(text, path, panels, error);
    case file::ReadResult::open_failed: *error = std::string(path) + ": cannot be opened: " + why; break;
    case file::ReadResult::read_failed: *error = std::string(path) + ": cannot be read: " + why; break;
    case file::ReadResult::too_large: *error = std::string(path) + ": file too large"; break;
  }
  panels->clear();
  return false;
}

}  // namespace krx::rte
