/*
 * Changes the live settings record and carries the change outwards. update_settings merges,
 * checks, stores and saves within one `with` call, so no half-merged record becomes live. The
 * effects and the broadcast follow after that call, since both read the stored record again. If
 * the talk shortcut is refused, its two keys are rolled back while the rest of the patch stands.
 */
#include "src/settings_changes.h"

#include <cmath>
#include <limits>
#include <vector>

#include "src/failure_log.h"

namespace {

struct NoEffects : SettingsEffects {
  shell::Status apply_shortcut(App&) override { return {}; }
  void apply_mate_visibility(App&) override {}
  void place_mate(App&, bool) override {}
};

// One text key with a closed list of values. The member pointer lets a single loop compare the old
// and new record for each such key.
struct Check {
  std::string Settings::*member;
  std::vector<std::string_view> allowed;
  const char* what;
};

// "What must be a, b or c."
std::string refusal(const Check& check) {
  std::string text = std::string(check.what) + " must be ";
  for (size_t i = 0; i < check.allowed.size(); ++i) {
    // The last value is joined by " or ", earlier ones by a comma: "Appearance must be auto, light
    // or dark."
    if (i > 0) text += i + 1 == check.allowed.size() ? " or " : ", ";
    text += check.allowed[i];
  }
  return text + ".";
}

// Judges only values the patch changed: a stored value that no longer passes
// (a file edited by hand) must not refuse every later patch.
shell::Status validate(const Settings& old, const Settings& next) {
  static const Check checks[] = {
      {&Settings::skin, {"orvel", "classic"}, "Style"},
      {&Settings::palette, {kPaletteNames.begin(), kPaletteNames.end()}, "Palette"},
      {&Settings::appearance, {"auto", "light", "dark"}, "Appearance"},
      {&Settings::theme_name, {kThemeNames.begin(), kThemeNames.end()}, "Theme"},
  };
  for (const auto& check : checks) {
    const std::string& value = next.*check.member;
    if (value == old.*check.member) continue;
    bool allowed = false;
    for (auto a : check.allowed) allowed = allowed || value == a;
    if (!allowed) return shell::fail(refusal(check));
  }
  return {};
}

bool has_key(const shell::json& patch, const char* key) { return patch.is_object() && patch.contains(key); }

void apply_mascot(App& app, SettingsEffects& effects, const Settings& old, const Settings& next) {
  if (next.mate_enabled != old.mate_enabled) {
    effects.apply_mate_visibility(app);  // shows and places, or hides
    // Showing the mascot already places it with the new scale and corner, and a hidden one needs
    // no place, so a second placement is skipped.
    return;
  }
  // A patch that changes only `custom_pos` does not move the window from here.
  if (std::fabs(next.scale - old.scale) > std::numeric_limits<double>::epsilon() || next.corner != old.corner ||
      next.movable != old.movable)
    effects.place_mate(app, true);
}

}  // namespace

SettingsEffects& no_settings_effects() {
  static NoEffects none;
  return none;
}

SettingsEffects& settings_effects_of(App& app) {
  return app.settings_effects ? *app.settings_effects : no_settings_effects();
}

Settings get_settings(App& app) { return app.state().settings.get(); }

shell::Result<Settings> update_settings(App& app, SettingsEffects& effects, const shell::json& patch) {
  AppState& state = app.state();
  Settings old;
  auto stored = state.settings.with([&](Settings& live) -> shell::Result<Settings> {
    // Copied inside the lock, so it is the exact record this patch replaces; validation, the
    // rollback and the mascot comparison rely on it.
    old = live;
    nlohmann::ordered_json merged = settings_value(live);
    // Values go in unchecked and read_settings judges their types; keys it doesn't know are
    // ignored. A patch that is not an object merges nothing.
    if (patch.is_object())
      for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = nlohmann::ordered_json(it.value());
    auto next = read_settings(merged);
    if (!next) return next;
    if (auto valid = validate(old, *next); !valid) return shell::fail(valid.error());
    // Keeps the rule that a position exists only while the mascot is movable, even if the patch
    // sends both keys.
    if (!next->movable) next->custom_pos.reset();
    live = *next;
    save_settings(state.settings_path, live);
    return next;
  });
  if (!stored) return stored;
  const Settings& next = *stored;

  // Presence of the key counts, not a changed value: sending the same shortcut again registers it
  // again.
  if (has_key(patch, "talk_shortcut") || has_key(patch, "talk_enabled")) {
    if (auto applied = effects.apply_shortcut(app); !applied) {
      // Restores two members instead of assigning `old`, which would also undo the patch's other
      // keys and anything stored in the meantime.
      state.settings.with([&](Settings& live) {
        live.talk_shortcut = old.talk_shortcut;
        live.talk_enabled = old.talk_enabled;
        save_settings(state.settings_path, live);
      });
      // The previous shortcut again; the answer is the refusal either way.
      if (auto again = effects.apply_shortcut(app); !again) log_failure("talk shortcut not registered", again.error());
      // The rest of the patch is stored, so the mascot follows it all the same.
      apply_mascot(app, effects, old, next);
      broadcast_settings(app);
      return shell::fail("That shortcut can't be used (" + applied.error() + "). Try another one.");
    }
  }
  apply_mascot(app, effects, old, next);
  broadcast_settings(app);
  return next;
}

// Reads the record afresh, so after a rollback the windows get the restored shortcut and not the
// refused one.
void broadcast_settings(App& app) {
  const Settings copy = app.state().settings.get();
  app.bridge.emit_raw("settings-changed", settings_compact(copy));
}
