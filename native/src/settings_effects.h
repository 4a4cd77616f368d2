// What a settings change does beyond the record: the talk shortcut and the
// mascot window. Each is called with the settings lock released and reads the
// stored record itself.
#pragma once

#include "shell/result.h"

class App;

struct SettingsEffects {
  virtual ~SettingsEffects() = default;
  // Registers the talk shortcut from the stored record, or fails with why not.
  virtual shell::Status apply_shortcut(App& app) = 0;
  // Shows and places, or hides, the mascot as `mate_enabled` says.
  virtual void apply_mate_visibility(App& app) = 0;
  virtual void place_mate(App& app, bool force) = 0;
};

// Does nothing; stands in while the shortcut and mascot have no owner.
SettingsEffects& no_settings_effects();
