// The display (contrast, type, test pattern) and the IQ records of EELITE block 65.
#include <array>
#include <string>
#include <vector>

#include "command_table.h"
#include "numbers.h"

namespace krx::cli {
namespace {

constexpr int kContrastBlock = 5007;  // EEFULL: the contrast in bytes 0 and 1
constexpr int kIqBlock = 65;          // EELITE: the IQ records

// The IQ values in order: the words, then byte 1 and byte 2.
using IqValues = std::array<std::uint16_t, 8>;

// Keeps the low 8 bits. Nothing is lost for values from the command line, since define_iq_write
// refuses a byte above 255.
std::uint8_t byte_at(const IqValues& v, int i) { return static_cast<std::uint8_t>(v[i]); }

// An IQ layout: its name, how many words it holds before its two bytes, and its two
// functions. Every read and write function takes its words, then its two bytes.
struct IqLayout {
  const char* key;
  int words;
  unsigned block_bytes;  // the least size of block 65 that holds the records
  // The two bytes come back through their own 8-bit pointers because the array elements are 16
  // bits wide; read_iq puts them into the array. 0 means failure.
  int (*read)(PortHandle, IqValues&, std::uint8_t*, std::uint8_t*);  // the words into v
  // Takes words and bytes from the one array and returns 0 on failure, so an entry must adapt a
  // library function that reports its result in another way.
  int (*write)(PortHandle, const IqValues&);
};
constexpr std::array<IqLayout, 4> kIqLayouts{{
    {"generic", 4, 48,
     [](PortHandle h, IqValues& v, std::uint8_t* b1, std::uint8_t* b2) {
       return WReadIQOffsetAmplFromEELite(h, &v[0], &v[1], &v[2], &v[3], b1, b2);
     },
     [](PortHandle h, const IqValues& v) {
       return WWriteIQOffsetAmplToEELite(h, v[0], v[1], v[2], v[3], byte_at(v, 4), byte_at(v, 5));
     }},
    {"v82", 4, 14,
     [](PortHandle h, IqValues& v, std::uint8_t* b1, std::uint8_t* b2) {
       return WReadV82IQOffsetAmplFromEELite(h, &v[0], &v[1], &v[2], &v[3], b1, b2);
     },
     [](PortHandle h, const IqValues& v) {
       return WWriteV82IQOffsetAmplToEELite(h, v[0], v[1], v[2], v[3], byte_at(v, 4), byte_at(v, 5));
     }},
    {"q27", 6, 18,
     [](PortHandle h, IqValues& v, std::uint8_t* b1, std::uint8_t* b2) {
       return WReadQ27IQOffsetAmplFromEELite(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], b1, b2);
     },
     [](PortHandle h, const IqValues& v) {
       // Six words move the two bytes to indexes 6 and 7, the last of the array.
       return WWriteQ27IQOffsetAmplToEELite(h, v[0], v[1], v[2], v[3], v[4], v[5], byte_at(v, 6),
                                            byte_at(v, 7));
     }},
    {"t61n", 2, 8,
     [](PortHandle h, IqValues& v, std::uint8_t* b1, std::uint8_t* b2) {
       return WReadT61NIQOffsetAmplFromEELite(h, &v[0], &v[1], b1, b2);
     },
     [](PortHandle h, const IqValues& v) {
       // Success here is the result 8, not just any non-zero one. It is turned into 1 or 0 because
       // run_iq_write fails only on 0, and a result such as 6 would otherwise pass as success.
       return WWriteT61NIQOffsetAmplToEELite(h, v[0], v[1], byte_at(v, 2), byte_at(v, 3)) == 8 ? 1 : 0;
     }},
}};

const IqLayout& layout_of(const std::string& key) {
  for (const IqLayout& l : kIqLayouts)
    if (key == l.key) return l;
  // Not reached for a key that add_layout's check lets through, since that check takes its keys
  // from the same table.
  return kIqLayouts[0];
}

int read_iq(PortHandle h, const IqLayout& layout, IqValues& v) {
  std::uint8_t b1 = 0, b2 = 0;
  const int ok = layout.read(h, v, &b1, &b2);
  // The bytes go right behind the words, the order in which iq write takes its values, so show_iq
  // can print the result of either command. This happens even when the read failed, so callers
  // must look at the result before using v.
  v[layout.words] = b1;
  v[layout.words + 1] = b2;
  return ok;
}

// Block 65 must hold the layout's records before they are read or written: the
// library's part access refuses a range beyond a block without an EE error of its own.
bool iq_block_fits(Session& s, const IqLayout& layout, int* status) {
  std::uint16_t size = 0;
  std::uint8_t version = 0;
  if (WGiveEeliteBlockVersionAndSize(s.port, kIqBlock, &size, &version) == 0) {
    *status = s.report.fail_ee("no EELITE block 65, which holds the IQ values");
    return false;
  }
  if (size >= layout.block_bytes) return true;
  *status = s.report.fail_plain("EELITE block 65 holds " + std::to_string(size) + " bytes; the IQ values of layout " +
                                layout.key + " need " + std::to_string(layout.block_bytes));
  s.report.data()["size"] = size;
  return false;
}

void add_layout(CLI::App& command, Args& args) {
  std::vector<std::string> keys;
  for (const IqLayout& l : kIqLayouts) keys.emplace_back(l.key);
  add_choices(command.add_option("--layout", args.layout, "the phone family's layout of the block (default generic)")
                  ->option_text("L"),
              args, keys);
}

// Serves both the read and the write command, and relies on v being filled for the layout named in
// the arguments: with t61n, words is 2, so v[0] and v[1] are words and v[2] and v[3] are the
// bytes.
void show_iq(Session& s, const IqValues& v) {
  const int words = layout_of(s.args.layout).words;
  std::string line = "words:";
  Json word_list = Json::array();
  for (int i = 0; i < words; ++i) {
    line += " " + hex_value(v[i], 4);
    word_list.push_back(v[i]);
  }
  s.report.line(line);
  s.report.line("bytes: " + hex_value(v[words], 2) + " " + hex_value(v[words + 1], 2));
  Json& d = s.report.data();
  d["layout"] = s.args.layout;
  d["words"] = word_list;
  d["bytes"] = Json::array({v[words], v[words + 1]});
}

}  // namespace

