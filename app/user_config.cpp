#include "app/user_config.h"

#include <system_error>

#include "app/app.h"
#include "app/texts.h"
#include "platform/utf8/utf8.h"

namespace krx::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kConfigFolderName = "krx";

// An environment variable that names an absolute path, or an empty path.
fs::path absolute_env(const char* name) {
  std::string v;
  if (!utf8::get_env(name, &v) || v.empty()) return {};
  fs::path p = utf8::to_path(v);
  return p.is_absolute() ? p : fs::path{};
}

}  // namespace

bool user_config_dir(fs::path* dir) {
#ifdef _WIN32
  fs::path base = absolute_env("APPDATA");
#else
  fs::path base = absolute_env("XDG_CONFIG_HOME");
  if (base.empty()) {
    fs::path home = absolute_env("HOME");
    if (!home.empty()) base = home / ".config";
  }
#endif
  if (base.empty()) return false;
  *dir = base / kConfigFolderName;
  return true;
}

fs::path config_template_path() { return utf8::to_path(shared_file_path(text::kDefaultIniName)); }

bool provide_config_file(const fs::path& dir, const fs::path& template_file, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      *error = "cannot make the folder " + utf8::from_path(dir) + ": " + ec.message();
      return false;
    }
    fs::permissions(dir, fs::perms::owner_all, ec);  // the user's own configuration
  }
  const fs::path file = dir / text::kDefaultIniName;
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) return true;
  // copy_file without overwrite creates the file exclusively: a file or a link that
  // appeared meanwhile is left alone, not written through.
  fs::copy_file(template_file, file, fs::copy_options::none, ec);
  if (ec && ec != std::errc::file_exists) {
    *error = "cannot copy " + utf8::from_path(template_file) + " to " + utf8::from_path(file) + ": " +
             ec.message();
    return false;
  }
  return true;
}

}  // namespace krx::app
