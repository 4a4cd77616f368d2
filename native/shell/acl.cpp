/*
 * Decides which shell commands a page may call, by a fixed list of names and a fixed set of window
 * labels. acl_admits requires both: the label is tested first, then the name is searched in the
 * list from acl_allowed_commands. The answer does not depend on which known window asks, so a name
 * added to the list is open to all three. acl_refusal words the reply for a call that is turned
 * down.
 */
#include "acl.h"

#include <algorithm>

namespace shell {

// Built on the first call and kept until the process ends, so the returned reference stays valid;
// the views point at string literals. Adding a name here permits it but does not implement it:
// Bridge::invoke also needs a command registered under the same name.
const std::vector<std::string_view>& acl_allowed_commands() {
  static const std::vector<std::string_view> allowed = {
      // app (8)
      "app:version", "app:name", "app:identifier", "app:bundle_type", "app:shell_version",
      "app:supports_multiple_windows", "app:register_listener", "app:remove_listener",
      // event (4)
      "event:listen", "event:unlisten", "event:emit", "event:emit_to",
      // window (34): reading state, toggling maximise, six actions
      "window:title", "window:theme", "window:scale_factor", "window:inner_position",
      "window:outer_position", "window:inner_size", "window:outer_size", "window:current_monitor",
      "window:primary_monitor", "window:available_monitors", "window:monitor_from_point",
      "window:cursor_position", "window:get_all_windows", "window:is_focused", "window:is_visible",
      "window:is_decorated", "window:is_resizable", "window:is_maximized", "window:is_minimized",
      "window:is_fullscreen", "window:is_always_on_top", "window:is_closable",
      "window:is_maximizable", "window:is_minimizable", "window:is_enabled", "window:activity_name",
      "window:scene_identifier", "window:toggle_maximize", "window:close",
      "window:set_background_color", "window:set_effects", "window:set_focus", "window:set_theme",
      "window:start_dragging",
      // webview (4)
      "webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
      "webview:toggle_devtools",
      // menu (22)
      "menu:new", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at",
      "menu:items", "menu:get", "menu:popup", "menu:create_default", "menu:set_as_app_menu",
      "menu:set_as_window_menu", "menu:set_as_windows_menu_for_app", "menu:set_as_help_menu_for_app",
      "menu:text", "menu:set_text", "menu:is_enabled", "menu:set_enabled", "menu:set_accelerator",
      "menu:is_checked", "menu:set_checked", "menu:set_icon",
      // tray (12)
      "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
      "tray:set_menu", "tray:set_tooltip", "tray:set_title", "tray:set_visible",
      "tray:set_show_menu_on_left_click", "tray:set_menu_on_left_click", "tray:set_temp_dir_path",
      // path (8)
      "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
      "path:basename", "path:extname", "path:is_absolute",
      // image (5)
      "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
      // resources (1)
      "resources:close",
      // launch at login (3)
      "autostart:enable", "autostart:disable", "autostart:is_enabled",
      // notifications (3)
      "notification:is_permission_granted", "notification:request_permission", "notification:notify",
  };
  return allowed;
}

bool is_known_window(std::string_view label) {
  return label == "dashboard" || label == "mate" || label == "settings";
}

// Matching is exact and case-sensitive: "window:close" from "mate" is admitted, while
// "window:Close" from it, or "window:close" from an unlisted label, is not.
bool acl_admits(std::string_view name, std::string_view label) {
  if (!is_known_window(label)) return false;
  const auto& allowed = acl_allowed_commands();
  return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

// Bridge gives this same text for an unregistered command, an unlisted one and an untrusted page,
// so the wording does not reveal which applied.
std::string acl_refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace shell
