/*
 * Turns a music command and its JSON payload into runs of pgrep, open and osascript, and the
 * outcome into a JSON object. exec picks a handler by the command word, and the handler maps the
 * provider to an application name. An empty name sends it to the media keys, the system volume or
 * a web link instead. A named player is checked with running before it is scripted, because a tell
 * to a closed application would start it. Ducking is the only state kept between commands:
 * cmd_duck fills env.ducking and cmd_restore empties it, both under its lock.
 */
#include "src/music.h"

#include <charconv>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "src/bridge_text.h"

namespace music {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Passed to env.run as its last argument, in seconds by the name osa gives it. Playing gets the
// longest limit, since its script may have to search a whole library first.
constexpr uint64_t kPgrepLimit = 3, kOpenLimit = 8, kPlayLimit = 10, kTransportLimit = 6, kKeyLimit = 6, kReadLimit = 5,
                   kVolumeLimit = 4;

// env.sleep, when set, replaces the real sleep, so the polling loops below can be run without
// their real delays.
void wait(const bridge::Env& env, milliseconds ms) {
  if (env.sleep) env.sleep(ms);
  else std::this_thread::sleep_for(ms);
}

// Adds the quotes and escapes nothing. Text from a payload has to pass esc or a strict check
// first, as it does in spotify_play_script and music_search_script.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string tell(const std::string& app) { return "tell application " + in_quotes(app); }

std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

// "spotify", "apple_music", "youtube_music" or "other".
std::string provider_of(const json& payload) {
  const std::string p = bridge::s(payload, "provider");
  // Anything unexpected becomes "other", so the handlers have just four values to deal with.
  return p == "spotify" || p == "apple_music" || p == "youtube_music" ? p : "other";
}

// An empty result means there is no application to script. That covers both "youtube_music" and
// "other", and callers branch on app.empty().
std::string app_of(const std::string& provider) {
  if (provider == "spotify") return "Spotify";
  if (provider == "apple_music") return "Music";
  return {};
}

// A value of another type counts as missing: the string "false" gives the fallback, not false.
bool flag(const json& payload, std::string_view key, bool fallback) {
  if (!payload.is_object()) return fallback;
  auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

int64_t clamp_level(int64_t v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// A whole JSON number in the signed 64-bit range, clamped; 50 otherwise.
int64_t level_of(const json& payload) {
  if (!payload.is_object()) return 50;
  auto it = payload.find("level");
  if (it == payload.end()) return 50;
  // The JSON library counts unsigned numbers as integers too, so they are excluded here and get
  // their own range check below.
  if (it->is_number_integer() && !it->is_number_unsigned()) return clamp_level(it->get<int64_t>());
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    // Casting a value above INT64_MAX would turn it negative, and the clamp would then mute the
    // player. The middle level is used instead.
    return u > static_cast<uint64_t>(INT64_MAX) ? 50 : clamp_level(static_cast<int64_t>(u));
  }
  // Fractions end up here too: 70.0 is not an integer to the JSON library, so it gives 50.
  return 50;
}

// An optional sign and decimal digits, within the signed 64-bit range.
std::optional<int64_t> whole(std::string_view text) {
  // Index of the first digit: 1 after a sign, else 0. Empty text and a lone sign both fail the
  // size test that follows, which also makes the later text[0] valid.
  const size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.size() == digits) return std::nullopt;
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // from_chars takes a leading minus but not a plus.
  if (text[0] == '+') text.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The characters are already known to be digits, so what can still fail here is a number too
  // large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// open -a also accepts a path, so a slash is refused to keep this to plain names. A leading dash
// could be taken for an option.
bool is_playable_app(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name[0] != '-';
}

// Keeps empty pieces, so "a::b" split at ":" gives "a", "" and "b". There is at least one piece
// even for empty text, which read_now_playing relies on when it takes pieces[0]. The separator
// must not be empty: find would match at 0 forever and the loop would not end.
std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> pieces;
  for (;;) {
    const size_t at = text.find(sep);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + sep.size());
  }
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bridge::for_each_char(text, [&](char32_t c, size_t at, size_t len) {
    if (bridge::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.append(text.substr(at, len));
    }
    return true;
  });
  // The last word has no white space after it to push it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// "ok" says that the request went through, while "confirmed" says that the player was really seen
// playing. A paused or unreadable player therefore gives ok true and confirmed false.
Result reading_result(const std::string& provider, const Reading& r) {
  json now = nullptr;
  // Stays null without a track, even when the artist is known.
  if (r.track) now = r.artist ? *r.track + " \u2014 " + *r.artist : *r.track;
  return {{"artist", r.artist ? json(*r.artist) : json(nullptr)},
          {"confirmed", r.state == "playing"},
          {"now_playing", now},
          {"ok", true},
          {"provider", provider},
          {"state", r.state},
          {"track", r.track ? json(*r.track) : json(nullptr)}};
}

// The run's answer is dropped. launch learns the outcome by polling running, and play answers the
// same whether or not the application opened.
void open_app(const bridge::Env& env, const std::string& app) { env.run("/usr/bin/open", {"-a", app}, kOpenLimit); }

// Reads the player until it plays, at most eight times; one "play" nudge
// when the third reading still says paused.
Result confirm(const bridge::Env& env, const std::string& provider, const std::string& app) {
  Result last;
  std::string third;
  for (int i = 0; i < 8; ++i) {
    // No wait before the first reading, so a player that starts at once is confirmed at once.
    // Seven waits of 700 ms add at most 4.9 seconds to the time the readings take.
    if (i > 0) wait(env, milliseconds(700));
    if (i == 3 && third == "paused") osa(env, *transport_script(app, "play"), kReadLimit);
    last = np_json(env, provider, app);
    if (last.value("confirmed", false)) break;
    if (i == 2) third = last.value("state", "");
  }
  // When the player never reached "playing", this is the eighth reading, with confirmed false.
  return last;
}

Result play_player(const bridge::Env& env, const std::string& provider, const json& payload) {
  const std::string app = app_of(provider);
  // launch is tried only when the player is closed and the payload does not set "launch" to false.
  // Either a refusal or a failed start ends in not_running.
  if (!running(env, app) && !(flag(payload, "launch", true) && launch(env, app))) return not_running(provider, app);
  const std::string query = bridge::s(payload, "query");
  const std::string uri = bridge::s(payload, "uri");
  shell::Result<std::string> script = std::string();
  // With nothing to look for, "play" simply resumes what the player had.
  if (bridge::is_blank(query) && uri.empty()) script = *transport_script(app, "play");
  else if (provider == "apple_music") script = music_search_script(query, bridge::s(payload, "kind") == "playlist");
  else script = spotify_play_script(uri, query);
  if (!script) return fail(provider, "bad_request", script.error());
  const bridge::Answer run = osa(env, *script, kPlayLimit);
  if (run.value("ok", false) != true) return fail(provider, "failed", run_error(run));
  // The library search succeeds as a script even when it finds nothing, and reports the find by
  // printing "true" or "false". A plain resume prints no such word, so it is left out of this
  // test.
  if (provider == "apple_music" && !(bridge::is_blank(query) && uri.empty()) && out_of(run) != "true")
    return fail(provider, "not_found", "Nothing matching that in the Music library");
  return confirm(env, provider, app);
}

Result play(const bridge::Env& env, const std::string& provider, const json& payload) {
  const std::string query = bridge::s(payload, "query");
  if (provider == "youtube_music") {
    if (!bridge::is_blank(query)) return open_url(env, web_search_link(TEMBROLIN_MUSIC_WEB_PLAYER, query));
    return press_media_key(env, "play");
  }
  if (provider == "other") {
    // The application is opened before the key is pressed, to give it a chance to be the one that
    // receives it.
    if (const std::string name = bridge::s(payload, "app_name"); is_playable_app(name)) open_app(env, name);
    if (!bridge::is_blank(query)) return fail("other", "unsupported", "Can't search in that app; opened it instead");
    return press_media_key(env, "play");
  }
  return play_player(env, provider, payload);
}

Result transport(const bridge::Env& env, const std::string& provider, const std::string& command) {
  const std::string app = app_of(provider);
  if (app.empty()) {
    Result answer = press_media_key(env, command);
    // press_media_key labels its answer "other", so a youtube_music request gets its own provider
    // put back.
    answer["provider"] = provider;
    return answer;
  }
  if (!running(env, app)) return not_running(provider, app);
  const bridge::Answer run = osa(env, *transport_script(app, command), kTransportLimit);
  if (run.value("ok", false) != true) return fail(provider, "failed", run_error(run));
  // Gives the player time to act before it is read. A track change gets longer than a pause, as an
  // early reading could still show the old track.
  wait(env, milliseconds(command == "pause" ? 200 : 700));
  return np_json(env, provider, app);
}

Result open_player(const bridge::Env& env, const std::string& provider) {
  const std::string app = app_of(provider);
  // "other" gets the web player as well, and open_url then labels the answer youtube_music.
  if (app.empty()) return open_url(env, TEMBROLIN_MUSIC_WEB_PLAYER);
  if (!launch(env, app)) return fail(provider, "failed", "Couldn't open " + app);
  return {{"ok", true}, {"opened", app}, {"provider", provider}};
}

Result volume(const bridge::Env& env, const std::string& provider, const json& payload) {
  const int64_t level = level_of(payload);
  const std::string app = app_of(provider);
  if (app.empty()) {
    // Without an application to address, the level goes to the whole system's output, which the
    // "scope" field tells the caller.
    const bridge::Answer run = osa(env, "set volume output volume " + std::to_string(level), kVolumeLimit);
    if (run.value("ok", false) != true) return fail(provider, "failed", run_error(run));
    return {{"ok", true}, {"provider", provider}, {"scope", "system"}, {"volume", level}};
  }
  if (!running(env, app)) return not_running(provider, app);
  if (!set_volume(env, app, level)) return fail(provider, "failed", "Couldn't change the volume");
  return {{"ok", true}, {"provider", provider}, {"volume", level}};
}

Result now_playing(const bridge::Env& env, const std::string& provider) {
  const std::string app = app_of(provider);
  if (app.empty()) return {{"confirmed", false}, {"ok", true}, {"provider", provider}, {"state", "unknown"}};
  if (!running(env, app)) return not_running(provider, app);
  return np_json(env, provider, app);
}

// Lowers one player to 40 % when it plays; its volume before, or nothing.
std::optional<Result> lower_player(const bridge::Env& env, const std::string& app) {
  // The running test must come first, since reading a closed player would start it.
  if (!running(env, app) || read_now_playing(env, app).state != "playing") return std::nullopt;
  const bridge::Answer got = osa(env, tell(app) + " to get sound volume", kVolumeLimit);
  if (got.value("ok", false) != true) return std::nullopt;
  const auto from = whole(out_of(got));
  if (!from) return std::nullopt;
  // Clamping first keeps the multiplication from overflowing. The division drops the remainder: 75
  // becomes 30, and 33 becomes 66 / 5 = 13.
  const int64_t to = clamp_level(*from) * 2 / 5;
  if (!set_volume(env, app, to)) return std::nullopt;
  // Recorded only once the volume has really changed, so a failed attempt leaves nothing to
  // restore. The caller must hold the ducking lock.
  env.ducking->DUCKED = Lowered{app, *from};
  return Result{{"app", app}, {"ducked", true}, {"from", *from}, {"ok", true}, {"to", to}};
}

}  // namespace

