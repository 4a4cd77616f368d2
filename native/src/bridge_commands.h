// The bodies of bridge_exec, bridge_info and speak_text. Each runs as one
// task on the pool for blocking work and answers a value, never an error:
// a body that ends abnormally answers a refusal instead.
#pragma once

#include <string>

#include "src/app.h"
#include "src/bridge_router.h"

// The seven switches, copied under the settings lock.
bridge::Caps bridge_caps(App& app);

// Programs start by their Mac paths behind the tool root (empty outside test
// builds), which also holds the Mac's system folders; HOME as it is now; the
// app's Accessibility port, Mac skills' state and music ducking.
bridge::Env bridge_env(App& app);

shell::Reply bridge_exec_reply(App& app, const std::string& path, const shell::json& payload, const bridge::Env& env);
shell::Reply bridge_info_reply(App& app, const bridge::Env& env);
shell::Reply speak_text_reply(App& app, const std::string& text, const bridge::Env& env);

// spotify_now_playing: a NowPlayingTrack, null, or an error text.
shell::Reply spotify_now_playing_reply(const bridge::Env& env);

// Puts back a player lowered while Zib spoke, at exit on the main thread:
// each program may take a second, and none starts after the first second.
void restore_music_at_exit(App& app);
// Puts it back off the main thread when the page that would have asked for
// it is gone (its web process ended).
void restore_music_soon(App& app);
