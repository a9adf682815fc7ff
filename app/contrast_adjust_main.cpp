#include "app/app.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/utf8/utf8.h"

// A window program (GUI subsystem) whose arguments arrive as UTF-16 and go on as
// UTF-8, like every text inside.
int wmain(int argc, wchar_t** wargv) {
  krx::console::attach_parent_console();
  std::vector<std::string> args = krx::utf8::arguments(argc, wargv);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return krx::app::contrast_adjust(static_cast<int>(args.size()), argv.data(), nullptr);
}
#else
int main(int argc, char** argv) { return krx::app::contrast_adjust(argc, argv, nullptr); }
#endif