std::string esc(std::string_view text) {
  std::string out;
  // The cut comes before the escaping. Cutting afterwards could separate a backslash from the
  // character it escapes, so the result may be longer than 200 characters.
  const std::string cut = bridge::first_chars(text, 200);
  bridge::for_each_char(cut, [&](char32_t c, size_t at, size_t len) {
    if (c == U'"') out += "\\\"";
    else if (c == U'\\') out += "\\\\";
    else if (c == U'\t' || c == U'\n' || c == U'\r') out += ' ';
    else if (!bridge::is_control(c)) out.append(cut, at, len);
    return true;
  });
  return bridge::trim(out);
}

bridge::Answer osa(const bridge::Env& env, const std::string& script, uint64_t seconds) {
  return env.run("/usr/bin/osascript", {"-e", script}, seconds);
}

// With -x the whole process name must match, so a helper that merely has "Music" in its name does
// not count.
bool running(const bridge::Env& env, const std::string& app) {
  return env.run("/usr/bin/pgrep", {"-x", app}, kPgrepLimit).value("ok", false) == true;
}

bool launch(const bridge::Env& env, const std::string& app) {
  if (running(env, app)) return true;
  open_app(env, app);
  // Up to 24 checks with 350 ms after each, so about 8.4 seconds of waiting before it gives up.
  for (int check = 0; check < 24; ++check) {
    if (running(env, app)) {
      // The process exists before the player is ready for scripts, so a fresh start gets extra
      // time. A player that was already running skips this.
      wait(env, milliseconds(1800));
      return true;
    }
    wait(env, milliseconds(350));
  }
  return false;
}

