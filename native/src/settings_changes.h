// Reading and changing the live settings record, and telling every window.
#pragma once

#include "shell/result.h"
#include "src/app.h"
#include "src/settings_effects.h"

// A copy of the live record.
Settings get_settings(App& app);

// Merges `patch` (an object of record keys) into the record, validates the
// keys it changes, stores and saves, applies the side effects and broadcasts.
// Answers the new record or the refusal text.
shell::Result<Settings> update_settings(App& app, SettingsEffects& effects, const shell::json& patch);

// Sends "settings-changed" with the whole record to every window.
void broadcast_settings(App& app);

// The effects the commands use: the app's own, else none.
SettingsEffects& settings_effects_of(App& app);
