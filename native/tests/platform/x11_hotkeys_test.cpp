// The talk shortcut's key grab against a real X server, pressed with xdotool.
#include <glib.h>
#include <gtest/gtest.h>

#include "platform/linux/x11_hotkeys.h"
#include "tests/platform/servers.h"
#include "tests/result_text.h"
#include "src/shortcut_keys.h"

// After the test framework: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

shell::KeyChord chord(const char* text) { return shortcut::parse_accelerator(text).value(); }

// Grabbed beside the chord under test and pressed after each run of keys:
// the server delivers in order, so once its release is handled, so is
// everything before it. (Not Ctrl+Alt+F-key: the server keeps those to
// switch terminals.)
const shell::KeyChord kBarrier = chord("Ctrl+Shift+Z");

struct Grabs : ::testing::Test {
  servers::X x;
  linux_platform::X11Hotkeys hotkeys{x.display.c_str()};
  std::vector<std::string> raw;    // "down Alt+Shift+Space" as reported
  std::vector<std::string> edges;  // after folding key repeat, as the dashboard hears it
  shortcut::KeyEdges folding;
  bool barrier_released = false;

  void SetUp() override {
    hotkeys.set_handler([this](const std::string& text, bool pressed) {
      if (text == kBarrier.text) {
        barrier_released = barrier_released || !pressed;
        return;
      }
      raw.push_back((pressed ? "down " : "up ") + text);
      if (auto e = folding.take(pressed)) edges.push_back(*e ? "down" : "up");
    });
    ASSERT_EQ(failure_of(hotkeys.register_chord(kBarrier)), "");
  }
  // Runs xdotool, then the barrier chord, while the main loop turns, until
  // the barrier is heard.
  void keys(std::vector<std::string> args) {
    args.insert(args.begin(), TEMBROLIN_XDOTOOL);
    args.insert(args.end(), {"key", "ctrl+shift+z"});
    barrier_released = false;
    const pid_t pid = servers::spawn(args, {"DISPLAY=" + x.display});
    bool exited = false;
    for (const auto until = std::chrono::steady_clock::now() + 30s; !exited || !barrier_released;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the barrier chord never came";
      int status = 0;
      if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
      }
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
  }
};

TEST_F(Grabs, AHeldChordIsOnePressAndOneRelease) {
  ASSERT_EQ(failure_of(hotkeys.register_chord(chord("Alt+Shift+Space"))), "");
  // Held past the server's repeat delay, so repeats would show if they leaked.
  keys({"keydown", "alt+shift+space", "sleep", "1.2", "keyup", "space", "keyup", "alt+shift"});
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.front(), "down Alt+Shift+Space");
  EXPECT_EQ(raw.back(), "up Alt+Shift+Space");
  // Repeats come as presses alone: no release before the real one.
  EXPECT_EQ(std::count(raw.begin(), raw.end(), "up Alt+Shift+Space"), 1) << testing::PrintToString(raw);
  EXPECT_EQ(edges, (std::vector<std::string>{"down", "up"}));
}

TEST_F(Grabs, TheChordFiresUnderCapsLockAndNumLock) {
  ASSERT_EQ(failure_of(hotkeys.register_chord(chord("Ctrl+Alt+K"))), "");
  keys({"key",       "Num_Lock",   "keydown",    "ctrl+alt+k", "keyup", "k",        "keyup",    "ctrl+alt", "key",
        "Caps_Lock", "keydown",    "ctrl+alt+k", "keyup",      "k",     "keyup",    "ctrl+alt", "key",      "Num_Lock",
        "keydown",   "ctrl+alt+k", "keyup",      "k",          "keyup", "ctrl+alt", "key",      "Caps_Lock"});
  EXPECT_EQ(edges, (std::vector<std::string>{"down", "up", "down", "up", "down", "up"}));
}

TEST_F(Grabs, WithoutTheModifiersOrAfterUnregisteringNothingFires) {
  ASSERT_EQ(failure_of(hotkeys.register_chord(chord("Super+F5"))), "");
  keys({"key", "F5", "key", "alt+F5"});
  EXPECT_TRUE(raw.empty());
  keys({"key", "super+F5"});
  EXPECT_EQ(edges, (std::vector<std::string>{"down", "up"}));
  hotkeys.unregister_all();
  ASSERT_EQ(failure_of(hotkeys.register_chord(kBarrier)), "");
  raw.clear();
  keys({"key", "super+F5"});
  EXPECT_TRUE(raw.empty());
}

TEST_F(Grabs, AChordTakenByAnotherProgramIsRefusedAndLeavesNoGrab) {
  Display* other = XOpenDisplay(x.display.c_str());
  ASSERT_TRUE(other);
  const int space = XKeysymToKeycode(other, XK_space);
  XGrabKey(other, space, ShiftMask | ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  EXPECT_EQ(failure_of(hotkeys.register_chord(chord("Ctrl+Shift+Space"))),
            "Ctrl+Shift+Space is already taken by another program");
  XUngrabKey(other, space, ShiftMask | ControlMask, DefaultRootWindow(other));
  XSync(other, False);
  XCloseDisplay(other);
  // Nothing of the refused attempt is left behind: now it can be ours.
  EXPECT_EQ(failure_of(hotkeys.register_chord(chord("Ctrl+Shift+Space"))), "");
  keys({"key", "ctrl+shift+space"});
  EXPECT_EQ(edges, (std::vector<std::string>{"down", "up"}));
}

TEST(NoDisplay, RegistrationSaysWhy) {
  linux_platform::X11Hotkeys hotkeys{":4097"};
  EXPECT_EQ(failure_of(hotkeys.register_chord(chord("Alt+Shift+Space"))), "no X display to grab keys on (:4097)");
  hotkeys.unregister_all();
}

}  // namespace
