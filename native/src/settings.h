// The user's preferences: one flat record, its defaults, the rules by which it
// is read from JSON, its written forms and the settings file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

constexpr std::string_view default_theme_name() { return "dawn"; }
// One of the seven themes a page can show.
bool is_theme_name(std::string_view name);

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

// Reads a record from an object (by key) or an array (by position); any other
// value, or any value of the wrong type, is a misfit, answered with a text
// "invalid type: FOUND, expected NEEDED" (or "invalid value"/"invalid length").
std::variant<Settings, std::string> read_settings(const nlohmann::json& value);
std::variant<Settings, std::string> read_settings(const nlohmann::ordered_json& value);

// The value form: an object of the 32 keys in stored order.
nlohmann::ordered_json settings_value(const Settings& s);
// The compact form: answers and event payloads.
std::string settings_compact(const Settings& s);
// The file form: two-space indent, no newline after the closing brace.
std::string settings_file_text(const Settings& s);

// A number as the written forms carry it: shortest text that reads back to
// the same double, whole numbers keeping ".0". `v` must be finite.
std::string format_number(double v);

// Never fails: a missing, unreadable or unparsable file gives the defaults and
// is left alone; an older file gets its theme name and is written back.
Settings load_settings(const std::filesystem::path& path);

// Never reports a failure. Writes a temporary file next to `path`, flushes it
// to disk and renames it over the old file, so a crash leaves either record.
void save_settings(const std::filesystem::path& path, const Settings& s);
