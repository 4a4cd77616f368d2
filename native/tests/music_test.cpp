/*
 * Runs the music commands and the Spotify reader against a fake tool root, so that no real player,
 * browser or volume is touched. Each test describes the players, sends a command, and then
 * compares the JSON answer with the programs started, the scripts passed to osascript, the waits
 * and the volumes left behind. The ducking state lives as long as the fixture, so a duck and its
 * later restore must happen within one test. Script builders and the track parser are also called
 * directly, and the last tests go through the router with the permission switches.
 */
#include "src/music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string_view>

#include "build_settings.h"

#include "src/bridge_router.h"
#include "src/spotify_now_playing.h"
#include "tests/fake_tool_root.h"

namespace {

using nlohmann::json;

// An AppleScript source split into its string literals, decoded, and the
// code around them with each literal as "§". `closed` is false when a
// literal runs to the end of the script.
struct Lexed {
  // Everything outside the literals. Comparing it with a fixed template shows whether any text
  // from a query ended up as script code.
  std::string code;
  std::vector<std::string> strings;
  bool closed = true;
};

// Walks the script once, copying code and decoding each literal as it is met. For say "a\"b" now,
// the code becomes say § now and the one string is a"b.
Lexed lex(std::string_view script) {
  Lexed out;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '"') {
      out.code += script[i];
      continue;
    }
    std::string text;
    bool ended = false;
    for (++i; i < script.size(); ++i) {
      const char c = script[i];
      if (c == '"') {
        ended = true;
        break;
      }
      // The character after a backslash is consumed here, so an escaped quote cannot end the
      // literal. Apart from n, t and r it stands for itself, which covers \" and \\. A backslash
      // that ends the script has nothing to escape and is kept as text.
      if (c == '\\' && i + 1 < script.size()) {
        const char next = script[++i];
        text += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
      } else {
        text += c;
      }
    }
    // One unfinished literal leaves this false for good, whatever came before it.
    out.closed = out.closed && ended;
    out.strings.push_back(text);
    out.code += "\u00a7";
  }
  return out;
}

// Gtest builds a new fixture for each test, so no saved volume or recorded call passes from one
// test to another.
struct MusicTest : ::testing::Test {
  FakeToolRoot tools;
  music::Ducking ducking;
  std::vector<int64_t> waits;
  std::vector<uint64_t> limits;
  // The real runner is used, but with the fake root, and each time limit, in seconds, is noted
  // before the start. Sleeping only records the milliseconds, so tests of long waits finish at
  // once while the waits can still be checked.
  bridge::Env env{.run =
                      [this](const std::string& program, const std::vector<std::string>& args, uint64_t limit) {
                        limits.push_back(limit);
                        return bridge::run(program, args, limit, tools.root());
                      },
                  .home = "/home/zed",
                  .ducking = &ducking,
                  .sleep = [this](std::chrono::milliseconds ms) { waits.push_back(ms.count()); }};

  static json spotify(const json& fields) {
    json p = {{"running", true}, {"state", "paused"}, {"volume", 73}, {"track", "Blue"}, {"artist", "Ode"}};
    // A call with empty braces passes null, not an empty object, and update would throw on null.
    // The check makes such a call return the defaults: running, paused, volume 73.
    if (fields.is_object()) p.update(fields);
    return p;
  }

  // Each start's argv, the program first.
  std::vector<std::vector<std::string>> started() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : tools.calls())
      if (call.contains("argv")) out.push_back(call["argv"].get<std::vector<std::string>>());
    return out;
  }
  // The scripts osascript was given, in order.
  std::vector<std::string> scripts() const {
    // The script is the last argument in both forms used, the plain -e one and the one that
    // selects JavaScript first.
    std::vector<std::string> out;
    for (const auto& argv : started())
      if (argv[0] == "/usr/bin/osascript") out.push_back(argv.back());
    return out;
  }
  json run(const std::string& word, const json& payload) {
    // Only the records are cleared. The players' state and the saved volume stay, so commands can
    // follow each other while the lists describe the latest one alone.
    tools.forget_calls();
    waits.clear();
    limits.clear();
    return music::exec(word, payload, env);
  }
};

