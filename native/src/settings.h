// The settings file: the record (settings_keys.h) in its file form
// (settings_json.h), read at start and replaced whole at each save.
#pragma once

#include <filesystem>

#include "src/settings_json.h"
#include "src/settings_keys.h"

// Never fails: a missing, unreadable or unparsable file gives the defaults and
// is left alone, an unparsable one logged; an older file gets its theme name
// and is written back.
Settings load_settings(const std::filesystem::path& path);

// Writes a temporary file next to `path`, flushes it to disk and renames it
// over the old file, so a crash leaves either record. A failure is logged,
// not reported: the live record stays as it is.
void save_settings(const std::filesystem::path& path, const Settings& s);
