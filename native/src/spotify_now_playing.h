// The track Spotify is playing, for the now-playing widget: two programs
// through the bridge's runner, each bounded, so a player that hangs costs
// the widget one late answer rather than the widget.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "shell/result.h"
#include "src/bridge_router.h"

// How long the script may take before the reading gives up.
inline constexpr uint64_t kSpotifyReadLimit = 5;

// The 7 fields Spotify's script answers, separated by U+001E.
extern const char* const kSpotifyTrackScript;

// The NowPlayingTrack the script's output holds, null for an empty one, or
// why it cannot be read.
shell::Result<nlohmann::json> parse_spotify_track(const std::string& out);

// A NowPlayingTrack, null when Spotify runs no track, or an error text.
shell::Result<nlohmann::json> read_spotify_track(const bridge::Env& env);
