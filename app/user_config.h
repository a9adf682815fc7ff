// The user's own configuration folder, for a program started from the desktop's
// menu: the folder is made and given the package's template default.ini on the
// first start, so that the start-up finds a file with no port chosen yet and runs
// the first call's port dialog.
#pragma once

#include <filesystem>
#include <string>

namespace krx::app {

// $XDG_CONFIG_HOME/krx, else $HOME/.config/krx (an XDG_CONFIG_HOME that is not an
// absolute path counts as unset); on Windows %APPDATA%\krx. False when none of
// these can be named.
bool user_config_dir(std::filesystem::path* dir);

// The template default.ini the package ships beside its panel file.
std::filesystem::path config_template_path();

// Gives `dir` its default.ini: makes the folder (and its parents, for the user
// alone) if need be and copies `template_file` there unless a file, or a link of
// any kind, already has the name. An existing file is never touched. False with
// *error set when the folder or the copy cannot be made.
bool provide_config_file(const std::filesystem::path& dir, const std::filesystem::path& template_file,
                         std::string* error);

}  // namespace krx::app