// Writes the level as given. Callers clamp it to 0 to 100 beforehand.
bool set_volume(const bridge::Env& env, const std::string& app, int64_t level) {
  return osa(env, tell(app) + " to set sound volume to " + std::to_string(level), kVolumeLimit).value("ok", false) ==
         true;
}

Reading read_now_playing(const bridge::Env& env, const std::string& app) {
  Reading r;
  if (app != "Music" && app != "Spotify") return r;
  // The track is asked for only while playing or paused, because a stopped player may have no
  // current track and the script would fail. Character 31 separates the fields, as commas or
  // dashes can occur in titles.
  const std::string script = lines({
      tell(app),
      "set st to player state as string",
      "if st is \"playing\" or st is \"paused\" then",
      "return st & (ASCII character 31) & (name of current track) & (ASCII character 31) & (artist of current track)",
      "else",
      "return st",
      "end if",
      "end tell",
  });
  const bridge::Answer run = osa(env, script, kReadLimit);
  if (run.value("ok", false) != true) return r;
  const auto pieces = split(out_of(run), "\x1F");
  r.state = bridge::lower(bridge::trim(pieces[0]));
  if (pieces.size() > 1)
    if (std::string track = bridge::trim(pieces[1]); !track.empty()) r.track = std::move(track);
  if (pieces.size() > 2)
    if (std::string artist = bridge::trim(pieces[2]); !artist.empty()) r.artist = std::move(artist);
  return r;
}

