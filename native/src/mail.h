// Mail drafts: a new, visible message in Mail with recipients, subject and
// text filled in, never sent. The request is checked strictly first; the
// values reach Mail as arguments of one fixed script, never inside its text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "src/bridge_router.h"

namespace mail {

// The fixed script; its run handler takes subject, body, "to" lines, "cc" lines.
extern const std::string_view kScript;

// The trimmed addresses at `key`, or the refusal's message.
shell::Result<std::vector<std::string>> addr_list(const nlohmann::json& payload, std::string_view key, bool required);
bool valid_address(std::string_view address);

bridge::Answer compose(const nlohmann::json& payload, const bridge::Env& env);

}  // namespace mail
