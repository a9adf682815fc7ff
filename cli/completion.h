// What the shell may complete a krx command line with, from the command tree itself:
// packaging/bash-completion/krx asks "krx __complete WORD..." (the last WORD the one
// being completed) and offers the lines it prints. "@file" stands for the names of
// files, "@device" for the serial devices and the virtual phone.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace krx::cli {

// The values an option or positional takes, where they are a fixed set ("lite", "full").
using Choices = std::map<const CLI::Option*, std::vector<std::string>>;

// The word that asks for completions, before the words of the line.
constexpr const char* kCompleteWord = "__complete";

void complete(const CLI::App& root, const Choices& choices, const std::vector<std::string>& words,
              std::ostream& out);

}  // namespace krx::cli
