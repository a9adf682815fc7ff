// Arguments several commands share: bytes to send, and a file for bytes read.
#include <string>

#include "command_table.h"
#include "numbers.h"
#include "files.h"

namespace krx::cli {
namespace {

constexpr std::size_t kMaxFromFile = 1u << 20;  // more than any block or poke takes

}  // namespace

void add_bytes(CLI::App& command, Args& args, const char* what) {
  CLI::Option* bytes = command.add_option("BYTE", args.bytes, std::string(what) + ", 0 to 255 each")
                           ->transform(number_from(0, 255));
  CLI::Option* hex = command.add_option("-x,--hex", args.hex,
                                        "the bytes as hex digits instead: 48656c6c6f, \"48 65 6c\", 48:65:6c")
                         ->option_text("HEX")
                         ->excludes(bytes);
  command.add_option("--from", args.from, "the bytes of FILE instead")
      ->option_text("FILE")
      ->excludes(bytes)
      ->excludes(hex);
}

void take_payload(const CLI::App& command, Args& args, bool required) {
  if (command.count("--hex") != 0) {
    std::string why;
    if (!parse_hex_bytes(args.hex, &args.payload, &why))
      throw CLI::ValidationError("--hex", "'" + args.hex + "': " + why);
  } else if (command.count("--from") != 0) {
    std::string text, why;
    if (!read_file(args.from, kMaxFromFile, &text, &why))
      throw CLI::ValidationError("--from", args.from + ": " + why);
    if (text.empty()) throw CLI::ValidationError("--from", args.from + ": the file is empty");
    args.payload.assign(text.begin(), text.end());
  } else {
    args.payload.assign(args.bytes.begin(), args.bytes.end());
  }
  if (required && args.payload.empty())
    throw CLI::ValidationError("BYTE", "the bytes are missing: give them, or --hex HEX, or --from FILE");
}

CLI::Option* add_choices(CLI::Option* option, Args& args, std::vector<std::string> values) {
  option->check(CLI::IsMember(values));
  args.choices[option] = std::move(values);
  return option;
}

void add_output(CLI::App& command, Args& args) {
  command.add_option("-o,--output", args.output, "write the bytes read to FILE instead of a dump")
      ->option_text("FILE");
}

bool write_output(Session& s, std::span<const std::uint8_t> bytes, int* status) {
  std::string why;
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (write_file(s.args.output, data, &why)) {
    s.report.data()["file"] = s.args.output;
    return true;
  }
  *status = s.report.fail_plain("could not write " + s.args.output + ": " + why);
  return false;
}

}  // namespace krx::cli
