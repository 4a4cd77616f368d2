// Decides whether an AppleScript the service sent may run: an allow-list on
// its text, by the applications the skill switches allow. Purely textual; the
// script that runs is the one received, unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace bridge {

// Every "¬" and run of white space becomes one space, both ends trimmed, then
// the whole is lower-cased.
std::string normalise_script(std::string_view script);

// The names written as literals after "application " and then after "app "
// in a normalised script, trimmed, in the order found, duplicates kept.
std::vector<std::string> target_apps(std::string_view text);

// Done when the script may run, else failed with the refusal message.
shell::Status check_script(std::string_view script, bool music, bool calendar);

}  // namespace bridge
