#include "shell/gtk/app_indicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace gtkshell {

AppIndicatorTray::AppIndicatorTray() = default;

AppIndicatorTray::~AppIndicatorTray() {
  if (indicator_) g_object_unref(indicator_);
}

shell::Status AppIndicatorTray::show(const shell::TrayIcon& icon, const std::vector<shell::MenuEntry>& menu,
                                     shell::MenuChosen chosen) {
  if (indicator_) return shell::fail("the tray icon is shown already");
  entries_ = menu;
  build_.activated = [chosen = std::move(chosen)](const shell::MenuEntry& e) {
    if (chosen && !e.id.empty()) chosen(e.id);
  };
  GtkWidget* gtk_menu = build_menu(entries_, build_);
  indicator_ = app_indicator_new(icon.id.c_str(), icon.icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) {
    gtk_widget_destroy(gtk_menu);
    return shell::fail("the tray icon could not be made");
  }
  if (!icon.icon_theme_folder.empty()) app_indicator_set_icon_theme_path(indicator_, icon.icon_theme_folder.c_str());
  // Status notifier items carry a title where a tray shows a tooltip.
  app_indicator_set_title(indicator_, icon.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void AppIndicatorTray::set_checked(std::string_view id, bool on) {
  auto it = build_.checks.find(id);
  if (it != build_.checks.end()) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), on);
}

}  // namespace gtkshell
