/*
 * Drives the tray menu and the dashboard's menu bar through fakes and checks both their layout and
 * what choosing an item does. The fixture points the app's ports at a fake tray and fake window
 * menus, builds both from given settings, then wipes what start-up recorded. Tests send an item id
 * through the handlers, or click the tray, and read the effects from the recorded window
 * operations, exit codes, page messages and saved settings. Window close events are checked at the
 * end with the same fixture.
 */
#include "src/menus.h"

#include <gtest/gtest.h>

#include "tests/mate_fixture.h"
#include "src/settings_changes.h"
#include "src/window_events.h"

namespace {

using Kind = shell::MenuEntry::Kind;
using shell::json;

struct Menus : MateFixture {
  fakes::Tray tray;
  fakes::WindowMenus menus;

  void SetUp() override {
    MateFixture::SetUp();
    // The ports must point at the fakes before build_tray_and_menus runs, as that call fills the
    // tray icon and the menus that the tests read.
    app.ports.tray = &tray;
    app.ports.window_menus = &menus;
    // Open pages are listed apart from windows.labels, so a message can reach the settings page
    // even in a test that leaves the settings window out of the labels.
    pages.open = {"dashboard", "mate", "settings"};
  }
  // The tray and menus built over a state holding `s`.
  void build(const Settings& s) {
    start(s);
    // A failed ASSERT in a helper only leaves the helper; the calling test goes on after it.
    ASSERT_TRUE(build_tray_and_menus(app, "/icons"));
    // What start-up recorded is dropped, so tests can compare windows.ops exactly and expect a
    // single broadcast.
    clear();
  }
  // Counts the dashboard's copy alone, so one change sent to three open pages gives 1, not 3.
  size_t broadcasts() {
    size_t n = 0;
    for (const auto& [label, message] : pages.delivered)
      if (label == "dashboard" && message.find("\"settings-changed\"") != std::string::npos) ++n;
    return n;
  }
  std::vector<std::string> delivered_to(const std::string& label, const std::string& event) {
    std::vector<std::string> out;
    // The name is matched with its quotes, so a longer event name that merely contains it does not
    // count.
    for (const auto& [l, message] : pages.delivered)
      if (l == label && message.find("\"" + event + "\"") != std::string::npos) out.push_back(message);
    return out;
  }
};

// "text" for items, "[x] text" for check items, "-" for separators.
std::vector<std::string> shape(const std::vector<shell::MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string line = e.kind == Kind::separator ? "-" : e.kind == Kind::check ? (e.checked ? "[x] " : "[ ] ") : "";
    line += e.text;
    // Entries such as About and Minimize have no id and show no # part, so the expected lists also
    // pin which entries carry one.
    if (!e.id.empty()) line += " #" + e.id;
    // A Copy entry with page_keys set gives "Copy Ctrl+C (page)"; without an accelerator,
    // page_keys leaves no trace.
    if (!e.accelerator.empty()) line += " " + e.accelerator + (e.page_keys ? " (page)" : "");
    if (e.kind == Kind::submenu) line += " {" + std::to_string(e.children.size()) + "}";
    out.push_back(line);
  }
  return out;
}

TEST_F(Menus, TheTrayHasItsIconTooltipAndItemsWithTheMarkAsTheSettingsSay) {
  // Building for both values catches a mark that is fixed instead of taken from mate_enabled.
  for (bool on : {true, false}) {
    Settings s;
    s.mate_enabled = on;
    build(s);
    ASSERT_TRUE(tray.icon);
    EXPECT_EQ(tray.icon->id, "vonu");
    EXPECT_EQ(tray.icon->tooltip, "Tembrolin");
    EXPECT_EQ(tray.icon->icon_name, "app.tembrolin.desktop");
    EXPECT_EQ(tray.icon->icon_theme_folder, "/icons");
    EXPECT_EQ(shape(tray.menu),
              (std::vector<std::string>{
                  "Open Dashboard #open", "Settings… #tray_settings", "Check for Updates… #tray_updates", "-",
                  std::string(on ? "[x] " : "[ ] ") + "Zib on Desktop #mate", "Send Zib to Her Corner #corner", "-",
                  "Quit Tembrolin #quit"}));
  }
}

