// GTK menus for the program's menu entries, shared by the tray and the
// window menus.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/ports.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace gtkshell {

struct MenuBuild {
  // Told the entry of an activated item. Runs during the activation, so also
  // when a check item's mark is set from code.
  std::function<void(const shell::MenuEntry&)> activated;
  // Set: accelerators are shown and, unless the page's keys act, bound in it.
  GtkAccelGroup* accels = nullptr;
  // Filled with the check items by id.
  std::map<std::string, GtkWidget*, std::less<>> checks;
};

// A GtkMenu of `entries`, which must outlive it; `build` too.
GtkWidget* build_menu(const std::vector<shell::MenuEntry>& entries, MenuBuild& build);

}  // namespace gtkshell
