/*
 * Tests the dashboard and settings windows and the saving of downloads. Each fixture test gets a
 * temporary home folder through the environment, so saves work on real files there while windows,
 * pages and the launcher are fakes. Commands are looked up and their bodies run directly, without
 * the dispatcher. The download tests follow a save through its steps: the name is filtered, the
 * size checked, the folder found, a free name chosen, and the file then shown to the user.
 */
#include "src/dashboard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/unique_fd.h"
#include "tests/fakes.h"
#include "src/commands.h"
#include "src/downloads.h"
#include "src/app_config.h"
#include "src/settings_window.h"

namespace {

namespace fs = std::filesystem;
using shell::json;

// A launcher whose file manager answers as the test says.
struct RevealLauncher : fakes::Launcher {
  // Answers the callback at once, so the result of a save can be checked as soon as the call
  // returns.
  bool file_manager = false;
  std::vector<std::string> shown;
  void show_file(const std::string& path, std::function<void(bool)> done) override {
    shown.push_back(path);
    done(file_manager);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Dashboard : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  RevealLauncher launcher;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  fs::path home;
  fs::path downloads;
  // An empty optional means the variable was not set, which differs from set but empty. The
  // environment belongs to the whole process, so it must be put back for the tests that follow.
  std::optional<std::string> old_home, old_xdg;

  void SetUp() override {
    if (const char* h = std::getenv("HOME")) old_home = h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) old_xdg = x;
    char tmpl[] = "/tmp/tembrolin-home-XXXXXX";
    home = ::mkdtemp(tmpl);
    // Only the path is set; the folder is not created, so tests can check that a save makes it and
    // that a refused one does not.
    downloads = home / "Downloads";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    // The error code versions do not throw, which matters because many tests never create the
    // downloads folder.
    std::error_code ec;
    // Gives back write permission first, since without it an ordinary user could not delete what a
    // read-only folder holds.
    fs::permissions(downloads, fs::perms::owner_all, ec);
    fs::remove_all(home, ec);
    if (old_home) ::setenv("HOME", old_home->c_str(), 1);
    else ::unsetenv("HOME");
    // No else is needed, because SetUp has already removed the variable.
    if (old_xdg) ::setenv("XDG_CONFIG_HOME", old_xdg->c_str(), 1);
  }

  // Runs the body on the calling thread and returns its reply directly. Arguments that cannot be
  // read come back as a failed reply.
  shell::Reply call(const char* name, const json& args = json::object()) {
    const auto* spec = commands::find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    auto read = commands::read_args(*spec, args, "dashboard");
    if (!read) return shell::Reply::fail(read.error());
    return spec->body(app, *read);
  }
  shell::Reply save(const std::string& name, const std::string& contents = "{}") {
    return call("save_download", {{"name", name}, {"contents", contents}});
  }
  // For saves that should work: returns the path of the saved file, or an empty string after
  // recording the failure.
  std::string saved_as(const std::string& name, const std::string& contents = "{}") {
    auto reply = save(name, contents);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
    return reply.ok ? reply.value.get<std::string>() : "";
  }
};

TEST_F(Dashboard, ShowDashboardRestoresShowsAndFocusesInOrder) {
  auto reply = call("show_dashboard");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"unminimize dashboard", "show dashboard", "focus dashboard"}));
}

// Nothing may touch the windows from another thread. The steps wait in the main queue and keep
// their order when it is drained.
TEST_F(Dashboard, FromATaskThreadTheStepsRunOnTheMainThread) {
  std::thread([&] { show_dashboard_window(app); }).join();
  EXPECT_TRUE(windows.ops.empty());
  main.drain();
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"unminimize dashboard", "show dashboard", "focus dashboard"}));
}

TEST_F(Dashboard, SettingsIsBuiltOnceThenBroughtForward) {
  auto reply = call("open_settings");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  ASSERT_EQ(windows.built.size(), 1u);
  const shell::WindowDef& def = windows.built[0];
  EXPECT_EQ(def.label, "settings");
  EXPECT_EQ(def.page, "settings.html");
  EXPECT_EQ(def.title, "Settings");
  EXPECT_EQ(std::pair(def.width, def.height), std::pair(640, 700));
  EXPECT_FALSE(def.resizable);
  EXPECT_FALSE(def.minimizable);
  EXPECT_TRUE(def.centered);
  EXPECT_TRUE(def.transparent_background);
  const std::vector<std::string> forward{"unminimize settings", "show settings", "focus settings"};
  // The first call has one more step, the opening, in front of the same three that later calls
  // use.
  std::vector<std::string> first{"open settings"};
  first.insert(first.end(), forward.begin(), forward.end());
  EXPECT_EQ(windows.ops, first);

  windows.ops.clear();
  EXPECT_EQ(call("open_settings").value, nullptr);
  EXPECT_EQ(windows.ops, forward) << "the existing window is only brought forward";
  EXPECT_EQ(windows.built.size(), 1u);
}