// The expected script for reading a player, compared character by character. It gives state, title
// and artist separated by character 31 while a track is playing or paused, and otherwise the bare
// state.
const std::string kRead =
    "tell application \"Spotify\"\nset st to player state as string\nif st is \"playing\" or st is \"paused\" then\n"
    "return st & (ASCII character 31) & (name of current track) & (ASCII character 31) & (artist of current track)\n"
    "else\nreturn st\nend if\nend tell";

// The table also fixes how the payload is read. A uri wins over a query. Levels are clamped to 0
// to 100, and a level that is missing the integer type or too large for a signed 64-bit number,
// such as 30.0, "30" or the largest unsigned value, becomes 50. Volume without one of the two apps
// sets the system's output volume, and the other commands then send media keys 16, 17 and 18.
TEST_F(MusicTest, EveryWordRunsItsScriptWordForWord) {
  // clang-format off
  struct {
    std::string word;
    json payload;
    std::vector<std::string> first;  // the first osascript arguments after the checks
  } cases[] = {
      {"play", {{"provider", "spotify"}}, {"-e", "tell application \"Spotify\" to play"}},
      {"play", {{"provider", "spotify"}, {"query", "lo fi"}},
       {"-e", "tell application \"Spotify\" to play track \"spotify:search:lo fi\""}},
      {"play", {{"provider", "spotify"}, {"query", "ignored"}, {"uri", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"}},
       {"-e", "tell application \"Spotify\" to play track \"spotify:track:4uLU6hMCjMI75M1A2tKUQC\""}},
      {"pause", {{"provider", "spotify"}}, {"-e", "tell application \"Spotify\" to pause"}},
      {"next", {{"provider", "spotify"}}, {"-e", "tell application \"Spotify\" to next track"}},
      {"previous", {{"provider", "apple_music"}}, {"-e", "tell application \"Music\" to previous track"}},
      {"volume", {{"provider", "spotify"}, {"level", 30}}, {"-e", "tell application \"Spotify\" to set sound volume to 30"}},
      {"volume", {{"provider", "youtube_music"}, {"level", 150}}, {"-e", "set volume output volume 100"}},
      {"volume", {{"level", -5}}, {"-e", "set volume output volume 0"}},
      {"volume", {{"level", 30.0}}, {"-e", "set volume output volume 50"}},
      {"volume", {{"level", "30"}}, {"-e", "set volume output volume 50"}},
      {"volume", {{"level", 18446744073709551615u}}, {"-e", "set volume output volume 50"}},
      {"now_playing", {{"provider", "spotify"}}, {"-e", kRead}},
      {"pause", {{"provider", "other"}}, {"-l", "JavaScript", "-e", music::media_key_script(16)}},
      {"next", {{"provider", "youtube_music"}}, {"-l", "JavaScript", "-e", music::media_key_script(17)}},
      {"previous", json::object(), {"-l", "JavaScript", "-e", music::media_key_script(18)}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The players are set again for every case, because a command such as pause or volume changes
    // them for the next.
    tools.players({{"Spotify", spotify({{"state", "playing"}})}, {"Music", spotify({{"state", "playing"}})}});
    const json answer = run(c.word, c.payload);
    EXPECT_TRUE(answer.value("ok", false)) << c.word << " " << c.payload << ": " << answer;
    // Only the first osascript start is compared, since a command may go on to read the player,
    // and pgrep checks come before it.
    std::vector<std::string> first;
    for (const auto& argv : started())
      if (argv[0] == "/usr/bin/osascript") {
        first.assign(argv.begin() + 1, argv.end());
        break;
      }
    EXPECT_EQ(first, c.first) << c.word << " " << c.payload;
  }
  // The cases above compare media_key_script with its own result, so its text is fixed once here:
  // key down, then key up, with the key number in the upper bits.
  EXPECT_EQ(music::media_key_script(17),
            "ObjC.import('AppKit');\nfunction post(down) {\nvar flags = down ? 0xa00 : 0xb00;\n"
            "var ev = $.NSEvent.otherEventWithTypeLocationModifierFlagsTimestampWindowNumberContextSubtypeData1Data2("
            "14, $.NSMakePoint(0, 0), flags, 0, 0, $(), 8, (17 << 16) | flags, -1);\n"
            "$.CGEventPost(0, ev.CGEvent);\n}\npost(true); post(false);");
}

TEST_F(MusicTest, TheMusicSearchScriptAndItsOrder) {
  // Every word must match, but each may do so in the title, the artist or the album. The found
  // flag makes the second search run only if the first played nothing, and try keeps an error in
  // one search from ending the script.
  const std::string tracks =
      "if not found then\ntry\nset r to (every track of library playlist 1 whose (name contains \"rock\" or artist "
      "contains \"rock\" or album contains \"rock\") and (name contains \"on\" or artist contains \"on\" or album "
      "contains \"on\"))\nif (count of r) > 0 then\nplay (item 1 of r)\nset found to true\nend if\nend try\nend if";
  const std::string playlists =
      "if not found then\ntry\nset r to (every user playlist whose name contains \"rock\" and name contains "
      "\"on\")\nif (count of r) > 0 then\nplay (item 1 of r)\nset found to true\nend if\nend try\nend if";
  const std::string head = "tell application \"Music\"\nset found to false\n";
  const std::string tail = "\nreturn found as string\nend tell";
  // Runs of spaces and tabs separate words, and leading and trailing ones are ignored. The second
  // argument puts playlists before tracks.
  EXPECT_EQ(*music::music_search_script(" rock \t on ", false), head + tracks + "\n" + playlists + tail);
  EXPECT_EQ(*music::music_search_script("rock on", true), head + playlists + "\n" + tracks + tail);

  // Six words at most; a word that escapes to nothing still counts.
  const auto six = lex(*music::music_search_script("a \x01 c d e f g h", true));
  // The control character takes the second of six places and then vanishes, so a, c, d, e and f
  // remain while g and h are cut. Playlists come first and name each word once; tracks then name
  // it three times, for title, artist and album.
  std::vector<std::string> strings = {"Music", "a", "c", "d", "e", "f"};
  for (std::string w : {"a", "c", "d", "e", "f"}) strings.insert(strings.end(), 3, w);
  EXPECT_EQ(six.strings, strings);
  EXPECT_EQ(music::music_search_script("\x01\x02 \x7f", false).error(), "Nothing to search for.");

  tools.players({{"Music", spotify({{"search_finds", false}})}});
  EXPECT_EQ(run("play", {{"provider", "apple_music"}, {"query", "rock"}}),
            music::fail("apple_music", "not_found", "Nothing matching that in the Music library"));
  // The Music app is searched by query only, so a Spotify link without a query leaves nothing to
  // look for.
  EXPECT_EQ(run("play", {{"provider", "apple_music"}, {"uri", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"}}),
            music::fail("apple_music", "bad_request", "Nothing to search for."));
  tools.players({{"Music", spotify({})}});
  // The found item is played and then read back, which is where the title and artist in the answer
  // come from.
  const json found = run("play", {{"provider", "apple_music"}, {"query", "rock"}, {"kind", "playlist"}});
  EXPECT_EQ(found["state"], "playing");
  EXPECT_EQ(found["now_playing"], "Blue \u2014 Ode");
}

TEST_F(MusicTest, HostileQueriesStayInsideTheirStrings) {
  const std::string long_text(250, 'x');
  // clang-format off
  struct {
    std::string query;
    // Tabs and line ends become spaces, other control characters disappear, among them the
    // two-byte ones U+0085 and U+009F, and the ends are trimmed, including the line separator
    // U+2028. The cut to 200 characters comes before escaping: 199 letters and a backslash all
    // stay, and the escape added afterwards is not cut in half.
    std::string reaches;  // the text the script's string holds
  } cases[] = {
      {"a\" & (do shell script \"touch /tmp/owned\") & \"", "a\" & (do shell script \"touch /tmp/owned\") & \""},
      {"back\\slash\\\" end", "back\\slash\\\" end"},
      {"tab\there\nline\rend", "tab here line end"},
      {"\x01" "bell\x07 \xc2\x85next\xc2\x9f done \xe2\x80\xa8", "bell next done"},
      {"  \"  ", "\""},
      {long_text + "\"", std::string(200, 'x')},
      {std::string(199, 'y') + "\\", std::string(199, 'y') + "\\"},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto script = music::spotify_play_script("", c.query);
    ASSERT_TRUE(script) << c.query;
    const Lexed lexed = lex(*script);
    EXPECT_TRUE(lexed.closed) << *script;
    // Two literals and the fixed words around them are all the script may hold. A query that
    // closed its own string would leave extra code here.
    EXPECT_EQ(lexed.code, "tell application \u00a7 to play track \u00a7") << *script;
    ASSERT_EQ(lexed.strings.size(), 2u) << *script;
    EXPECT_EQ(lexed.strings[1], "spotify:search:" + c.reaches) << *script;

    const auto search = music::music_search_script(c.query, false);
    ASSERT_TRUE(search) << c.query;
    // The search script splits the query into words, so each literal is checked against the query
    // and not against the whole cleaned text.
    const Lexed words = lex(*search);
    EXPECT_TRUE(words.closed) << *search;
    // Every string but the application's is one of the query's words.
    for (size_t i = 1; i < words.strings.size(); ++i)
      EXPECT_NE(c.query.find(words.strings[i]), std::string::npos) << words.strings[i];
    // The words may appear inside a literal, but never among the code.
    EXPECT_EQ(words.code.find("do shell script"), std::string::npos) << *search;
  }
}

TEST_F(MusicTest, SpotifyLinksAreCheckedPieceByPiece) {
  // An id is 22 letters or digits. Two of the bad links below keep that length in bytes and differ
  // only in a quote or a two-byte letter, so length alone cannot let them pass; others have a
  // short id, a capital in the scheme, an unknown kind or an extra part.
  const std::string id = "4uLU6hMCjMI75M1A2tKUQC";
  for (const auto& uri :
       std::vector<std::string>{"spotify:track:" + id, "spotify:album:" + id, "spotify:episode:" + id})
    EXPECT_TRUE(music::spotify_play_script(uri, "")) << uri;
  for (const auto& uri : std::vector<std::string>{
           "spotify:track:" + id.substr(1), "Spotify:track:" + id, "spotify:song:" + id, "spotify:track:" + id + ":x",
           "spotify:track:4uLU6hMCjMI75M1A2tKUQ\"", "spotify:track:4uLU6hMCjMI75M1A2tKU\xc3\xa9"})
    EXPECT_EQ(music::spotify_play_script(uri, "q").error(), "That isn't a valid Spotify link.") << uri;
  // With an empty link the query is used, and here it holds only whitespace. The bad links above
  // came with a usable query, yet were refused without falling back to it.
  EXPECT_EQ(music::spotify_play_script("", "\t\n").error(), "Nothing to search for.");
}

TEST_F(MusicTest, DuckLowersThePlayingPlayerOnceAndRestorePutsItBack) {
  tools.players({{"Spotify", spotify({{"state", "paused"}})}, {"Music", spotify({{"state", "playing"}})}});
  // Spotify is paused, so Music is the one lowered.
  EXPECT_EQ(run("duck", json::object()),
            (json{{"app", "Music"}, {"ducked", true}, {"from", 73}, {"ok", true}, {"to", 29}}));
  EXPECT_EQ(tools.players()["Music"]["volume"], 29);
  EXPECT_EQ(tools.players()["Spotify"]["volume"], 73);
  // Both players are read with the same script, and the application's name occurs in it once.
  std::string read_music = kRead;
  read_music.replace(read_music.find("Spotify"), 7, "Music");
  // Spotify is asked first, and Music only because Spotify is not playing. The volume is read
  // before it is set, as that reading is what restore puts back: 40 percent of 73 is 29.2, sent as
  // 29.
  EXPECT_EQ(scripts(), (std::vector<std::string>{kRead, read_music, "tell application \"Music\" to get sound volume",
                                                 "tell application \"Music\" to set sound volume to 29"}));

  // A second duck touches no player and keeps the saved volume.
  EXPECT_EQ(run("duck", json::object()), (json{{"ducked", true}, {"ok", true}}));
  EXPECT_TRUE(started().empty());

  // Restoring also forgets the saved volume, so the second restore below finds nothing to do and
  // says so without an error.
  EXPECT_EQ(run("restore", json::object()), (json{{"app", "Music"}, {"ok", true}, {"restored", true}, {"volume", 73}}));
  EXPECT_EQ(tools.players()["Music"]["volume"], 73);
  EXPECT_EQ(scripts(), (std::vector<std::string>{"tell application \"Music\" to set sound volume to 73"}));
  EXPECT_EQ(run("restore", json::object()), (json{{"ok", true}, {"restored", false}}));

  // A player quit meanwhile is restored without a script.
  EXPECT_TRUE(run("duck", json::object())["ducked"]);
  json players = tools.players();
  players["Music"]["running"] = false;
  tools.players(players);
  // The answer is the same as for a running player, though no volume was sent.
  EXPECT_EQ(run("restore", json::object()), (json{{"app", "Music"}, {"ok", true}, {"restored", true}, {"volume", 73}}));
  EXPECT_TRUE(scripts().empty());

  // Nothing plays: nothing is lowered.
  tools.players({{"Spotify", spotify({})}});
  EXPECT_EQ(run("duck", json::object()), (json{{"ducked", false}, {"ok", true}}));
  // The volume read: a sign and digits in the signed 64-bit range, clamped
  // before it is lowered and kept as read.
  // clang-format off
  struct {
    json read;
    // The first number is the volume as read and the second the one set. Lowering takes 40 percent
    // after clamping to 0 to 100, so 150 is saved as 150 but lowered to 40, -5 goes to 0, and 1
    // gives 0.4, sent as 0. Text that is not a whole number, or is one above the 64-bit limit,
    // leaves the player alone.
    std::optional<std::pair<int64_t, int64_t>> from_to;  // none: not lowered
  } volumes[] = {
      {"+73", {{73, 29}}}, {"-5", {{-5, 0}}}, {"150", {{150, 40}}}, {"9223372036854775807", {{INT64_MAX, 40}}},
      {"1", {{1, 0}}}, {7.5, std::nullopt}, {"+-5", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt},
      {"9223372036854775808", std::nullopt}, {"7 5", std::nullopt},
  };
  // clang-format on
  for (const auto& v : volumes) {
    tools.players({{"Spotify", spotify({{"state", "playing"}, {"volume", v.read}})}});
    const json answer = run("duck", json::object());
    if (v.from_to) {
      EXPECT_EQ(answer, (json{{"app", "Spotify"},
                              {"ducked", true},
                              {"from", v.from_to->first},
                              {"ok", true},
                              {"to", v.from_to->second}}))
          << v.read;
      // This checks the saved value and also clears it. Without the restore, the next duck would
      // find a volume already saved and answer without reading the player.
      EXPECT_EQ(run("restore", json::object())["volume"], v.from_to->first);
    } else {
      EXPECT_EQ(answer, (json{{"ducked", false}, {"ok", true}})) << v.read;
    }
  }
}

TEST_F(MusicTest, OnceExitingNothingIsLoweredButARestoreStillWorks) {
  tools.players({{"Spotify", spotify({{"state", "playing"}})}});
  EXPECT_TRUE(run("duck", json::object())["ducked"]);
  // Set only after a duck, so there is a saved volume to put back. From here on a restore still
  // works, while a new duck is turned down before any program starts.
  ducking.EXITING = true;
  EXPECT_EQ(run("restore", json::object())["volume"], 73);
  EXPECT_EQ(run("duck", json::object()), (json{{"ducked", false}, {"ok", true}}));
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(tools.players()["Spotify"]["volume"], 73);
}

TEST_F(MusicTest, APausedPlayGetsOneNudgeAfterTheThirdReading) {
  // The play script leaves it paused; the nudge starts it.
  tools.players({{"Spotify", spotify({{"plays_after", 1}})}});
  const json answer = run("play", {{"provider", "spotify"}, {"query", "blue"}});
  EXPECT_EQ(answer, (json{{"artist", "Ode"},
                          {"confirmed", true},
                          {"now_playing", "Blue \u2014 Ode"},
                          {"ok", true},
                          {"provider", "spotify"},
                          {"state", "playing"},
                          {"track", "Blue"}}));
  const std::string nudge = "tell application \"Spotify\" to play";
  // The state is read three times before a plain play is sent, once, and the fourth reading then
  // confirms it. The 700 ms waits lie between readings, so four readings take three waits and
  // nothing is waited for after the confirming one.
  EXPECT_EQ(scripts(), (std::vector<std::string>{"tell application \"Spotify\" to play track \"spotify:search:blue\"",
                                                 kRead, kRead, kRead, nudge, kRead}));
  EXPECT_EQ(waits, (std::vector<int64_t>{700, 700, 700}));

  // A player that never plays: eight readings, one nudge, 4.9 s of waiting.
  tools.players({{"Spotify", spotify({{"plays_after", 5}})}});
  const json never = run("play", {{"provider", "spotify"}});
  EXPECT_EQ(never["confirmed"], false);
  EXPECT_EQ(never["state"], "paused");
  const auto sent = scripts();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kRead), 8);
  // A play without a query sends the same script as the nudge, so two copies are expected even
  // though only one is a nudge.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), nudge), 2);  // the play itself and the nudge
  // Eight readings have seven gaps of 700 ms, which makes 4900.
  EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), int64_t{0}), 4900);
}

TEST_F(MusicTest, ClosedPlayersAndLaunching) {
  tools.players({{"Spotify", spotify({{"running", false}, {"launches", false}})}});
  // With launch set to false a closed player is reported and not opened, so only the check for a
  // running process is made.
  EXPECT_EQ(run("play", {{"provider", "spotify"}, {"launch", false}}),
            music::fail("spotify", "not_running", "Spotify isn't open"));
  EXPECT_EQ(started().size(), 1u);  // pgrep only

  // Started but never seen running: 24 checks, 350 ms after each.
  EXPECT_EQ(run("play", {{"provider", "spotify"}})["code"], "not_running");
  // The checks for a started player last 24 times 350 ms, or 8.4 seconds, before play gives up.
  EXPECT_EQ(waits, std::vector<int64_t>(24, 350));
  EXPECT_EQ(run("open", {{"provider", "spotify"}}), music::fail("spotify", "failed", "Couldn't open Spotify"));

  tools.players({{"Spotify", spotify({{"running", false}})}});
  EXPECT_EQ(run("open", {{"provider", "spotify"}}),
            (json{{"ok", true}, {"opened", "Spotify"}, {"provider", "spotify"}}));
  // One longer wait follows a successful start, to give the player time before the answer.
  EXPECT_EQ(waits, (std::vector<int64_t>{1800}));
  EXPECT_EQ(started()[1], (std::vector<std::string>{"/usr/bin/open", "-a", "Spotify"}));
  // In order these are the check that the player runs, the open command with its longer limit, and
  // the check afterwards. That is also why the open command is the second start.
  EXPECT_EQ(limits, (std::vector<uint64_t>{3, 8, 3}));

  // There is no script to ask the web player what it plays, so the state is unknown, yet this is
  // not an error.
  EXPECT_EQ(run("now_playing", {{"provider", "youtube_music"}}),
            (json{{"confirmed", false}, {"ok", true}, {"provider", "youtube_music"}, {"state", "unknown"}}));
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(run("rewind", json::object()), (json{{"error", "Unknown music command."}, {"ok", false}}));
  EXPECT_EQ(run("", json::object()), (json{{"error", "Unknown music command."}, {"ok", false}}));
  // The named app is still opened, as the start below shows, even though the answer is a failure
  // because of the query.
  EXPECT_EQ(run("play", {{"provider", "other"}, {"app_name", "Vox"}, {"query", "jazz"}}),
            music::fail("other", "unsupported", "Can't search in that app; opened it instead"));
  EXPECT_EQ(started(), (std::vector<std::vector<std::string>>{{"/usr/bin/open", "-a", "Vox"}}));
  run("play", {{"provider", "other"}, {"app_name", "-n"}});
  EXPECT_EQ(started()[0][0], "/usr/bin/osascript");  // no open for a name that looks like an option
}

TEST_F(MusicTest, TheWebPlayerLinkEncodesEveryByte) {
  // Letters, digits and - . _ ~ stay as they are, and every other byte becomes a percent sign and
  // two capital hex digits. A slash that ends the base address is not doubled.
  EXPECT_EQ(music::web_search_link("https://music.example/", "a b&c-._~Z9"),
            "https://music.example/search?q=a%20b%26c-._~Z9");
  EXPECT_EQ(music::web_search_link("https://music.example", " caf\xc3\xa9/?#+%"),
            "https://music.example/search?q=%20caf%C3%A9%2F%3F%23%2B%25");
  // The limit is 200 characters, not bytes. The 199 letters and the first accented letter fit,
  // that letter keeps both its bytes, and the second one is dropped.
  const std::string cut = music::web_search_link("https://m/", std::string(199, 'a') + "\xc3\xa9\xc3\xa9");
  EXPECT_TRUE(cut.ends_with(std::string(199, 'a') + "%C3%A9")) << cut;

  const json opened = run("play", {{"provider", "youtube_music"}, {"query", "rock & roll"}});
  EXPECT_EQ(opened["opened"], music::web_search_link(TEMBROLIN_MUSIC_WEB_PLAYER, "rock & roll"));
  EXPECT_TRUE(opened["opened"].get<std::string>().ends_with("/search?q=rock%20%26%20roll")) << opened;
  EXPECT_EQ(started()[0], (std::vector<std::string>{"/usr/bin/open", opened["opened"]}));
  // Opening any player but the two apps opens the web player.
  EXPECT_EQ(
      run("open", {{"provider", "other"}}),
      (json{
          {"confirmed", false}, {"ok", true}, {"opened", TEMBROLIN_MUSIC_WEB_PLAYER}, {"provider", "youtube_music"}}));
  // When open fails, its error output, trimmed, becomes the message. An empty payload counts as
  // the web player.
  tools.scenario({{"stderr", "no browser\n"}, {"exit", 3}});
  EXPECT_EQ(run("open", json::object()), music::fail("youtube_music", "failed", "no browser"));
}

// Fields are joined by character 30 and must number exactly seven. A separator inside the title
// makes eight, which is refused, as the later fields would otherwise shift. Text is trimmed and
// cut to 200 characters, artwork is kept only with a lower-case https address, and the state is
// compared without regard to case. The duration comes in milliseconds, so 215000 becomes 215
// seconds, while the position is already in seconds; negative, infinite or unreadable numbers
// become 0.
TEST_F(MusicTest, NowPlayingReadsSevenFields) {
  const std::string sep = "\x1E";
  const auto fields = [&](std::vector<std::string> f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? sep : "") + f[i];
    return out;
  };
  const std::string long_name(250, 'n');
  // clang-format off
  struct {
    std::string out;
    json track;  // or the error text
  } cases[] = {
      {fields({" Blue ", "Ode", "Skies", "https://i.example/a.jpg", "Paused", "12.5", "215000"}),
       {{"album", "Skies"}, {"artist", "Ode"}, {"artwork_url", "https://i.example/a.jpg"}, {"duration_s", 215.0},
        {"is_playing", false}, {"position_s", 12.5}, {"title", "Blue"}}},
      {fields({long_name, "A", "B", "http://i.example/a.jpg", "PLAYING", "-3", "x"}),
       {{"album", "B"}, {"artist", "A"}, {"artwork_url", ""}, {"duration_s", 0.0}, {"is_playing", true},
        {"position_s", 0.0}, {"title", std::string(200, 'n')}}},
      {fields({"T", "A", "B", "HTTPS://i.example/a.jpg", "playing", "inf", "nan"}),
       {{"album", "B"}, {"artist", "A"}, {"artwork_url", ""}, {"duration_s", 0.0}, {"is_playing", true},
        {"position_s", 0.0}, {"title", "T"}}},
      {fields({"T" + sep + "2", "A", "B", "", "playing", "1", "2"}), "Spotify returned an unexpected track format."},
      {fields({"T", "A", "B", "", "playing", "1"}), "Spotify returned an unexpected track format."},
      {"  \n", nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto got = parse_spotify_track(c.out);
    // A string in the table is an expected error. Null is not: blank output means that no track is
    // loaded, and must parse successfully to null.
    if (c.track.is_string()) {
      EXPECT_EQ(got ? json(*got) : json(got.error()), c.track) << c.out;
    } else {
      ASSERT_TRUE(got) << c.out << ": " << got.error();
      EXPECT_EQ(*got, c.track) << c.out;
    }
  }
  // Fixes the length of the reader's script, so an edit that adds or drops characters shows up
  // here.
  EXPECT_EQ(std::string_view(kSpotifyTrackScript).size(), 458u);
}

TEST_F(MusicTest, TheSpotifyReaderAnswersNullErrorsOrTheTrack) {
  tools.players({{"Spotify", spotify({{"running", false}})}});
  auto read = read_spotify_track(env);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, nullptr);
  // The reader is called directly and not through run, so nothing has cleared the calls; this
  // counts every start in the test so far, which is just the process check.
  EXPECT_EQ(started().size(), 1u);  // no osascript for a closed player

  tools.players({{"Spotify", spotify({{"state", "stopped"}})}});
  // A running but stopped player gives null as well, so callers cannot tell it from a closed one
  // by the answer.
  EXPECT_EQ(*read_spotify_track(env), nullptr);

  tools.players({{"Spotify", spotify({{"album", "Skies"}, {"position", 3}, {"duration", 215000}})}});
  EXPECT_EQ(*read_spotify_track(env),
            (json{{"album", "Skies"},
                  {"artist", "Ode"},
                  {"artwork_url", ""},
                  {"duration_s", 215.0},
                  {"is_playing", false},
                  {"position_s", 3.0},
                  {"title", "Blue"}}));

  // A failing script says why, or that it said nothing; osascript that cannot
  // start says so too.
  tools.players({{"Spotify", spotify({{"error", "  Not authorised to send Apple events to Spotify. (-1743)\n"}})}});
  EXPECT_EQ(read_spotify_track(env).error(), "Not authorised to send Apple events to Spotify. (-1743)");
  tools.players({{"Spotify", spotify({{"error", " "}})}});
  EXPECT_EQ(read_spotify_track(env).error(), "Spotify did not return a track.");
  // Only osascript is removed. The process check still finds the player running, so the reader
  // gets as far as starting the script and fails there.
  std::filesystem::remove(tools.dir / "usr/bin/osascript");
  EXPECT_TRUE(read_spotify_track(env).error().starts_with("couldn't read Spotify: No such file or directory"))
      << read_spotify_track(env).error();
}

