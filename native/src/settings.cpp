#include "settings.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

Settings load_settings(const std::filesystem::path& path) {
  Settings s;
  std::ifstream in(path, std::ios::binary);
  if (!in) return s;
  std::stringstream text;
  text << in.rdbuf();
  auto v = nlohmann::json::parse(text.str(), nullptr, false);
  if (!v.is_object()) return s;
  if (auto it = v.find("dashboard_at_login"); it != v.end() && it->is_boolean()) s.dashboard_at_login = *it;
  if (auto it = v.find("mate_enabled"); it != v.end() && it->is_boolean()) s.mate_enabled = *it;
  return s;
}
