/*
 * Decides from facts gathered by the caller whether to draw without compositing; an explicit
 * compositing choice outranks forced software rendering, which outranks the device list.
 */
#include "shell/software_gl.h"

#include <algorithm>
#include <cctype>

namespace shell {

bool env_flag_on(const char* value) {
  if (!value) return false;
  std::string v(value);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == "1" || v == "y" || v == "yes" || v == "t" || v == "true";
}

bool draw_without_compositing(const GlFacts& facts) {
  if (facts.compositing_chosen) return false;
  if (facts.software_forced) return true;
  // An empty list, or one with just "card0", gives true; "renderD128" gives false.
  return std::none_of(facts.dri_entries.begin(), facts.dri_entries.end(), [](const std::string& name) {
    return std::string_view(name).starts_with("renderD");
  });
}

}  // namespace shell
