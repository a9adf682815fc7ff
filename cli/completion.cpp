#include "completion.h"

#include <algorithm>

namespace krx::cli {
namespace {

bool takes_value(const CLI::Option* o) { return !o->get_positional() && o->get_type_size() != 0; }

// The option `word` names in `at` or, as options fall through, in the commands above it.
const CLI::Option* find_option(const CLI::App* at, const std::string& word) {
  const std::string name = word.substr(0, word.find('='));
  for (; at != nullptr; at = at->get_parent())
    for (const CLI::Option* o : at->get_options())
      if (!o->get_positional() && o->check_name(name)) return o;
  return nullptr;
}

const CLI::App* find_command(const CLI::App* at, const std::string& word) {
  for (const CLI::App* sub : at->get_subcommands({}))
    if (sub->get_name() == word) return sub;
  return nullptr;
}

// The names of the options of `at` and of the commands above it.
std::vector<std::string> option_names(const CLI::App* at) {
  std::vector<std::string> names;
  for (; at != nullptr; at = at->get_parent())
    for (const CLI::Option* o : at->get_options()) {
      for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
      for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    }
  return names;
}

// What a value of `o` may be.
std::vector<std::string> values_of(const CLI::Option* o, const Choices& choices) {
  if (const auto c = choices.find(o); c != choices.end()) return c->second;
  const std::string text = o->get_positional() ? o->get_name() : o->get_option_text();
  if (text == "FILE") return {"@file"};
  if (o->check_name("--device")) return {"@device"};
  return {};
}

// The positional of `at` that the next word fills, after `given` positionals.
const CLI::Option* next_positional(const CLI::App* at, std::size_t given) {
  for (const CLI::Option* o : at->get_options()) {
    if (!o->get_positional()) continue;
    const int most = o->get_items_expected_max();
    if (most >= CLI::detail::expected_max_vector_size) return o;
    if (given < static_cast<std::size_t>(most)) return o;
    given -= static_cast<std::size_t>(most);
  }
  return nullptr;
}

}  // namespace

void complete(const CLI::App& root, const Choices& choices, const std::vector<std::string>& words,
              std::ostream& out) {
  const CLI::App* at = &root;
  const CLI::Option* wants_value = nullptr;
  std::size_t positionals = 0;
  const std::string cur = words.empty() ? std::string() : words.back();
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (wants_value != nullptr) {
      wants_value = nullptr;
      continue;
    }
    if (w.size() > 1 && w[0] == '-') {
      const CLI::Option* o = find_option(at, w);
      if (o != nullptr && takes_value(o) && w.find('=') == std::string::npos) wants_value = o;
      continue;
    }
    if (const CLI::App* sub = positionals == 0 ? find_command(at, w) : nullptr; sub != nullptr) {
      at = sub;
      continue;
    }
    ++positionals;
  }
  std::vector<std::string> offered;
  if (wants_value != nullptr) {
    offered = values_of(wants_value, choices);
  } else if (!cur.empty() && cur[0] == '-') {
    offered = option_names(at);
  } else if (!at->get_subcommands({}).empty() && positionals == 0) {
    for (const CLI::App* sub : at->get_subcommands({})) offered.push_back(sub->get_name());
  } else if (const CLI::Option* p = next_positional(at, positionals); p != nullptr) {
    offered = values_of(p, choices);
  }
  std::sort(offered.begin(), offered.end());
  offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
  for (const std::string& o : offered)
    if (o[0] == '@' || o.compare(0, cur.size(), cur) == 0) out << o << '\n';
}

}  // namespace krx::cli
