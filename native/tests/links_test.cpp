/*
 * Checks which links open_external passes to the launcher and which error text comes back
 * otherwise. The fixture wires an App to recording fakes, so a link that gets through shows up in
 * launcher.opened and no real opener starts. One test runs a table of links, the other swaps in a
 * launcher that fails.
 */
#include "src/links.h"

#include <gtest/gtest.h>

#include "tests/fakes.h"
#include "tests/result_text.h"
#include "src/app_config.h"

namespace {

struct RefusingLauncher : shell::Launcher {
  bool open_url(const std::string&) override { return false; }
};

// Declaration order matters: bridge and app are built from the members above them and are
// destroyed before them.
struct Links : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
};

TEST_F(Links, OnlyHttpsAndMailtoLinksReachTheOpener) {
  struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://tembrolin.app/help", true},
      {"https://", true},
      {"mailto:", true},
      {"mailto:zib@example.com?subject=Hi", true},
      {"HTTPS://tembrolin.app", true},
      {"Mailto:zib@example.com", true},
      {"MAILTO:zib@example.com", true},
      {"hTtPs:/tembrolin.app", false},
      {"mailt:zib@example.com", false},
      {"http://tembrolin.app", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"help.html", false},
      {" https://tembrolin.app", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of(open_external(app, c.url)), c.opens ? "" : "Only https and mailto links can be opened.")
        << c.url;
    if (c.opens) expected.push_back(c.url);
  }
  // Comparing the whole list also catches a refused link that still reached the launcher.
  EXPECT_EQ(launcher.opened, expected);
}

TEST_F(Links, AnOpenerThatFailsIsReported) {
  RefusingLauncher refusing;
  App refused{ctx, Ports{main, windows, pages, refusing}, exec, bridge};
  // The link is an allowed one, so the error can only come from open_url returning false.
  EXPECT_EQ(failure_of(open_external(refused, "https://tembrolin.app")), "The desktop couldn't open the link.");
}

}  // namespace
