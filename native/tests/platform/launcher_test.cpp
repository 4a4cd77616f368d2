#include "platform/linux/launcher.h"

#include <gtest/gtest.h>

#include "tests/result_text.h"

namespace {

TEST(GioLauncher, StartsProgramsByAbsolutePathAndSaysWhyNot) {
  linux_platform::GioLauncher launcher;
  EXPECT_EQ(failure_of(launcher.start_program("/bin/true", {"ignored"})), "");
  EXPECT_EQ(failure_of(launcher.start_program("/nonexistent/tembrolin-settings", {})),
            "No such file or directory (os error 2)");
  EXPECT_EQ(failure_of(launcher.start_program("true", {})), "a program is started by its absolute path only");
}

}  // namespace
