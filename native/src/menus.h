// The tray icon's menu and the application menu: their items, what each
// item does, and building both at start-up. Main thread.
#pragma once

#include <string_view>
#include <vector>

#include "shell/ports.h"
#include "shell/result.h"
#include "src/app.h"

// The tray menu, top to bottom; the mascot's mark as given.
std::vector<shell::MenuEntry> tray_menu(bool mate_checked);

// The application menu's three menus, with Ctrl where a Mac has Cmd.
std::vector<shell::MenuEntry> app_menu(const shell::Identity& identity);

// Each acts on the ids of its own menu only and ignores every other id.
void handle_tray_menu(App& app, std::string_view id);
void handle_app_menu(App& app, std::string_view id);

// Every chosen item reaches both handlers, as their ids are unique across both menus.
void handle_menu_event(App& app, std::string_view id);

// What the tray is handed: the identity's tray id and tooltip, and the
// application icon under the bundle id in `icon_theme_folder`.
shell::TrayIcon tray_icon(const shell::Identity& identity, const std::string& icon_theme_folder);

// Puts the tray icon up (with the mascot's mark as the settings say) and
// gives the dashboard its menu; the app's ports that are null are skipped.
// The mascot's check item then lives in AppState.tray_mate_item.
shell::Status build_tray_and_menus(App& app, const std::string& icon_theme_folder);
