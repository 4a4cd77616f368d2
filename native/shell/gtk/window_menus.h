// The WindowMenus port on GTK: a window's menus pop up from F10 (the
// desktop's key for an application's menu) and their accelerators are bound
// in the window; standard items act on the window and its page.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/gtk/menu_items.h"
#include "shell/gtk/window_host.h"
#include "shell/ports.h"

namespace gtkshell {

class WindowMenuBar : public shell::WindowMenus {
 public:
  WindowMenuBar(WindowHost& windows, const shell::Identity& identity);
  ~WindowMenuBar() override;
  WindowMenuBar(const WindowMenuBar&) = delete;
  WindowMenuBar& operator=(const WindowMenuBar&) = delete;

  shell::Status set_menus(std::string_view label, const std::vector<shell::MenuEntry>& menus,
                          shell::MenuChosen chosen) override;

 private:
  struct Window;
  WindowHost& windows_;
  const shell::Identity& identity_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> menus_;
};

}  // namespace gtkshell
