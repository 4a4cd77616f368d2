// The Mac skills: the most recently used document of a kind found through
// Spotlight and opened by a single-use token, new documents in an editor,
// Word documents the service sends saved under Documents/Tembrolin and
// opened, and approved text pasted into the field in use. Every program runs
// through the bridge's runner.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "src/bridge_router.h"
#include "src/mac_tokens.h"

namespace mac_skills {

using bridge::Answer;

// A path's leading "/" removed and every "." in the rest made "_".
std::string action_name(std::string_view path);

// The kind's extensions (the kind lower-cased; none when missing); none for
// a kind not in the table.
std::optional<std::vector<std::string_view>> extensions(std::string_view kind);
// Absolute; no hidden, "cache", "caches", "library" or ".app" component; an
// extension of the kind.
bool allowed_path(std::string_view path, std::string_view kind);
// A bundle named app + ".app" in /Applications, /System/Applications or
// HOME/Applications.
bool app_installed(std::string_view app, const bridge::Env& env);
// The editor the payload's `app` names (trimmed first or not): "Microsoft
// Word" for none, "" or "word"; none for a word not known.
std::optional<std::string> editor(const nlohmann::json& payload, bool trimmed);
// An AppleScript string literal, quotes included.
std::string script_literal(std::string_view text);
// The Spotlight query for documents of these extensions used in the last seven days.
std::string spotlight_query(const std::vector<std::string_view>& extensions);
Answer osascript(const std::string& script, uint64_t seconds, const bridge::Env& env);

// The file name the service's `filename` becomes, ".docx" included.
std::string document_name(std::string_view filename);
// The document's bytes from its base64 text, or the refusal's message.
shell::Result<std::string> document_data(std::string_view docx_b64);
// The scripts, for the tests' eyes.
std::string paste_script(std::string_view text);
std::string new_document_script(std::string_view app);
extern const std::string_view kAccessibilityDialog;

Answer find_last_document(const nlohmann::json& payload, const bridge::Env& env);
Answer open_document(const nlohmann::json& payload, const bridge::Env& env);
Answer new_document(const nlohmann::json& payload, const bridge::Env& env);
Answer write_document(const nlohmann::json& payload, const bridge::Env& env);
Answer type_text(const nlohmann::json& payload, const bridge::Env& env);

// The router of every "/mac." and "/mac_" path: the master switch, the
// action's name and its switch. `env` carries the clock, the Accessibility
// port and the shared state.
Answer exec(const std::string& path, const nlohmann::json& payload, const bridge::Caps& caps, const bridge::Env& env);

}  // namespace mac_skills