TEST_F(Dashboard, ASettingsWindowThatCannotBeBuiltSimplyDoesNotAppear) {
  // A window that cannot be opened must not be brought forward either, so "open settings" is the
  // only step. The reply is still a success and the page learns nothing of it.
  windows.refuse_open = true;
  auto reply = call("open_settings");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"open settings"}));

  windows.ops.clear();
  std::thread([&] { open_settings_window(app); }).join();
  EXPECT_TRUE(windows.ops.empty()) << "off the main thread nothing is touched before the loop runs it";
  windows.refuse_open = false;
  main.drain();
  EXPECT_EQ(windows.ops,
            (std::vector<std::string>{"open settings", "unminimize settings", "show settings", "focus settings"}));
}

TEST_F(Dashboard, AttentionIsAskedOnlyOfAnExistingDashboard) {
  EXPECT_EQ(call("request_attention").value, nullptr);
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"request_attention dashboard"}));

  windows.ops.clear();
  // Leaves the fake without a dashboard. Both commands still succeed but do nothing, and neither
  // builds the window.
  windows.labels = {"mate"};
  for (const char* name : {"show_dashboard", "request_attention"}) {
    auto reply = call(name);
    EXPECT_TRUE(reply.ok) << name;
    EXPECT_EQ(reply.value, nullptr) << name;
  }
  EXPECT_TRUE(windows.ops.empty());
}

