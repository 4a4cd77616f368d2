// The music skill: Spotify and Music driven by AppleScript, the YouTube
// Music web player by links, any other player by the media keys; and the
// ducking that lowers the playing player while Zib speaks or listens.
// Every program runs through the request's runner; every answer is a
// MusicResult, an object that always carries `ok`.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "src/bridge_router.h"

namespace music {

using Result = nlohmann::json;

// The player this program lowered, and its volume before.
struct Lowered {
  std::string app;  // "Spotify" or "Music"
  int64_t volume = 0;
};

// Process-wide (held by AppState): DUCKED under `lock`, which duck and
// restore hold for their whole run, programs included; EXITING, set once at
// exit, after which nothing is lowered.
struct Ducking {
  std::mutex lock;
  std::optional<Lowered> DUCKED;
  std::atomic<bool> EXITING{false};
};

// Whether a lowered player waits for its restore.
bool holds_lowered(Ducking& ducking);

// A player's state as it reports it, in lower case; "unknown" when unreadable.
struct Reading {
  std::string state = "unknown";
  std::optional<std::string> track;
  std::optional<std::string> artist;
};

// The command word (the tail of a "/music." path) with its payload.
Result exec(const std::string& command, const nlohmann::json& payload, const bridge::Env& env);
Result cmd_duck(const bridge::Env& env);
Result cmd_restore(const bridge::Env& env);

// Safe inside an AppleScript string: at most 200 characters, quotes and
// backslashes escaped, tab and line breaks as spaces, other controls dropped,
// trimmed.
std::string esc(std::string_view text);

bool running(const bridge::Env& env, const std::string& app);
// Starts the player when it does not run and waits until it does.
bool launch(const bridge::Env& env, const std::string& app);
bridge::Answer osa(const bridge::Env& env, const std::string& script, uint64_t seconds);
bool set_volume(const bridge::Env& env, const std::string& app, int64_t level);
Reading read_now_playing(const bridge::Env& env, const std::string& app);
Result np_json(const bridge::Env& env, const std::string& provider, const std::string& app);

// tell application APP to VERB, for Spotify and Music only.
std::optional<std::string> transport_script(const std::string& app, std::string_view command);
// The script, or why the request cannot be played.
shell::Result<std::string> spotify_play_script(const std::string& uri, const std::string& query);
// The Music library search for the first six words; why not when none is left.
shell::Result<std::string> music_search_script(const std::string& query, bool playlist_first);
// The media-key script for a key code.
std::string media_key_script(int key);
// The web player's search link for a query, cut to 200 characters and
// percent-encoded byte by byte.
std::string web_search_link(std::string_view base, std::string_view query);

Result press_media_key(const bridge::Env& env, std::string_view command);
Result open_url(const bridge::Env& env, const std::string& link);
Result fail(const std::string& provider, const std::string& code, const std::string& message);
Result not_running(const std::string& provider, const std::string& app);
// The run's stdout trimmed at both ends; "" when missing.
std::string out_of(const bridge::Answer& run);
// stderr when non-empty, else error, else "failed"; the first 200 characters.
std::string run_error(const bridge::Answer& run);

}  // namespace music