Result np_json(const bridge::Env& env, const std::string& provider, const std::string& app) {
  return reading_result(provider, read_now_playing(env, app));
}

// Several callers dereference the result without a test, so they must pass one of these two names
// and one of the four command words.
std::optional<std::string> transport_script(const std::string& app, std::string_view command) {
  if (app != "Music" && app != "Spotify") return std::nullopt;
  std::string_view verb;
  if (command == "play") verb = "play";
  if (command == "pause") verb = "pause";
  if (command == "next") verb = "next track";
  if (command == "previous") verb = "previous track";
  if (verb.empty()) return std::nullopt;
  return tell(app) + " to " + std::string(verb);
}

shell::Result<std::string> spotify_play_script(const std::string& uri, const std::string& query) {
  std::string target;
  if (!uri.empty()) {
    const auto pieces = split(uri, ":");
    static const std::string_view kinds[] = {"track", "album", "artist", "playlist", "show", "episode"};
    // A uri wins over the query and must have exactly three parts, such as "spotify:track:" and a
    // 22-character id. The size test comes first because pieces[2] may not exist.
    bool valid = pieces.size() == 3 && pieces[0] == "spotify" && pieces[2].size() == 22;
    valid = valid && std::find(std::begin(kinds), std::end(kinds), pieces[1]) != std::end(kinds);
    // Letters and digits alone pass, so an accepted uri holds nothing that needs escaping inside
    // the script's quotes.
    for (char c : valid ? pieces[2] : std::string())
      valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!valid) return shell::fail("That isn't a valid Spotify link.");
    target = uri;
  } else {
    const std::string words = esc(query);
    if (words.empty()) return shell::fail("Nothing to search for.");
    target = "spotify:search:" + words;
  }
  return "tell application \"Spotify\" to play track " + in_quotes(target);
}

