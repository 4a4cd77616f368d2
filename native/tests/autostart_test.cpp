/*
 * Tests the login item at three levels: the text of the desktop entry, the entry as a file on
 * disk, and the commands that switch it. Exec values are read back by read_exec, so a mistake in
 * the writer shows as a changed path. The file tests work in temporary folders, and the command
 * tests point XDG_CONFIG_HOME into theirs so that the entry lands there. The environment belongs
 * to the whole process, so tests that change it restore it at the end.
 */
#include "src/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/fakes.h"
#include "src/commands.h"
#include "src/wiring.h"
#include "src/app_config.h"

namespace {

namespace fs = std::filesystem;
using shell::json;

// How a desktop reads an Exec value back: string escapes first, then the
// quoting of arguments, then "%%". Written from the desktop entry rules, not
// from the writer, so the two can disagree.
std::vector<std::string> read_exec(const std::string& value) {
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept. An escape not listed below
    // yields its own character, so two backslashes become one.
    if (value[i] != '\\' || i + 1 == value.size()) {
      s += value[i];
      continue;
    }
    const char e = value[++i];
    s += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
  }
  std::vector<std::string> args;
  std::string arg;
  // in_arg is separate from arg because a quoted empty argument is still an argument, although arg
  // stays empty.
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
      arg += '%';
      ++i;
      in_arg = true;
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < s.size() && std::string_view("\"`$\\").find(s[i + 1]) != std::string_view::npos) {
        // For /opt/$HOME/t the entry holds two backslashes before the dollar sign. The first pass
        // leaves one, and this step drops it and takes the dollar sign as plain text.
        arg += s[++i];
      } else {
        arg += c;
      }
    } else if (c == ' ') {
      if (in_arg) args.push_back(arg);
      arg.clear();
      in_arg = false;
    } else if (c == '"') {
      quoted = in_arg = true;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(arg);
  return args;
}

// The value of the entry's Exec line.
std::string exec_of(const std::string& entry) {
  // The leading newline keeps a key that merely ends in Exec from matching; 6 is the length of the
  // searched text. The entry must hold an Exec line after its first line, since a failed search is
  // not told apart here.
  const size_t at = entry.find("\nExec=") + 6;
  return entry.substr(at, entry.find('\n', at) - at);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AutostartEntry, ExecRunsTheProgramWithTheOneArgument) {
  struct {
    // Special characters pass two layers, quoting and then string escapes. A backslash becomes two
    // by quoting and four by escaping; a quote ends up behind two backslashes. The percent sign is
    // doubled but needs no quotes.
    std::string program, exec;
  } cases[] = {
      {"/usr/bin/tembrolin", "/usr/bin/tembrolin --autostart"},
      {"/opt/My App/tembrolin", "\"/opt/My App/tembrolin\" --autostart"},
      {"/opt/a\"b/t", "\"/opt/a\\\\\"b/t\" --autostart"},
      {"/opt/a\\b/t", "\"/opt/a\\\\\\\\b/t\" --autostart"},
      {"/opt/$HOME/t", "\"/opt/\\\\$HOME/t\" --autostart"},
      {"/opt/100%/t", "/opt/100%%/t --autostart"},
      {"/opt/it's/t", "\"/opt/it's/t\" --autostart"},
      {"/opt/a\nb/t", "\"/opt/a\\nb/t\" --autostart"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autostart::exec_value(c.program), c.exec) << c.program;
    EXPECT_EQ(read_exec(autostart::exec_value(c.program)), (std::vector<std::string>{c.program, "--autostart"}))
        << c.program;
  }
  // Every reserved character, and the escapes of values, in one path.
  const std::string nasty = "/x/ \t\n\r\"'\\><~|&;$*?#()`%=[]{}!^/tembrolin";
  EXPECT_EQ(read_exec(autostart::exec_value(nasty)), (std::vector<std::string>{nasty, "--autostart"}));
}