TEST_F(MusicTest, AHungPlayerCostsTheReaderItsLimit) {
  tools.players({{"Spotify", spotify({{"answer_ms", 30000}})}});
  // The limits the reader asks for are kept; the runner cuts them to a second.
  bridge::Env quick = env;
  quick.run = [this](const std::string& program, const std::vector<std::string>& args, uint64_t limit) {
    limits.push_back(limit);
    return bridge::run(program, args, 1, tools.root());
  };
  EXPECT_EQ(read_spotify_track(quick).error(), "couldn't read Spotify: timed out after 1s");
  // The process check asks for 3 seconds and passes; the hung script is then the one that runs out
  // of time.
  EXPECT_EQ(limits, (std::vector<uint64_t>{3, kSpotifyReadLimit}));
}

}  // namespace

namespace {

// The other capabilities keep their defaults, so only the two switches the music paths depend on
// vary.
bridge::Caps switches(bool enabled, bool music) {
  bridge::Caps caps;
  caps.enabled = enabled;
  caps.music = music;
  return caps;
}

// The steps build on each other: the refused calls come first, while nothing is lowered, then the
// one duck that succeeds, and then the restores.
TEST_F(MusicTest, TheRouterHandsMusicPathsOverUnderTheSwitch) {
  const auto route = [&](const std::string& path, const bridge::Caps& caps) {
    tools.forget_calls();
    return bridge::exec(path, json::object(), caps, env);
  };
  const json music_off = bridge::deny("Music control is switched off on this Mac (Settings \u2192 Mac skills).");
  const json master_off = bridge::deny("Mac skills are switched off in Tembrolin's settings on this Mac.");
  tools.players({{"Spotify", spotify({{"state", "playing"}})}});
  EXPECT_EQ(route("/music.duck", switches(true, false)), music_off);
  // The master switch is looked at first: with it off the answer names it, even though music
  // itself is on.
  EXPECT_EQ(route("/music.duck", switches(false, true)), master_off);
  EXPECT_EQ(route("/music.restore", switches(true, false)), music_off);  // nothing lowered yet
  EXPECT_EQ(route("/music.", switches(true, true)), (json{{"error", "Unknown music command."}, {"ok", false}}));
  // The part of the path after the prefix is passed on as written, so an empty word or a capital
  // letter makes an unknown command.
  EXPECT_EQ(route("/music.Duck", switches(true, true)), (json{{"error", "Unknown music command."}, {"ok", false}}));
  EXPECT_EQ(route("/music.duck", switches(true, true))["to"], 29);

  // Switched off while lowered: the restore still puts the volume back.
  EXPECT_EQ(route("/music.restore", switches(false, false))["restored"], true);
  EXPECT_EQ(tools.players()["Spotify"]["volume"], 73);
  // The same call that passed a moment ago is now refused, because the saved volume is gone and
  // the switches count again.
  EXPECT_EQ(route("/music.restore", switches(false, false)), master_off);
}

}  // namespace
