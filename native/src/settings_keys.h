// The user's preferences: one flat record, its defaults and its keys in
// stored order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// The themes a page can show.
inline constexpr std::array<std::string_view, 7> kThemeNames = {
    "dawn", "sky", "sun", "clay", "glass", "night", "steampunk"};
bool is_theme_name(std::string_view name);
constexpr std::string_view default_theme_name() { return "dawn"; }

// The palettes of the records before theme names, each now a theme of its own.
inline constexpr std::array<std::string_view, 4> kPaletteNames = {"dawn", "sky", "sun", "night"};
bool is_palette_name(std::string_view name);

using MatePos = std::optional<std::pair<int32_t, int32_t>>;

// Members in stored order: the file, the answers and the event list the keys so.
struct Settings {
  bool mate_enabled = true;
  double scale = 1.0;
  std::string corner = "bottom-right";
  bool movable = false;
  MatePos custom_pos;  // physical pixels; absent while not movable
  bool pats_reply = true;
  bool bubble = true;
  bool gaze = true;
  bool battery_saver = true;
  bool emotion_glow = true;
  bool speak = true;
  double volume = 0.9;
  std::string talk_shortcut = "Alt+Shift+Space";
  bool talk_enabled = true;
  std::string talk_mode = "hold";
  std::string ui_lang = "en";
  bool thoughts_enabled = true;
  bool reminder_notifications = true;
  bool notification_permission_asked = false;
  bool dashboard_at_login = false;
  std::string theme = "dark";
  std::string skin = "orvel";
  std::string palette = "dawn";
  std::string appearance = "auto";
  std::string theme_name{default_theme_name()};
  bool skills_enabled = true;
  bool skill_music = true;
  bool skill_calendar = true;
  bool skill_files = true;
  bool skill_home = true;
  bool skill_apps = true;
  bool sync_calendar = false;

  bool operator==(const Settings&) const = default;
};

// One key of the record and the member that holds it.
struct SettingsKey {
  std::string_view name;
  std::variant<bool Settings::*, double Settings::*, std::string Settings::*, MatePos Settings::*> member;
};
constexpr size_t kSettingsKeyCount = 32;
// The keys in stored order.
const std::array<SettingsKey, kSettingsKeyCount>& settings_keys();
