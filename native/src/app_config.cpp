#include "src/app_config.h"

#include <cstdlib>

#include "build_settings.h"
#include "src/settings_json.h"

namespace {

// The shell commands the pages may call, by facility.
std::set<std::string, std::less<>> shell_commands_allowed() {
  // clang-format off
  return {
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
  // clang-format on
}

}  // namespace

shell::AppContext build_app_context() {
  shell::AppContext ctx;
  ctx.identity = {"Tembrolin", TEMBROLIN_VERSION, "app.tembrolin.desktop", "vonu-mate-spike",
                  "Tembrolin for Mac — Zib on the desktop + the dashboard"};
  ctx.own_origin = "tembrolin://app";
  ctx.service_host = TEMBROLIN_SERVICE_HOST;
  ctx.updater = {{TEMBROLIN_UPDATER_ENDPOINT}, TEMBROLIN_UPDATER_PUBKEY};
  // The pages paint and migrate with the native record's own values.
  ctx.page_values = {
      {"themeNames", kThemeNames}, {"paletteNames", kPaletteNames}, {"settingsDefaults", settings_value(Settings{})}};
#if TEMBROLIN_DEV_TRUST
  ctx.dev_trust = shell::dev_trust_from(std::getenv("TEMBROLIN_DEV_CERT"), ctx.service_host);
#endif

  shell::WindowDef dashboard;
  dashboard.label = "dashboard";
  dashboard.page = "dashboard.html";
  dashboard.title = "Tembrolin";
  dashboard.width = 1280;
  dashboard.height = 820;
  dashboard.min_size = std::pair{1100, 700};
  dashboard.centered = true;
  dashboard.resizable = true;
  dashboard.decorations = true;
  dashboard.transparent = true;
  dashboard.focus = true;
  dashboard.transparent_background = true;

  shell::WindowDef mate;
  mate.label = "mate";
  mate.page = "mate.html";
  mate.title = "Zib";
  mate.width = 280;
  mate.height = 400;
  mate.resizable = false;
  mate.decorations = false;
  mate.transparent = true;
  mate.focus = false;
  mate.always_on_top = true;
  mate.all_workspaces = true;
  mate.skip_taskbar = true;

  ctx.windows = {dashboard, mate};
  ctx.acl.windows = {"dashboard", "mate", "settings"};
  ctx.acl.commands = shell_commands_allowed();
  return ctx;
}

shell::WindowDef settings_window() {
  shell::WindowDef settings;
  settings.label = "settings";
  settings.page = "settings.html";
  settings.title = "Settings";
  settings.width = 640;
  settings.height = 700;
  settings.centered = true;
  settings.resizable = false;
  settings.minimizable = false;
  settings.transparent = true;
  settings.transparent_background = true;
  return settings;
}