shell::Result<std::string> music_search_script(const std::string& query, bool playlist_first) {
  auto words = words_of(query);
  if (words.size() > 6) words.resize(6);
  std::string tracks, playlists;
  for (const auto& word : words) {
    const std::string w = esc(word);
    // A word made up of control characters is empty after esc. It would match every track, so it
    // is skipped.
    if (w.empty()) continue;
    const std::string q = in_quotes(w);
    // Both conditions grow together, so testing one is enough. For "blue train" a track needs each
    // word in its name, artist or album, while a playlist needs both in its name.
    if (!tracks.empty()) {
      tracks += " and ";
      playlists += " and ";
    }
    for (std::string_view part : std::initializer_list<std::string_view>{
             "(name contains ", q, " or artist contains ", q, " or album contains ", q, ")"})
      tracks += part;
    playlists += "name contains ";
    playlists += q;
  }
  if (tracks.empty()) return shell::fail("Nothing to search for.");
  // The try keeps an error in one search from ending the script before the other has run. found is
  // set after the play command, so a match that cannot be played still lets the second search try.
  const auto block = [](const std::string& set_r) {
    return lines({"if not found then", "try", set_r, "if (count of r) > 0 then", "play (item 1 of r)",
                  "set found to true", "end if", "end try", "end if"});
  };
  const std::string track_block = block("set r to (every track of library playlist 1 whose " + tracks + ")");
  const std::string playlist_block = block("set r to (every user playlist whose " + playlists + ")");
  return lines({tell("Music"), "set found to false", playlist_first ? playlist_block : track_block,
                playlist_first ? track_block : playlist_block, "return found as string", "end tell"});
}

// This is JavaScript for osascript, not AppleScript, so it has to be run with -l JavaScript. The
// key code sits above the low 16 bits, with the press or release flags below: key 16 pressed gives
// 0x100a00. The release must follow the press to complete the keystroke.
std::string media_key_script(int key) {
  return lines({
      "ObjC.import('AppKit');",
      "function post(down) {",
      "var flags = down ? 0xa00 : 0xb00;",
      "var ev = "
      "$.NSEvent.otherEventWithTypeLocationModifierFlagsTimestampWindowNumberContextSubtypeData1Data2(14, "
      "$.NSMakePoint(0, 0), flags, 0, 0, $(), 8, (" +
          std::to_string(key) + " << 16) | flags, -1);",
      "$.CGEventPost(0, ev.CGEvent);",
      "}",
      "post(true); post(false);",
  });
}