TEST_F(Dashboard, TheNameFilterAndItsRules) {
  // 75 letters and ".json" make exactly 80 characters, the longest name accepted; the case with
  // "b" in front makes 81 and is refused.
  const std::string eighty = std::string(75, 'a') + ".json";
  std::string noisy;  // 200 characters of which the 80 of `eighty` survive
  // Puts a character that is filtered out after each of the 80, giving 160, and the 40 slashes
  // below bring it to 200. The length limit must therefore apply after filtering.
  for (size_t i = 0; i < eighty.size(); ++i) noisy += eighty[i] + std::string(i % 2 ? " " : "é");
  noisy += std::string(40, '/');
  struct {
    std::string name;
    const char* saved;  // null: refused with "Bad file name."
  } cases[] = {
      {"my-memory.json", "my-memory.json"},
      {"My Memory.json", "MyMemory.json"},
      {"a.json", "a.json"},
      {"dé/jà: vu.json", "djvu.json"},
      {eighty, eighty.c_str()},
      {noisy, eighty.c_str()},
      {"b" + eighty, nullptr},
      {"../secret.json", nullptr},
      {"a..b.json", nullptr},
      {".json", nullptr},
      {"x.JSON", nullptr},
      {"notes.txt", nullptr},
      {"日本語", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto reply = save(c.name);
    if (!c.saved) {
      EXPECT_FALSE(reply.ok) << c.name;
      EXPECT_EQ(reply.error, "Bad file name.") << c.name;
      continue;
    }
    ASSERT_TRUE(reply.ok) << c.name << ": " << reply.error;
    EXPECT_EQ(reply.value, (downloads / c.saved).string()) << c.name;
    // Two cases end in the same 80 character name. If the first file stayed, the second would be
    // saved with a number.
    fs::remove(downloads / c.saved);
  }
  // Every trailing ".json" is removed, not just the last. Numbered names are built on this stem.
  EXPECT_EQ(downloads::stem_of("notes.json.json"), "notes");
}

TEST_F(Dashboard, ARefusedCallTouchesNothing) {
  // One byte over the limit. The limit itself is allowed, as the save of exactly MAX_BYTES further
  // down shows.
  const std::string too_big(downloads::MAX_BYTES + 1, 'x');
  auto reply = save("../x.json", too_big);
  EXPECT_EQ(reply.error, "Bad file name.");  // the name comes first
  reply = save("big.json", too_big);
  EXPECT_EQ(reply.error, "File is too big.");
  // Both checks come before any work on disk, so not even the folder has been created.
  EXPECT_FALSE(fs::exists(downloads));
  EXPECT_TRUE(launcher.shown.empty());
  EXPECT_TRUE(launcher.opened.empty());

  const std::string limit(downloads::MAX_BYTES, 'y');
  const std::string path = saved_as("big.json", limit);
  EXPECT_EQ(fs::file_size(path), downloads::MAX_BYTES);
}

// Numbering starts at 2, as the plain name counts as the first. The earlier files must keep their
// contents.
TEST_F(Dashboard, TakenNamesGetTheNextNumber) {
  EXPECT_EQ(saved_as("my-memory.json", "one"), (downloads / "my-memory.json").string());
  EXPECT_EQ(saved_as("my-memory.json", "two"), (downloads / "my-memory (2).json").string());
  EXPECT_EQ(saved_as("my-memory.json", "three"), (downloads / "my-memory (3).json").string());
  EXPECT_EQ(read_file(downloads / "my-memory.json"), "one");
  EXPECT_EQ(read_file(downloads / "my-memory (3).json"), "three");

  // The number goes after the stem, so "x.json.json" becomes "x (2).json" and not "x.json
  // (2).json".
  std::ofstream(downloads / "x.json.json") << "old";
  EXPECT_EQ(saved_as("x.json.json"), (downloads / "x (2).json").string());
  EXPECT_EQ(read_file(downloads / "x.json.json"), "old");

  // Anything with that name makes it taken, a folder as well as a file.
  fs::create_directory(downloads / "folder.json");
  EXPECT_EQ(saved_as("folder.json"), (downloads / "folder (2).json").string());
}

TEST_F(Dashboard, AnExistingLinkIsNeverFollowed) {
  fs::create_directories(downloads);
  const fs::path outside = home / "outside.json";
  // fs::exists follows links and would call this name free, and writing to it would create the
  // file outside the folder. The link itself has to count as taken.
  fs::create_symlink(outside, downloads / "notes.json");                 // dangling
  fs::create_symlink(home / "kept.json", downloads / "notes (2).json");  // resolves
  std::ofstream(home / "kept.json") << "kept";

  EXPECT_EQ(saved_as("notes.json", "new"), (downloads / "notes (3).json").string());
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(read_file(home / "kept.json"), "kept");
  EXPECT_EQ(read_file(downloads / "notes (3).json"), "new");
}

TEST_F(Dashboard, TheNumberingEnds) {
  fs::create_directories(downloads);
  std::ofstream(downloads / "full.json") << "";
  // Takes every number up to and including LAST_NUMBER, so the save has nowhere left to go and
  // must fail instead of searching on.
  for (int n = 2; n <= downloads::LAST_NUMBER; ++n)
    std::ofstream(downloads / downloads::numbered("full.json", n)) << "";
  EXPECT_EQ(save("full.json").error, "No free file name in Downloads.");
}

// As root the folder's mode is no obstacle: the save runs as nobody.
TEST_F(Dashboard, AReadOnlyDownloadsFolderAnswersTheSystemsError) {
  fs::create_directories(downloads);
  fs::permissions(downloads, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // mkdtemp makes the home folder open to its owner only. Without the right to pass through it,
  // the child running as nobody would fail there and never reach the downloads folder.
  fs::permissions(home, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  shell::Pipe out;
  ASSERT_TRUE(shell::make_pipe(out));
  // A child process does the save because giving up root cannot be undone, and the later tests
  // need the parent's rights. The answer comes back through the pipe, since the child's memory is
  // its own copy.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    out.read.reset();
    // The group must go first: after setuid the process no longer has the right to change it.
    // Status 3 makes the parent's check fail if either step does not work.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    auto saved = downloads::save("my-memory.json", "{}");
    const std::string text = saved ? "saved" : saved.error();
    (void)!::write(out.write.get(), text.data(), text.size());
    ::_exit(0);
  }
  // The parent has to close its own writing end, or the read below would never see the end of the
  // data and would wait forever.
  out.write.reset();
  std::string answer;
  char buf[256];
  for (ssize_t n; (n = ::read(out.read.get(), buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked before the answer, so a child that crashed or could not change user is not mistaken
  // for a wrong error text.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_TRUE(fs::is_empty(downloads));
}

// An unset HOME and a relative one have separate errors. A relative path would make the result
// depend on the folder the program was started in.
TEST_F(Dashboard, HomeIsNeeded) {
  ::unsetenv("HOME");
  EXPECT_EQ(save("a.json").error, "environment variable not found");
  ::setenv("HOME", "relative", 1);
  EXPECT_EQ(save("a.json").error, "HOME is not an absolute path.");
}

TEST_F(Dashboard, TheSavedFileIsShownInTheFileManagerElseItsFolderOpens) {
  launcher.file_manager = true;
  const std::string first = saved_as("a.json");
  EXPECT_EQ(launcher.shown, (std::vector<std::string>{first}));
  EXPECT_TRUE(launcher.opened.empty());

  // The file manager is still tried first; the folder opens only after it answers no. One entry in
  // opened shows that the first save did not open it too.
  launcher.file_manager = false;
  const std::string second = saved_as("a.json");
  EXPECT_EQ(launcher.shown.back(), second);
  EXPECT_EQ(launcher.opened, (std::vector<std::string>{downloads.string()}));
}

// Checks the parsing alone, with the text given directly, so no files are needed. No file and an
// empty file both lead to the default folder.
TEST(DownloadsFolder, TheDesktopsDownloadFolderElseHomeDownloads) {
  struct {
    std::optional<std::string> user_dirs;
    const char* folder;
  } cases[] = {
      {std::nullopt, "/h/Downloads"},
      {"", "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "/h/Téléchargements"},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/commented\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/h/Downloads"},  // HOME itself: none
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/dl\"", "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=unquoted", "/h/Downloads"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(downloads::folder_from("/h", c.user_dirs), fs::path(c.folder)) << c.user_dirs.value_or("(none)");
}

// SetUp removed XDG_CONFIG_HOME, so the settings are looked for in .config under the temporary
// home. The Exports folder does not exist beforehand, so the save has to create it.
TEST_F(Dashboard, SaveUsesTheXdgDownloadFolder) {
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Exports\"\n";
  EXPECT_EQ(saved_as("a.json"), (home / "Exports" / "a.json").string());
}

}  // namespace
