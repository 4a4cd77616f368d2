// The Tray port as a status notifier item (libayatana-appindicator); where
// no tray host watches, the library shows an XEmbed icon instead.
#pragma once

#include <memory>
#include <vector>

#include "shell/gtk/menu_items.h"
#include "shell/ports.h"

typedef struct _AppIndicator AppIndicator;

namespace gtkshell {

class AppIndicatorTray : public shell::Tray {
 public:
  AppIndicatorTray();
  ~AppIndicatorTray() override;
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  shell::Status show(const shell::TrayIcon& icon, const std::vector<shell::MenuEntry>& menu,
                     shell::MenuChosen chosen) override;
  void set_checked(std::string_view id, bool on) override;

 private:
  AppIndicator* indicator_ = nullptr;
  std::vector<shell::MenuEntry> entries_;
  MenuBuild build_;
};

}  // namespace gtkshell
