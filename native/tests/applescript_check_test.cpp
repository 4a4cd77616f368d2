/*
 * Runs scripts through bridge::check_script() under different switches and compares the whole
 * failure text, with "" standing for a script that may run. Since the message is compared and not
 * just the refusal, the table also fixes which rule answers first when a script breaks several.
 * Two further tests fix what normalise_script() makes of a text and which names target_apps()
 * finds in the result.
 */
#include "src/applescript_check.h"

#include <gtest/gtest.h>

#include "tests/result_text.h"

namespace {

using namespace std::string_literals;

// Expected where "tell" is followed by a plural, an id or a bare word instead of a quoted name, as
// in "tell apps" or "tell application id".
constexpr const char* kTellTarget = "Every tell target must be an allowed literal application name.";
constexpr const char* kUnterminated = "Unterminated application name.";
// Expected where a quoted name is only part of an expression, such as "Mu" & "sic", or where a
// variable or a bracketed expression stands in its place.
constexpr const char* kLiteral = "The application target must be a literal name.";
// Expected for a tell target whose quoted name the switches don't cover. The same name outside a
// tell gives not_controlled() instead.
constexpr const char* kAppNotAllowed = "This application isn't allowed on this Mac.";
constexpr const char* kSpotifyOnly = "Only Spotify links can be opened.";
// Expected for scripts that ask for no allowed work, including empty and blank ones. A lone
// "display dialog" gets this message, yet after kPlay it is refused by name, so this rule answers
// before that word's own.
constexpr const char* kNothing = "Nothing this Mac allows is being asked for.";

// The word is the one in the checker's list, in lower case, not the script's spelling: "Finder" is
// reported as "finder".
std::string refused(const std::string& word) { return "This Mac doesn't allow that (" + word + ")."; }
// The name is expected in lower case as well: a script naming "Mail" is answered with "mail".
std::string not_controlled(const std::string& name) {
  return "Zib isn't allowed to control \"" + name + "\" on this Mac (Settings \u2192 Mac skills).";
}

// Allowed work to put the rest of a script after.
const std::string kPlay = "tell application \"Music\" to play\n";

// Each row runs under one of these; the loop below turns it into the two booleans that
// check_script() takes.
enum Switches { none, music, calendar, both };

// Rows that start with kPlay already hold allowed work, so they reach the later rules instead of
// stopping at kNothing. Two kinds of forbidden words differ in reach: "delete" is refused even
// inside a track title, while "read" is refused in code and allowed in the title "Read My Mind".
// Where several words match, their order in the checker decides: "keystroke" stands before "System
// Events" in one row, yet the latter is reported.
TEST(CheckScript, EveryRuleMessageAndClosedHole) {
  struct {
    // A std::string, because some rows hold a NUL. Their s suffix keeps the text after it, which a
    // plain C string would lose, and that text must still be checked.
    std::string script;
    // The music switch also lets Spotify through, and a "spotify:" link runs with none on.
    Switches on;
    std::string message;  // "" when the script may run
  } cases[] = {
      // Tell targets, over lines joined with "¬", in any case and spacing.
      {"Tell  APPLICATION \u00ac\n  \"Music\"\tto play", music, ""},
      {"Tell  APPLICATION \u00ac\n  \"Music\"\tto play", calendar, kAppNotAllowed},
      {"tell application \"Spotify\" to play", calendar, kAppNotAllowed},
      {"tell application \"Podcasts\" to play", calendar, kAppNotAllowed},
      {"tell application \"Calendar\" to activate", music, kAppNotAllowed},
      {"tell application \"Calendar\" to activate", calendar, ""},
      {"tell app \"Spotify\" to pause", music, ""},
      {"tell apps \"Music\" to play", music, kTellTarget},
      {"tell applications \"Music\"", music, kTellTarget},
      {"tell application \" music \" to play", music, kAppNotAllowed},
      {"tell application \"\u00a0Music\" to play", music, kAppNotAllowed},
      {"tell application \"\"", both, kAppNotAllowed},
      {"tell application id \"com.apple.Music\" to play", music, kTellTarget},
      {"tell application name", music, kTellTarget},
      {"tell application \"Mu\" & \"sic\" to play", music, kLiteral},
      {"tell application \"Music\" as text", music, kLiteral},
      {"tell app \"Music\"&x", music, kLiteral},
      {"tell application \"Music", music, kUnterminated},
      {"tell app \"Music\\\" to play", music, kAppNotAllowed},
      {"tell application\"Music\" to play", music, kNothing},  // an unspaced literal is no named application
      {kPlay + "tell application \"Mail\" to quit", music, kAppNotAllowed},
      // Forbidden words, in the text as a whole, literals included; the first in order decides.
      {kPlay + "set x to \"do shell script\"", music, refused("do shell script")},
      {kPlay + "set x to \"Finder\"", music, refused("finder")},
      {kPlay + "keystroke \"a\" -- System Events", music, refused("system events")},
      {"tell application \"Spotify\" to play track \"Delete Me\"", music, refused("delete")},
      {kPlay + "\u00abevent aevtquit\u00bb", music, refused("\u00ab")},
      {kPlay + "use scripting additions", music, refused("use scripting additions")},
      {kPlay + "tell app id \"x\"", music, kTellTarget},
      {kPlay + "\u212Aeystroke \"q\"", music, refused("keystroke")},  // KELVIN SIGN lower-cases to k
      // Links.
      {"open location \"spotify:track:4uLU6hMCjMI75M1A2tKUQC\"", none, ""},
      {"open location \"https://example.com\"", music, kSpotifyOnly},
      {"open location someLink", music, kSpotifyOnly},
      {"open location \"spotify:a\"\nopen location \"http://b\"", music, kSpotifyOnly},
      // Named applications anywhere.
      {kPlay + "set m to application \"Mail\"", music, not_controlled("mail")},
      {"get name of app \" Spotify \"", music, ""},
      {"display dialog \"hi\"", both, kNothing},
      {"", both, kNothing},
      {" \t\r\n\u2028 ", both, kNothing},
      // Comments could lend a script names or links that never run.
      {"(* tell application \"Music\" *) beep", music, refused("(*")},
      {"-- open location \"spotify:x\"\nbeep", music, refused("--")},
      {kPlay + "# note", music, refused("#")},
      {kPlay + "set t to \"-- not a comment # (* either\"", music, ""},
      // Application targets that are not plain literals, wherever they stand.
      {kPlay + "set a to application\"Mail\"", music, not_controlled("mail")},
      {kPlay + "set a to application (\"Ma\" & \"il\")", music, kLiteral},
      {kPlay + "set x to \"Mail\"\ntell (application x) to quit", music, kLiteral},
      {kPlay + "set a to app n", music, kLiteral},
      {kPlay + "tell current application to beep", music, kLiteral},
      {kPlay + "set a to application \"Music\" & \"x\"", music, kLiteral},
      {kPlay + "set s to \"the application Mail\"", music, ""},
      // "¬" is read as a space, as AppleScript reads it.
      {kPlay + "do\u00acshell script \"ls\"", music, refused("do shell script")},
      {kPlay + "keystroke\u00ac\n\"q\"", music, refused("keystroke")},
      // Standard Additions acting outside the allowed applications, outside literals only.
      {kPlay + "read file \"Macintosh HD:Users:me:.ssh:id_rsa\"", music, refused("read")},
      {kPlay + "write \"x\" to file \"f\"", music, refused("write")},
      {kPlay + "system info", music, refused("system info")},
      {kPlay + "set t to the clipboard", music, refused("the clipboard")},
      {kPlay + "set the clipboard to \"x\"", music, refused("set the clipboard")},
      {kPlay + "display dialog \"hi\"", music, refused("display dialog")},
      {kPlay + "display alert \"hi\"", music, refused("display alert")},
      {kPlay + "list folder \"Macintosh HD:\"", music, refused("list folder")},
      {kPlay + "info for \"f\"", music, refused("info for")},
      {kPlay + "mount volume \"smb://x\"", music, refused("mount volume")},
      {kPlay + "delete(track 1)", music, refused("delete")},
      {kPlay + "path to(home folder)", music, refused("path to")},
      {kPlay + "set eof f to 0", music, refused("set eof")},
      {kPlay + "DISPLAY  Dialog \"x\"", music, refused("display dialog")},
      {kPlay + "display\u200bdialog \"x\"", music, refused("display dialog")},
      {kPlay + "do\u200bshell script \"ls\"", music, refused("do shell script")},
      {kPlay + "x\u2260read file \"f\"", music, refused("read")},
      {"tell application \"Music\" to play track \"Read My Mind\"", music, ""},
      {"tell application \"Music\" to play playlist \"write, display dialog, path to(\"", music, ""},
      {kPlay + "set ready to already", music, ""},
      {kPlay + "set |\"| to 1\nread file \"f\"", music, refused("read")},
      {kPlay + "set |a\\|\"| to 1\nread file \"f\"", music, refused("read")},
      {kPlay + "set |read| to 1", music, refused("read")},
      // Hostile inputs: quotes, a trailing backslash, CR/LF/TAB, NUL, U+2028.
      {"tell application \"Music\" to play \"\\", music, ""},
      {"tell application \"Music\" to play \"\\\"read\"", music, ""},
      {"tell\r\napplication\t\"Music\"\rto play", music, ""},
      {"tell application \"Music\"\u2028to play", music, ""},
      {kPlay + "x\u2028read file \"f\"", music, refused("read")},
      {kPlay + "x\tread\rfile \"f\"", music, refused("read")},
      {"tell application \"Music\" to play\0"s, music, ""},
      {"tell application \"Music\" to play\0do shell script \"ls\""s, music, refused("do shell script")},
      {"tell application \"Music\" to play\0read file \"f\""s, music, refused("read")},
      {"\0tell application \"Mail\""s, music, kAppNotAllowed},
  };
  for (const auto& c : cases) {
    // Spells out the switch: both gives true and true, calendar gives false and true, none gives
    // false twice.
    const auto got = bridge::check_script(c.script, c.on == music || c.on == both, c.on == calendar || c.on == both);
    // The script is printed on failure, since the loop's line number is the same for every row.
    EXPECT_EQ(failure_of(got), c.message) << "script: " << c.script;
  }
}

// Names are trimmed and duplicates are kept. The literal left open at the end of the text
// contributes no name.
TEST(CheckScript, TargetAppsListsSpacedLiteralsTrimmedInTwoPasses) {
  // Line breaks and the spaces around them must shrink to one space, while the single spaces
  // inside " Music " stay.
  const std::string text = bridge::normalise_script(
      "tell app \"Spotify\" to play\n get application \" Music \"\n app \"spotify\"\n tell application \"x");
  EXPECT_EQ(text, "tell app \"spotify\" to play get application \" music \" app \"spotify\" tell application \"x");
  // The order is not that of the text: the name after "application" comes before the two that
  // follow "app".
  EXPECT_EQ(bridge::target_apps(text), (std::vector<std::string>{"music", "spotify", "spotify"}));
  // Without a space before the quote it is not listed here, though the table above still expects
  // such a target to be refused when it names "Mail".
  EXPECT_TRUE(bridge::target_apps("tell application\"music\"").empty());
}

TEST(CheckScript, NormalisingReadsContinuationsAndUnicodeSpaceAsOneSpace) {
  // Lower-casing reaches beyond ASCII, turning É into é. The ideographic space U+3000 counts as a
  // space, and the closing "¬" becomes one that is then trimmed.
  EXPECT_EQ(bridge::normalise_script("  Tell\u00ac\n  APP\u3000 \"\u00c9T\u00c9\"\u00ac"),
            "tell app \"\u00e9t\u00e9\"");
  // The sign must leave a space behind; dropping it would join the words into "doshell" and hide
  // them from a search for the pair.
  EXPECT_EQ(bridge::normalise_script("do\u00acshell"), "do shell");
  // Five different separators in a row give one space. The last escape takes four digits, so it is
  // U+200A followed by the letter b.
  EXPECT_EQ(bridge::normalise_script("a\u2028\u2029\u0085\u00a0\u200ab"), "a b");
  // A zero-width space is not folded here, yet the table above expects "display dialog" split by
  // one to be refused, so the word search has to allow for it itself.
  EXPECT_EQ(bridge::normalise_script("zero\u200bwidth"), "zero\u200bwidth");
}

}  // namespace
