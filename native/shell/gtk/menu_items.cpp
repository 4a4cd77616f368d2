#include "shell/gtk/menu_items.h"

#include <gtk/gtk.h>

namespace gtkshell {

namespace {

struct Accel {
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
};

// "Shift+Ctrl+Z" → Z with Shift and Control; the key is one character.
Accel parse_accel(const std::string& text) {
  Accel a;
  unsigned mods = 0;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    if (plus == std::string::npos || plus + 1 == text.size()) break;
    const std::string part = text.substr(start, plus - start);
    if (part == "Ctrl") mods |= GDK_CONTROL_MASK;
    else if (part == "Shift") mods |= GDK_SHIFT_MASK;
    else if (part == "Alt") mods |= GDK_MOD1_MASK;
    else if (part == "Super") mods |= GDK_SUPER_MASK;
    start = plus + 1;
  }
  const std::string key = text.substr(start);
  if (g_utf8_strlen(key.c_str(), -1) == 1)
    a.key = gdk_unicode_to_keyval(g_unichar_tolower(g_utf8_get_char(key.c_str())));
  a.mods = static_cast<GdkModifierType>(mods);
  return a;
}

struct Activation {
  const shell::MenuEntry* entry;
  MenuBuild* build;
};

void on_activate(GtkMenuItem*, Activation* a) { a->build->activated(*a->entry); }

gboolean on_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  a->build->activated(*a->entry);
  return TRUE;
}

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

GtkWidget* build_item(const shell::MenuEntry& e, MenuBuild& build) {
  using Kind = shell::MenuEntry::Kind;
  if (e.kind == Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* item = nullptr;
  if (e.kind == Kind::check) {
    item = gtk_check_menu_item_new_with_label(e.text.c_str());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
    build.checks[e.id] = item;
  } else {
    item = gtk_menu_item_new_with_label(e.text.c_str());
  }
  if (e.kind == Kind::submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(e.children, build));
    return item;
  }
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Activation{&e, &build}, free_activation,
                        static_cast<GConnectFlags>(0));
  if (build.accels && !e.accelerator.empty()) {
    const Accel a = parse_accel(e.accelerator);
    if (a.key) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), a.key, a.mods);
      if (!e.page_keys) {
        GClosure* closure = g_cclosure_new(G_CALLBACK(on_accel), new Activation{&e, &build}, free_activation);
        gtk_accel_group_connect(build.accels, a.key, a.mods, static_cast<GtkAccelFlags>(0), closure);
      }
    }
  }
  return item;
}

}  // namespace

GtkWidget* build_menu(const std::vector<shell::MenuEntry>& entries, MenuBuild& build) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& e : entries) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(e, build));
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace gtkshell
