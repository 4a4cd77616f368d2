/*
 * Loads the settings record from its file and saves it back. Loading goes from text to JSON value
 * to record, with defaults wherever a step fails, then makes sure the theme name is one the pages
 * know. It saves again when that name had to be derived or replaced.
 */
#include "src/settings.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "src/atomic_file.h"
#include "src/failure_log.h"

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file gets past this test: it returns an empty string, which then fails to parse as
  // JSON.
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

Settings load_settings(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return Settings{};
  const auto value = parse_settings_text(*text);
  if (value.is_discarded()) {
    log_failure("settings file not read, defaults used", "the file is not JSON");
    return Settings{};
  }

  // Asked of the raw value, because read_settings gives a missing key its default and the
  // difference is lost afterwards.
  const bool had_theme_name = value.is_object() && value.contains("theme_name");
  auto read = read_settings(value);
  if (!read) log_failure("settings file not read, defaults used", read.error());
  Settings s = read ? std::move(read).value() : Settings{};

  if (had_theme_name) {
    if (is_theme_name(s.theme_name)) return s;
    s.theme_name = std::string(default_theme_name());
  } else if (s.skin == "classic") {
    // The skin is tried before the palette: "classic" with palette "sky" gives "steampunk", while
    // "orvel" with "sky" gives "sky".
    s.theme_name = "steampunk";
  } else if (is_palette_name(s.palette)) {
    s.theme_name = s.palette;
  } else {
    s.theme_name = std::string(default_theme_name());
  }
  save_settings(path, s);
  return s;
}

void save_settings(const std::filesystem::path& path, const Settings& s) {
  if (auto saved = atomic_file::replace(path, settings_file_text(s)); !saved)
    log_failure("settings not saved", saved.error());
}
