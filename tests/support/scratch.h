// A scratch path of the running test: unique to the process and the test, so suites
// run in parallel (and several build trees at once) never share a file; and the text
// of a file a test's program left there.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace krx::test {

inline std::filesystem::path scratch_path(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "krx-" + tag + "-" + std::to_string(::getpid());
  if (info != nullptr) name += std::string("-") + info->test_suite_name() + "." + info->name();
  return std::filesystem::temp_directory_path() / name;
}

// The whole content of a file, read without the code under test (std::ios::binary
// for it byte for byte); empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& p,
                             std::ios::openmode mode = std::ios::in) {
  std::ifstream in(p, mode);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace krx::test