TEST_F(Menus, TheDashboardMenusCarryTheMenuBarsItemsWithCtrlForCmd) {
  build(Settings{});
  EXPECT_EQ(menus.label, "dashboard");
  EXPECT_EQ(shape(menus.menus), (std::vector<std::string>{"Tembrolin {6}", "Edit {7}", "Window {4}"}));
  EXPECT_EQ(shape(menus.menus[0].children),
            (std::vector<std::string>{"About Tembrolin", "Check for Updates… #menu_updates", "-",
                                      "Settings… #menu_settings Ctrl+,", "-", "Quit Tembrolin #menu_quit Ctrl+Q"}));
  EXPECT_EQ(shape(menus.menus[1].children),
            (std::vector<std::string>{"Undo Ctrl+Z (page)", "Redo Shift+Ctrl+Z (page)", "-", "Cut Ctrl+X (page)",
                                      "Copy Ctrl+C (page)", "Paste Ctrl+V (page)", "Select All Ctrl+A (page)"}));
  EXPECT_EQ(shape(menus.menus[2].children),
            (std::vector<std::string>{"Minimize", "Dashboard #menu_dashboard Ctrl+0", "-", "Close Window Ctrl+W"}));
}

TEST_F(Menus, EachItemDoesItsOwnThingAndEveryOtherIdNothing) {
  // With all three windows present, showing one needs no opening first, so "open settings" must
  // not appear in the operations.
  windows.labels = {"dashboard", "mate", "settings"};
  struct {
    const char* id;
    Ops ops;
    std::vector<int> exits;
  } cases[] = {
      {"open", {"unminimize dashboard", "show dashboard", "focus dashboard"}, {}},
      {"menu_dashboard", {"unminimize dashboard", "show dashboard", "focus dashboard"}, {}},
      {"tray_settings", {"unminimize settings", "show settings", "focus settings"}, {}},
      {"menu_settings", {"unminimize settings", "show settings", "focus settings"}, {}},
      {"quit", {}, {0}},
      {"menu_quit", {}, {0}},
      {"unknown", {}, {}},
      {"", {}, {}},
  };
  build(Settings{});
  for (const auto& c : cases) {
    clear();
    // Exit codes are emptied for each case, or the 0 left by "quit" would also be counted for
    // "menu_quit".
    main.exits.clear();
    handle_menu_event(app, c.id);
    EXPECT_EQ(windows.ops, c.ops) << c.id;
    EXPECT_EQ(main.exits, c.exits) << c.id;
    EXPECT_EQ(broadcasts(), 0u) << c.id;
  }
  // Each handler keeps to its own menu's ids.
  clear();
  handle_tray_menu(app, "menu_quit");
  handle_tray_menu(app, "menu_dashboard");
  handle_app_menu(app, "quit");
  handle_app_menu(app, "open");
  EXPECT_EQ(windows.ops, Ops{});
  EXPECT_EQ(main.exits, std::vector<int>{});
}

TEST_F(Menus, CheckForUpdatesFlagsTheRequestOnlyWhileSettingsIsClosedTellsItsPageAndOpensIt) {
  for (const char* id : {"tray_updates", "menu_updates"}) {
    for (bool open : {false, true}) {
      windows.labels = open ? std::vector<std::string>{"dashboard", "mate", "settings"}
                            : std::vector<std::string>{"dashboard", "mate"};
      build(Settings{});
      app.update_state.ui_requested = !open;  // the opposite of what must come
      handle_menu_event(app, id);
      EXPECT_EQ(app.update_state.ui_requested.load(), !open) << id << open;
      // One message goes to the settings page in both rounds, whether or not its window was there
      // beforehand.
      EXPECT_EQ(delivered_to("settings", "check-updates").size(), 1u) << id << open;
      Ops shown{"unminimize settings", "show settings", "focus settings"};
      // A closed settings window has to be opened before it can be shown, so that operation comes
      // first in the list.
      if (!open) shown.insert(shown.begin(), "open settings");
      EXPECT_EQ(windows.ops, shown) << id << open;
    }
  }
}

