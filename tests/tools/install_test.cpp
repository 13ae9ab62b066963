// `cmake --install` puts the three programs, their manual pages and the
// show's desktop entry and icon under the prefix, and the installed programs
// run from there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_machine.h"

namespace {

TEST(Install, ProgramsPagesDesktopEntryAndIcon) {
  const testing_support::TempFolder prefix;
  const std::string command = "cmake --install " + std::string(ZUNDA_BINARY_DIR) + " --prefix " + prefix.path() +
                              " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* file : {"bin/zunda", "bin/capture", "bin/modplay", "share/man/man1/zunda.1",
                           "share/man/man1/capture.1", "share/man/man1/modplay.1",
                           "share/applications/zunda.desktop", "share/icons/hicolor/256x256/apps/zunda.png"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file)) << file;
  }
  for (const char* program : {"zunda", "capture", "modplay"}) {
    const std::string run = prefix / "bin/" + program + " --help >/dev/null";
    EXPECT_EQ(std::system(run.c_str()), 0) << program;
  }
}

}  // namespace