std::string web_search_link(std::string_view base, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The bytes must be unsigned: a signed byte above 127 would make c >> 4 a negative index into
  // kHex. "é" is the bytes C3 A9 and becomes %C3%A9.
  for (unsigned char c : bridge::first_chars(query, 200)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (kept) {
      encoded += static_cast<char>(c);
    } else if (c == ' ') {
      encoded += "%20";
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  std::string link(base);
  if (!link.ends_with('/')) link += '/';
  return link + "search?q=" + encoded;
}

Result press_media_key(const bridge::Env& env, std::string_view command) {
  int key = 0;
  // One key serves both words because it toggles. Nothing reads the player afterwards, so the
  // answer says confirmed false.
  if (command == "play" || command == "pause") key = 16;
  if (command == "next") key = 17;
  if (command == "previous") key = 18;
  if (key == 0) return fail("other", "unsupported", "No such control.");
  const bridge::Answer run =
      env.run("/usr/bin/osascript", {"-l", "JavaScript", "-e", media_key_script(key)}, kKeyLimit);
  if (run.value("ok", false) != true) return fail("other", "failed", run_error(run));
  return {{"confirmed", false}, {"ok", true}, {"provider", "other"}, {"via", "media_keys"}};
}

Result open_url(const bridge::Env& env, const std::string& link) {
  const bridge::Answer run = env.run("/usr/bin/open", {link}, kOpenLimit);
  if (run.value("ok", false) != true) return fail("youtube_music", "failed", run_error(run));
  // ok means that the link was handed over, not that anything plays.
  return {{"confirmed", false}, {"ok", true}, {"opened", link}, {"provider", "youtube_music"}};
}

Result fail(const std::string& provider, const std::string& code, const std::string& message) {
  return {{"code", code}, {"error", message}, {"ok", false}, {"provider", provider}};
}

Result not_running(const std::string& provider, const std::string& app) {
  return fail(provider, "not_running", app + " isn't open");
}

std::string out_of(const bridge::Answer& run) {
  const auto it = run.find("stdout");
  return it != run.end() && it->is_string() ? bridge::trim(it->get<std::string>()) : std::string();
}

std::string run_error(const bridge::Answer& run) {
  std::string text = "failed";
  if (auto err = run.find("stderr"); err != run.end() && err->is_string() && !err->get<std::string>().empty())
    text = err->get<std::string>();
  else if (auto e = run.find("error"); e != run.end() && e->is_string()) text = e->get<std::string>();
  return bridge::first_chars(text, 200);
}

// Waits while a duck or restore is running. The mutex is not recursive, so code that already holds
// it must not call this.
bool holds_lowered(Ducking& ducking) {
  std::lock_guard hold(ducking.lock);
  return ducking.DUCKED.has_value();
}

Result cmd_duck(const bridge::Env& env) {
  if (!env.ducking) return {{"ducked", false}, {"ok", true}};
  // Held while the programs run, so a restore that arrives midway waits and then finds the
  // finished record.
  std::lock_guard hold(env.ducking->lock);
  if (env.ducking->EXITING.load()) return {{"ducked", false}, {"ok", true}};
  // Lowering again would save the lowered volume as the original: 75 became 30, and a second pass
  // would store 30 and set 12.
  if (env.ducking->DUCKED) return {{"ducked", true}, {"ok", true}};
  // Stops at the first player lowered, as DUCKED has room for one.
  for (const std::string app : {"Spotify", "Music"})
    if (auto lowered = lower_player(env, app)) return *lowered;
  return {{"ducked", false}, {"ok", true}};
}

Result cmd_restore(const bridge::Env& env) {
  if (!env.ducking) return {{"ok", true}, {"restored", false}};
  std::lock_guard hold(env.ducking->lock);
  // The record is emptied before anything runs, so a second restore does nothing, even if setting
  // the volume fails.
  std::optional<Lowered> saved = std::exchange(env.ducking->DUCKED, std::nullopt);
  if (!saved) return {{"ok", true}, {"restored", false}};
  // A player closed in the meantime is left alone, since the script would open it again.
  if (running(env, saved->app)) set_volume(env, saved->app, clamp_level(saved->volume));
  return {{"app", saved->app}, {"ok", true}, {"restored", true}, {"volume", saved->volume}};
}

Result exec(const std::string& command, const json& payload, const bridge::Env& env) {
  const std::string provider = provider_of(payload);
  if (command == "play") return play(env, provider, payload);
  if (command == "pause" || command == "next" || command == "previous") return transport(env, provider, command);
  if (command == "open") return open_player(env, provider);
  if (command == "volume") return volume(env, provider, payload);
  if (command == "now_playing") return now_playing(env, provider);
  if (command == "duck") return cmd_duck(env);
  if (command == "restore") return cmd_restore(env);
  // Unlike the answers built by fail, this one carries neither code nor provider.
  return {{"error", "Unknown music command."}, {"ok", false}};
}

}  // namespace music
