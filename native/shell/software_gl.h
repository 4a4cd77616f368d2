// Drawing where the GL driver renders in software (no GPU). WebKit's GL
// compositor then spends tens of milliseconds of CPU on each frame of a large
// window (about 90 ms for the dashboard's, measured), where painting the same
// frame without it costs a few: such machines draw without compositing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct GlFacts {
  bool compositing_chosen = false;       // WebKit's own switch for it is in the environment
  bool software_forced = false;          // LIBGL_ALWAYS_SOFTWARE is on
  std::vector<std::string> dri_entries;  // the names in /dev/dri, none where it is missing
};

// A boolean environment value as Mesa reads one.
bool env_flag_on(const char* value);

// Without a render node there is no GPU to draw with; the user's own choice
// of compositing stands.
bool draw_without_compositing(const GlFacts& facts);

}  // namespace shell