void define_display_contrast(CLI::App& command, Args& args) {
  // Zero values are allowed because an empty list is how run_display_contrast knows that it should
  // read the stored contrast instead of setting one.
  command.add_option("VALUE", args.values, "the contrast to apply now, 0 to 255")
      ->expected(0, 1)
      ->transform(number_from(0, 255));
  command.add_flag("--store", args.store_contrast,
                   "also store it in EEFULL block 5007, where the phone keeps it");
  // Runs once the arguments are parsed, so the order of --store and VALUE does not matter. The
  // lambda holds a reference to args, which must therefore outlive the parse.
  command.final_callback([&args] {
    if (args.store_contrast && args.values.empty())
      throw CLI::ValidationError("--store", "needs a VALUE to store");
  });
}

// Without a value: the contrast stored in EEFULL block 5007 (bytes 0 and 1).
int run_display_contrast(Session& s) {
  Json& d = s.report.data();
  if (s.args.values.empty()) {
    std::array<std::uint8_t, 2> stored{};
    // The result is the number of bytes read, so anything but 2 counts as a failure.
    if (WReadEefull(s.port, kContrastBlock, 0, 2, stored.data()) != 2)
      return s.report.fail_ee("no contrast stored in EEFULL block 5007");
    // The two bytes are expected to be equal, and the second is shown only when it differs: 32 and
    // 32 give one value, 32 and 33 add the note.
    s.report.line("stored contrast: " + hex_value(stored[0], 2) +
                  (stored[0] == stored[1] ? "" : " (byte 1 differs: " + hex_value(stored[1], 2) + ")"));
    d["stored"] = stored;
    return kExitOk;
  }
  const unsigned value = s.args.values.front();
  // Applying comes before storing, so a value the phone refuses is never written to EEFULL.
  if (WSetDisplayContrast(s.port, static_cast<int>(value)) == 0)
    return s.report.fail_line("the phone did not take the contrast " + hex_value(value, 2));
  s.report.line("contrast " + hex_value(value, 2) + " applied");
  // Recorded before the store is tried, because the contrast stays applied even if storing then
  // fails.
  d["applied"] = value;
  if (!s.args.store_contrast) return kExitOk;
  if (WWriteDisplayContrastToEEFull(s.port, static_cast<std::uint8_t>(value)) == 0)
    return s.report.fail_ee("the contrast was applied but not stored in EEFULL block 5007");
  s.report.line("contrast " + hex_value(value, 2) + " stored in EEFULL block 5007");
  // Two equal entries match the two-byte form that the read reports. They come from the argument
  // and are not read back from the phone.
  d["stored"] = Json::array({value, value});
  return kExitOk;
}

