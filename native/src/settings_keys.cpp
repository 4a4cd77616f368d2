/*
 * Holds the table that ties each JSON key to its member of Settings, and looks names up in the
 * header's theme and palette lists. The reader and the writers of the record loop over this table,
 * so a member without a row here is neither loaded nor saved.
 */
#include "src/settings_keys.h"

#include <algorithm>

bool is_theme_name(std::string_view name) {
  return std::find(kThemeNames.begin(), kThemeNames.end(), name) != kThemeNames.end();
}

// Compares exactly, case included. Palettes are a subset of the themes: "steampunk" is a theme
// name but no palette.
bool is_palette_name(std::string_view name) {
  return std::find(kPaletteNames.begin(), kPaletteNames.end(), name) != kPaletteNames.end();
}

// Built on the first call and alive until the program ends, so the reference may be kept. Row
// order is part of the format, since records given as arrays are read by position. The count must
// match: a missing row would leave an entry with an empty name and a null member pointer.
const std::array<SettingsKey, kSettingsKeyCount>& settings_keys() {
  static const std::array<SettingsKey, kSettingsKeyCount> keys = {{
      {"mate_enabled", &Settings::mate_enabled},
      {"scale", &Settings::scale},
      {"corner", &Settings::corner},
      {"movable", &Settings::movable},
      {"custom_pos", &Settings::custom_pos},
      {"pats_reply", &Settings::pats_reply},
      {"bubble", &Settings::bubble},
      {"gaze", &Settings::gaze},
      {"battery_saver", &Settings::battery_saver},
      {"emotion_glow", &Settings::emotion_glow},
      {"speak", &Settings::speak},
      {"volume", &Settings::volume},
      {"talk_shortcut", &Settings::talk_shortcut},
      {"talk_enabled", &Settings::talk_enabled},
      {"talk_mode", &Settings::talk_mode},
      {"ui_lang", &Settings::ui_lang},
      {"thoughts_enabled", &Settings::thoughts_enabled},
      {"reminder_notifications", &Settings::reminder_notifications},
      {"notification_permission_asked", &Settings::notification_permission_asked},
      {"dashboard_at_login", &Settings::dashboard_at_login},
      {"theme", &Settings::theme},
      {"skin", &Settings::skin},
      {"palette", &Settings::palette},
      {"appearance", &Settings::appearance},
      {"theme_name", &Settings::theme_name},
      {"skills_enabled", &Settings::skills_enabled},
      {"skill_music", &Settings::skill_music},
      {"skill_calendar", &Settings::skill_calendar},
      {"skill_files", &Settings::skill_files},
      {"skill_home", &Settings::skill_home},
      {"skill_apps", &Settings::skill_apps},
      {"sync_calendar", &Settings::sync_calendar},
  }};
  return keys;
}
