// The version: krx.h's macros, and the library's own, agree.
#include <gtest/gtest.h>

#include <string>

#include "krx/krx.h"

namespace krx::test {
namespace {

TEST(Version, TheLibraryIsTheHeadersVersion) {
  const std::string parts = std::to_string(KRX_VERSION_MAJOR) + "." + std::to_string(KRX_VERSION_MINOR) +
                            "." + std::to_string(KRX_VERSION_PATCH);
  EXPECT_EQ(parts, KRX_VERSION_STRING);
  EXPECT_STREQ(WGetLibraryVersion(), KRX_VERSION_STRING);
  EXPECT_EQ(WGetLibraryVersion(), WGetLibraryVersion()) << "one text for as long as it is loaded";
}

}  // namespace
}  // namespace krx::test
