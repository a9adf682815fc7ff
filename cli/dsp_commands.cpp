// The DSP: load an image, read its firmware version, send it a command.
#include <string>
#include <vector>

#include "command_table.h"
#include "numbers.h"

namespace krx::cli {
namespace {

// The help text and the error message below repeat this number as text and must change with it.
constexpr unsigned kMaxCommandWords = 14;  // what one request carries

}  // namespace

void define_dsp_load(CLI::App& command, Args& args) {
  add_choices(command.add_option("IMAGE", args.image, "vp0 or funktest")->required(), args,
              {"vp0", "funktest"});
}

int run_dsp_load(Session& s) {
  const bool vp0 = s.args.image == "vp0";
  const std::uint16_t length = vp0 ? DSP_VP0_Len : DSP_Funktest_Len;
  const std::int64_t started = s.io.now();
  const bool ok = WBootDSP(s.port, length, vp0 ? DSP_VP0_Prog : DSP_Funktest_Prog) == 1;
  const std::int64_t ended = s.io.now();
  Json& d = s.report.data();
  d["image"] = s.args.image;
  d["length"] = length;
  d["ms"] = elapsed_ms(started, ended);
  if (!ok) return s.report.fail_line("the DSP did not start on image " + s.args.image);
  s.report.line("DSP started on image " + s.args.image + " (" + std::to_string(length) +
                " bytes, " + elapsed_text(started, ended) + ")");
  return kExitOk;
}

int run_dsp_version(Session& s) {
  std::uint16_t version = 0;
  if (WReadDSPFirmwareVersion(s.port, &version) == 0)
    return s.report.fail_line("the phone did not give its DSP firmware version");
  s.report.line("DSP firmware version: " + hex_value(version, 4));
  s.report.data()["version"] = version;
  return kExitOk;
}

void define_dsp_command(CLI::App& command, Args& args) {
  command.add_option("WORD", args.values, "the command code, then its parameters: 1 to 14 words")
      ->required()
      ->transform(number_from(0, 65535));
  command.final_callback([&args] {
    // The limit counts the command code too, which leaves at most 13 parameters.
    if (args.values.size() > kMaxCommandWords)
      throw CLI::ValidationError("WORD", "a DSP command holds at most 14 words");
  });
}

int run_dsp_command(Session& s) {
  // Narrowing to 16 bits loses nothing, as the parser limits each value to 65535. WORD is
  // required, so words[0] exists in the messages below.
  const std::vector<std::uint16_t> words(s.args.values.begin(), s.args.values.end());
  if (WCommandDSP(s.port, static_cast<std::uint16_t>(words.size()), words.data()) == 0)
    return s.report.fail_line("the phone did not acknowledge DSP command " + hex_value(words[0], 4));
  s.report.line("DSP command " + hex_value(words[0], 4) + " acknowledged");
  Json& d = s.report.data();
  d["words"] = words;
  return kExitOk;
}

}  // namespace krx::cli
