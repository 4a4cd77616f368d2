// The user's preferences.
#pragma once

#include <filesystem>
#include <string>

struct Settings {
  bool dashboard_at_login = false;
  bool mate_enabled = true;
};

// Never fails: whatever is missing or unreadable takes its default.
Settings load_settings(const std::filesystem::path& path);