int run_display_type(Session& s) {
  std::uint8_t type = 0;
  if (WGetZ44DisplayType(s.port, &type) == 0)
    return s.report.fail_line("the phone did not give its display type");
  s.report.line("display type: " + hex_value(type, 2));
  s.report.data()["type"] = type;
  return kExitOk;
}

void define_display_pattern(CLI::App& command, Args& args) {
  command.add_option("PATTERN", args.values, "the pattern number, 0 to 255")
      ->required()
      ->expected(1)
      ->transform(number_from(0, 255));
}

int run_display_pattern(Session& s) {
  const unsigned pattern = s.args.values.front();
  if (WGenerateDisplayPattern(s.port, static_cast<int>(pattern)) == 0)
    return s.report.fail_line("the phone did not show pattern " + std::to_string(pattern));
  s.report.line("pattern " + std::to_string(pattern) + " shown");
  s.report.data()["pattern"] = pattern;
  return kExitOk;
}

void define_iq_read(CLI::App& command, Args& args) { add_layout(command, args); }

int run_iq_read(Session& s) {
  IqValues v{};
  int status = kExitOk;
  if (!iq_block_fits(s, layout_of(s.args.layout), &status)) return status;
  if (read_iq(s.port, layout_of(s.args.layout), v) == 0)
    return s.report.fail_ee("could not read the IQ values from EELITE block 65");
  show_iq(s, v);
  return kExitOk;
}

void define_iq_write(CLI::App& command, Args& args) {
  add_layout(command, args);
  // The number of values depends on the layout, so it cannot be fixed here. The range given is
  // that of a word; the callback below checks the tighter limit for the last two values.
  command
      .add_option("VALUE", args.values,
                  "the words (0 to 65535), then byte 1 and byte 2 (0 to 255): 4 words for "
                  "generic and v82, 6 for q27, 2 for t61n")
      ->required()
      ->transform(number_from(0, 65535));
  command.final_callback([&args] {
    const int words = layout_of(args.layout).words;
    // For example, q27 needs 6 + 2 = 8 values and t61n 2 + 2 = 4. This check also keeps the copy
    // in run_iq_write within its 8 elements.
    if (args.values.size() != static_cast<std::size_t>(words + 2))
      throw CLI::ValidationError("VALUE", "layout " + args.layout + " takes " +
                                              std::to_string(words) + " words and 2 bytes");
    // Looks only at the values after the words and counts them from 1: with generic, index 5 gives
    // 5 - 4 + 1, so the message names byte 2.
    for (std::size_t i = static_cast<std::size_t>(words); i < args.values.size(); ++i)
      if (args.values[i] > 255)
        throw CLI::ValidationError("VALUE", "byte " + std::to_string(i - words + 1) + " is above 255");
  });
}

int run_iq_write(Session& s) {
  IqValues v{};
  std::copy(s.args.values.begin(), s.args.values.end(), v.begin());
  int status = kExitOk;
  if (!iq_block_fits(s, layout_of(s.args.layout), &status)) return status;
  if (layout_of(s.args.layout).write(s.port, v) == 0)
    return s.report.fail_ee("could not write the IQ values to EELITE block 65");
  s.report.line("IQ values written (layout " + s.args.layout + ")");
  show_iq(s, v);
  return kExitOk;
}

}  // namespace krx::cli