TEST_F(Menus, ZibOnDesktopTogglesTheMascotSavesAndTellsEveryWindowAndTheMarkFollowsWithoutLooping) {
  build(Settings{});
  ASSERT_TRUE(tray.checked["mate"]);
  tray.click("mate");
  EXPECT_FALSE(state().settings.get().mate_enabled);
  // The state in memory and the saved copy are checked apart, since a toggle that is not saved
  // would be lost at the next start.
  EXPECT_FALSE(saved().mate_enabled);
  EXPECT_FALSE(tray.checked["mate"]);
  EXPECT_EQ(windows.ops, Ops{"hide mate"});
  EXPECT_EQ(broadcasts(), 1u);

  clear();
  tray.click("mate");
  EXPECT_TRUE(state().settings.get().mate_enabled);
  EXPECT_TRUE(saved().mate_enabled);
  EXPECT_TRUE(tray.checked["mate"]);
  EXPECT_EQ(windows.ops.back(), "show mate");
  EXPECT_EQ(broadcasts(), 1u);

  // A page switching the mascot off moves the mark, which the tray reports
  // as a choice: that report must not switch it back on.
  clear();
  ASSERT_TRUE(update_settings(app, mate, json{{"mate_enabled", false}}));
  EXPECT_FALSE(state().settings.get().mate_enabled);
  EXPECT_FALSE(tray.checked["mate"]);
  // A mark that looped back into a toggle would switch the mascot on again and send a second
  // broadcast; exactly one rules that out.
  EXPECT_EQ(broadcasts(), 1u);
}

TEST_F(Menus, SendZibToHerCornerForgetsTheDraggedPlaceAndMovesHerAtOnce) {
  Settings s;
  s.movable = true;
  // A dragged place and movable are both set, so the test shows that the corner item resets the
  // two together.
  s.custom_pos = std::pair{700, 300};
  build(s);
  handle_menu_event(app, "corner");
  EXPECT_FALSE(state().settings.get().movable);
  EXPECT_EQ(state().settings.get().custom_pos, std::nullopt);
  EXPECT_FALSE(saved().movable);
  EXPECT_EQ(broadcasts(), 1u);
  // The last window operation already moves her away from 700,300, without waiting for a restart.
  EXPECT_EQ(windows.ops.back(), "set_position mate 2448,1090");
}

TEST_F(Menus, ATrayThatCannotBeShownFailsTheBuild) {
  tray.fails = "no status notifier host";
  // Calls start directly because build asserts success, and here the tray's error text must come
  // back unchanged.
  start(Settings{});
  auto built = build_tray_and_menus(app, "/icons");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no status notifier host");
}

TEST_F(Menus, ClosingTheDashboardOnlyHidesItAndOtherWindowsCloseAsAsked) {
  build(Settings{});
  struct {
    const char* label;
    WindowEvent::Kind kind;
    bool kept;
    Ops ops;
  } cases[] = {
      {"dashboard", WindowEvent::Kind::close_requested, true, {"hide dashboard"}},
      {"mate", WindowEvent::Kind::close_requested, false, {}},
      {"settings", WindowEvent::Kind::close_requested, false, {}},
      {"dashboard", WindowEvent::Kind::destroyed, false, {}},
      {"dashboard", WindowEvent::Kind::other, false, {}},
  };
  // The handler answers true when the window is to be kept. Only a close request for the dashboard
  // does so; its destroyed event neither keeps nor hides it.
  for (const auto& c : cases) {
    clear();
    EXPECT_EQ(handle_window_event(app, clock, c.label, {c.kind}), c.kept) << c.label;
    EXPECT_EQ(windows.ops, c.ops) << c.label;
  }
}

}  // namespace
