// The record's JSON: the rules by which it is read from a value or a file's
// text, and its written forms.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "src/settings_keys.h"

// Reads a record from an object (by key) or an array (by position); any other
// value, or any value of the wrong type, is a misfit, answered with a text
// "invalid type: FOUND, expected NEEDED" (or "invalid value"/"invalid length").
shell::Result<Settings> read_settings(const nlohmann::json& value);
shell::Result<Settings> read_settings(const nlohmann::ordered_json& value);

// The value of a settings file's text, discarded when the text is not JSON.
// A number beyond the range of a double misfits only its key.
nlohmann::json parse_settings_text(std::string_view text);

// The value form: an object of the 32 keys in stored order.
nlohmann::ordered_json settings_value(const Settings& s);
// The compact form: answers and event payloads.
std::string settings_compact(const Settings& s);
// The file form: two-space indent, no newline after the closing brace.
std::string settings_file_text(const Settings& s);

// A number as the written forms carry it: shortest text that reads back to
// the same double, whole numbers keeping ".0". `v` must be finite.
std::string format_number(double v);
