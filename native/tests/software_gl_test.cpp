/*
 * Checks when the program draws without compositing, and how the switch that forces software
 * rendering is read.
 */
#include "shell/software_gl.h"

#include <gtest/gtest.h>

namespace {

using shell::GlFacts;

// The user's choice, the first field, outranks the rest; forced software comes next, and then the
// search for a render node. The name has to begin with the word, so "not-renderD128" does not
// count.
TEST(SoftwareGl, CompositingIsLeftOnlyWhereAGpuCanDraw) {
  struct Case {
    const char* what;
    GlFacts facts;
    bool without;
  };
  const Case cases[] = {
      {"no /dev/dri at all", {false, false, {}}, true},
      {"a display device without a render node", {false, false, {"card0", "by-path"}}, true},
      {"a render node", {false, false, {"by-path", "card0", "renderD128"}}, false},
      {"a render node, software rendering forced", {false, true, {"renderD128"}}, true},
      {"no GPU, but the user chose compositing", {true, false, {}}, false},
      {"forced software, but the user chose compositing", {true, true, {}}, false},
      {"a name that only contains the word", {false, false, {"not-renderD128"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::draw_without_compositing(c.facts), c.without) << c.what;
}

TEST(SoftwareGl, ReadsTheSoftwareSwitchAsMesaDoes) {
  for (const char* on : {"1", "true", "TRUE", "yes", "Y", "t"}) EXPECT_TRUE(shell::env_flag_on(on)) << on;
  for (const char* off : {"0", "false", "no", "n", "", "2", "on"}) EXPECT_FALSE(shell::env_flag_on(off)) << off;
  // getenv gives null for an unset variable, which counts as off.
  EXPECT_FALSE(shell::env_flag_on(nullptr));
}

}  // namespace
