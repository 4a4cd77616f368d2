/*
 * Gives a window one popup menu with its keys and holds both until the bar is destroyed. set_menus
 * gathers the entries, an accelerator group and a callback into a Window record, has build_menu
 * turn them into a widget, then attaches the group to the GTK window and files the record under
 * its label. A chosen entry comes back through the activated callback, which passes standard
 * entries to act and reports the id of the others.
 */
#include "shell/gtk/window_menus.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace gtkshell {

// Held through a unique_ptr, so the addresses of entries and build that build_menu was given stay
// the same when the record moves into menus_.
struct WindowMenuBar::Window {
  std::string label;
  std::vector<shell::MenuEntry> entries;  // a menu of the window's menus
  MenuBuild build;
  GtkWidget* menu = nullptr;
  GtkAccelGroup* accels = nullptr;
  GtkWindow* window = nullptr;
};

namespace {

using Standard = shell::MenuEntry::Standard;

// Null unless the window's direct child is a web view; edit then does nothing.
WebKitWebView* page_of(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

void edit(GtkWindow* window, const char* command) {
  if (WebKitWebView* view = page_of(window)) webkit_web_view_execute_editing_command(view, command);
}

void act(GtkWindow* window, Standard what, const shell::Identity& identity) {
  switch (what) {
    case Standard::about:
      gtk_show_about_dialog(window, "program-name", identity.product_name.c_str(), "version", identity.version.c_str(),
                            "logo-icon-name", identity.bundle_id.c_str(), nullptr);
      break;
    case Standard::undo: edit(window, WEBKIT_EDITING_COMMAND_UNDO); break;
    case Standard::redo: edit(window, WEBKIT_EDITING_COMMAND_REDO); break;
    case Standard::cut: edit(window, WEBKIT_EDITING_COMMAND_CUT); break;
    case Standard::copy: edit(window, WEBKIT_EDITING_COMMAND_COPY); break;
    case Standard::paste: edit(window, WEBKIT_EDITING_COMMAND_PASTE); break;
    case Standard::select_all: edit(window, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Standard::minimize: gtk_window_iconify(window); break;
    case Standard::close_window: gtk_window_close(window); break;
    case Standard::none: break;
  }
}

gboolean pop_up(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* w = static_cast<GtkWidget**>(data);
  GtkWidget* menu = w[0];
  GtkWidget* window = w[1];
  gtk_menu_popup_at_widget(GTK_MENU(menu), window, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // TRUE tells GTK the key was handled, so F10 goes no further.
  return TRUE;
}

}  // namespace

WindowMenuBar::WindowMenuBar(WindowHost& windows, const shell::Identity& identity)
    : windows_(windows), identity_(identity) {}

WindowMenuBar::~WindowMenuBar() {
  for (auto& [label, w] : menus_) {
    // Looked up by label again, not through the stored pointer: a label without a window skips
    // this step, while the menu and group are still released.
    if (GtkWindow* window = windows_.native_window(label)) gtk_window_remove_accel_group(window, w->accels);
    gtk_widget_destroy(w->menu);
    g_object_unref(w->accels);
  }
}

shell::Status WindowMenuBar::set_menus(std::string_view label, const std::vector<shell::MenuEntry>& menus,
                                       shell::MenuChosen chosen) {
  GtkWindow* window = windows_.native_window(label);
  if (!window) return shell::fail("no window " + std::string(label) + " for its menus");
  // A second call for a label is refused before anything is allocated; it does not replace the
  // menus.
  if (menus_.count(label)) return shell::fail("the window " + std::string(label) + " has its menus already");
  auto w = std::make_unique<Window>();
  w->label = label;
  w->entries = menus;
  w->window = window;
  w->accels = gtk_accel_group_new();
  // Must be set before build_menu, which receives the group through build.
  w->build.accels = w->accels;
  const shell::Identity& identity = identity_;
  w->build.activated = [window, &identity, chosen = std::move(chosen)](const shell::MenuEntry& e) {
    if (e.kind == shell::MenuEntry::Kind::standard) act(window, e.standard, identity);
    else if (chosen && !e.id.empty()) chosen(e.id);
  };
  w->menu = build_menu(w->entries, w->build);
  // The menu and its window, for the key that opens it; both live as long as this.
  auto* pair = new GtkWidget* [2] { w->menu, GTK_WIDGET(window) };
  // The closure owns the pair and deletes the array when it is finalized.
  GClosure* closure =
      g_cclosure_new(G_CALLBACK(pop_up), pair, [](gpointer p, GClosure*) { delete[] static_cast<GtkWidget**>(p); });
  gtk_accel_group_connect(w->accels, GDK_KEY_F10, static_cast<GdkModifierType>(0), static_cast<GtkAccelFlags>(0),
                          closure);
  gtk_window_add_accel_group(window, w->accels);
  menus_.emplace(std::string(label), std::move(w));
  return {};
}

}  // namespace gtkshell