TEST(AutostartEntry, TheEntryIsAnApplicationThatStartsUs) {
  const std::string text = autostart::entry_text("Tembrolin", "/usr/bin/tembrolin");
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  for (const char* line : {"\nType=Application\n", "\nName=Tembrolin\n", "\nExec=/usr/bin/tembrolin --autostart\n",
                           "\nX-GNOME-Autostart-enabled=true\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

struct AutostartFiles : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // Process id and test name together keep test processes that run at once out of each other's
    // folders.
    dir = fs::temp_directory_path() / ("tembrolin-autostart-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(AutostartFiles, EnableWritesDisableRemovesTheEntryIsTheState) {
  // Neither config nor autostart exists yet: the first two checks cover a missing folder, and
  // enable has to create both.
  const fs::path file = dir / "config" / "autostart" / "app.desktop";
  EXPECT_EQ(autostart::is_enabled(file).value(), false);
  EXPECT_TRUE(autostart::disable(file));  // nothing to remove is fine
  ASSERT_TRUE(autostart::enable(file, "Tembrolin", "/usr/bin/tembrolin"));
  EXPECT_EQ(read_text(file), autostart::entry_text("Tembrolin", "/usr/bin/tembrolin"));
  EXPECT_EQ(autostart::is_enabled(file).value(), true);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);  // no leftovers
  ASSERT_TRUE(autostart::disable(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(autostart::is_enabled(file).value(), false);
}

TEST_F(AutostartFiles, AnEntrySwitchedOffInItselfIsOff) {
  struct {
    const char* text;
    // An existing file can still mean off. Spaces around key and value and a carriage return don't
    // hide the setting, while a comment line or a key under another group, such as the Desktop
    // Action one, doesn't count.
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x --autostart\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\n  Hidden = true \n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\r\nX-GNOME-Autostart-enabled=false\r\n", false},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
  };
  const fs::path file = dir / "entry.desktop";
  for (const auto& c : cases) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before is_enabled reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(autostart::is_enabled(file).value(), c.enabled) << c.text;
  }
}

TEST_F(AutostartFiles, FailuresAreDescribed) {
  std::ofstream(dir / "plain") << "a file where a folder should be";
  const fs::path file = dir / "plain" / "autostart" / "app.desktop";
  const auto written = autostart::enable(file, "T", "/t").error();
  EXPECT_EQ(written.rfind("Couldn't write the login item " + file.string() + ": ", 0), 0u) << written;
  // The inner folder matters: std::filesystem::remove can delete an empty folder just like a file,
  // and then nothing would fail.
  fs::create_directories(dir / "full" / "app.desktop" / "inside");  // a folder in the entry's place
  const auto removed = autostart::disable(dir / "full" / "app.desktop").error();
  EXPECT_EQ(removed.rfind("Couldn't remove the login item ", 0), 0u) << removed;
}

TEST(AutostartEntry, LivesInTheUsersAutostartFolder) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied at once, because setenv may invalidate what getenv returned. Later the two pointers are
  // only compared with null, to tell an unset variable from an empty one.
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  struct {
    // A relative path counts like an unset one, so `relative` falls back to HOME, and with `rel`
    // as HOME there is no path at all. The suffix is appended even though the id already ends in
    // .desktop.
    const char* xdg;
    const char* home;
    std::optional<std::string> path;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/autostart/app.tembrolin.desktop.desktop"},
      {"relative", "/home/u", "/home/u/.config/autostart/app.tembrolin.desktop.desktop"},
      {nullptr, "/home/u", "/home/u/.config/autostart/app.tembrolin.desktop.desktop"},
      {nullptr, nullptr, std::nullopt},
      {"", "rel", std::nullopt},
  };
  for (const auto& c : cases) {
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto got = autostart::entry_path("app.tembrolin.desktop");
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.path);
  }
  old_xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

struct AutostartCommands : AutostartFiles {
  // Members are built in the order written: bridge needs main, pages and ctx, and app needs ctx,
  // exec and bridge. Moving one up would hand out something not yet built.
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  std::string saved_xdg;
  bool had_xdg = false;

  void SetUp() override {
    AutostartFiles::SetUp();
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) had_xdg = true, saved_xdg = x;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    pages.open = {"dashboard", "mate", "settings"};
  }
  void TearDown() override {
    had_xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    AutostartFiles::TearDown();
  }
  fs::path entry() const { return dir / "config" / "autostart" / (ctx.identity.bundle_id + ".desktop"); }
  // Runs a command as the settings page and returns its answer as JSON. reply is a local that the
  // callback fills, so this suits commands that answer before dispatch_command returns.
  json call(const std::string& name, json args) {
    json reply;
    shell::CommandRequest r{name, std::move(args), "settings", [&](const shell::Reply& rep) { reply = rep.to_json(); }};
    EXPECT_TRUE(dispatch_command(app, r));
    return reply;
  }
  std::vector<std::string> changed() {
    std::vector<std::string> out;
    for (const auto& [label, message] : pages.delivered) {
      json m = json::parse(message);
      if (m["event"] == "autostart-changed") out.push_back(label + " " + m["payload"].dump());
    }
    return out;
  }
};

TEST_F(AutostartCommands, SwitchingTellsEveryWindowTheNewState) {
  EXPECT_EQ(call("get_autostart", json::object())["value"], false);
  EXPECT_EQ(call("set_autostart", {{"on", true}})["value"], true);
  EXPECT_EQ(changed(), (std::vector<std::string>{"dashboard true", "mate true", "settings true"}));
  ASSERT_TRUE(fs::exists(entry()));
  // The entry must start the running program itself, here the test binary. read_exec undoes the
  // quoting, so the check holds wherever the binary was built.
  EXPECT_EQ(read_exec(exec_of(read_text(entry()))),
            (std::vector<std::string>{autostart::this_program().value(), "--autostart"}));
  EXPECT_EQ(call("get_autostart", json::object())["value"], true);

  pages.delivered.clear();
  EXPECT_EQ(call("set_autostart", {{"on", false}})["value"], false);
  EXPECT_EQ(changed(), (std::vector<std::string>{"dashboard false", "mate false", "settings false"}));
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartCommands, ARefusedSwitchAnswersWhyAndSendsNothing) {
  std::ofstream(dir / "config") << "not a folder";
  json reply = call("set_autostart", {{"on", true}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"].get<std::string>().rfind("Couldn't write the login item ", 0), 0u) << reply;
  EXPECT_TRUE(changed().empty());
  EXPECT_EQ(call("get_autostart", json::object())["value"], false);  // unreadable counts as off

  EXPECT_EQ(call("set_autostart", {{"on", "yes"}})["error"],
            "invalid args `on` for command `set_autostart`: invalid type: a string, expected a boolean");
  EXPECT_EQ(call("set_autostart", json::object())["error"],
            "invalid args `on` for command `set_autostart`: command set_autostart missing required key on");
}

TEST_F(AutostartCommands, TheShellsOwnCommandsShareTheEntry) {
  connect_bridge(app);
  const std::string script = bridge.page_script("settings");
  // The script ends in a call with one JSON object. The cut starts after the opening parenthesis
  // and drops the last two characters of the script, which leaves the object alone.
  const auto at = script.rfind("({\"label\"");
  const std::string secret = json::parse(script.substr(at + 1, script.size() - at - 3))["nonce"];
  auto shell_call = [&](const char* cmd) {
    json reply;
    // n carries the nonce from the page script, and the message goes in through bridge.receive
    // with the page's own address instead of through dispatch_command.
    json msg = {{"op", "invoke"}, {"id", 1}, {"cmd", cmd}, {"args", json::object()}, {"n", secret}};
    bridge.receive("settings", ctx.own_origin + "/settings.html", msg.dump(),
                   [&](const shell::Reply& r) { reply = r.to_json(); });
    return reply;
  };
  EXPECT_EQ(shell_call("autostart:is_enabled")["value"], false);
  EXPECT_EQ(shell_call("autostart:enable")["ok"], true);
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_EQ(call("get_autostart", json::object())["value"], true);
  EXPECT_EQ(shell_call("autostart:is_enabled")["value"], true);
  EXPECT_EQ(shell_call("autostart:disable")["ok"], true);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(changed().empty());  // only the program's own command announces a change
}

}  // namespace
