/*
 * Builds the tray menu and the dashboard's menus as lists of entries and carries out the item that
 * is chosen. build_tray_and_menus hands over each list with a callback, and both callbacks lead to
 * handle_menu_event, which finds the action by the item's id; an id written in a menu therefore
 * has to match the one compared in its handler. The mascot's item also works the other way: its
 * MateMark is kept in tray_mate_item, through which the program ticks it, and the tray's callback
 * ignores choices reported during such a tick.
 */
#include "src/menus.h"

#include <memory>

#include "src/dashboard.h"
#include "src/settings_changes.h"
#include "src/settings_window.h"
#include "src/updates.h"

namespace {

using shell::MenuEntry;
using Kind = shell::MenuEntry::Kind;
using Standard = shell::MenuEntry::Standard;

constexpr std::string_view kMate = "mate";

// The kind is left at MenuEntry's default; tray_menu overrides it for the check item.
MenuEntry item(std::string id, std::string text, std::string accelerator = {}) {
  MenuEntry e;
  e.id = std::move(id);
  e.text = std::move(text);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry separator() {
  MenuEntry e;
  e.kind = Kind::separator;
  return e;
}

// A desktop's own item, with its usual text and keys; the page's editing
// keys already act in the web view, so those are only shown.
MenuEntry standard(Standard what, std::string text, std::string accelerator = {}, bool page_keys = false) {
  MenuEntry e;
  e.kind = Kind::standard;
  e.standard = what;
  e.text = std::move(text);
  e.accelerator = std::move(accelerator);
  e.page_keys = page_keys;
  return e;
}

MenuEntry submenu(std::string text, std::vector<MenuEntry> children) {
  MenuEntry e;
  e.kind = Kind::submenu;
  e.text = std::move(text);
  e.children = std::move(children);
  return e;
}

void quit(App& app) { app.ports.main.request_exit(0); }

void check_for_updates(App& app) {
  updates::request_check_ui(app);
  open_settings_window(app);
}

void toggle_mate(App& app) {
  AppState& state = app.state();
  // The new value is the opposite of what the settings say, not of the tray's mark, which may
  // already have flipped.
  const bool on = state.settings.with([](Settings& s) { return s.mate_enabled; });
  (void)update_settings(app, settings_effects_of(app), shell::json{{"mate_enabled", !on}});
  // The tray ticked the item itself; should the record not have changed, the
  // mark goes back to what the record says.
  const bool now = state.settings.with([](Settings& s) { return s.mate_enabled; });
  state.tray_mate_item.with([now](std::shared_ptr<TrayItem>& mark) {
    if (mark) mark->set_checked(now);
  });
}

void send_mate_to_corner(App& app) {
  (void)update_settings(app, settings_effects_of(app), shell::json{{"movable", false}});
  // place_mate uses a dragged-to position only while movable is on, so switching that off above
  // makes the corner the target. Forced, so that the window is sent there even if the last target
  // was the same.
  settings_effects_of(app).place_mate(app, true);
}

// The mascot's check item. The tray reports a mark set from here as a
// choice of the item, which must not toggle the mascot back.
class MateMark : public TrayItem {
 public:
  explicit MateMark(shell::Tray& tray) : tray_(tray) {}
  void set_checked(bool on) override {
    // Raised only for the length of the call, so it covers a report that the tray makes from
    // within set_checked, not one delivered later.
    setting_ = true;
    tray_.set_checked(kMate, on);
    setting_ = false;
  }
  bool setting() const { return setting_; }

 private:
  shell::Tray& tray_;
  bool setting_ = false;
};

}  // namespace

std::vector<MenuEntry> tray_menu(bool mate_checked) {
  // This id has to equal kMate, by which MateMark ticks the item and the tray's callback
  // recognises it.
  MenuEntry mate = item("mate", "Zib on Desktop");
  mate.kind = Kind::check;
  mate.checked = mate_checked;
  return {
      item("open", "Open Dashboard"),
      item("tray_settings", "Settings…"),
      item("tray_updates", "Check for Updates…"),
      separator(),
      mate,
      item("corner", "Send Zib to Her Corner"),
      separator(),
      item("quit", "Quit Tembrolin"),
  };
}

// Linux has no Services menu and no application-wide Hide, Hide Others or
// Show All: those standard items are left out.
std::vector<MenuEntry> app_menu(const shell::Identity& identity) {
  // The name goes into the first menu's title and its About and Quit items. Entries made by
  // standard are given no id, so handle_app_menu has no branch for them.
  const std::string& name = identity.product_name;
  return {
      submenu(name,
              {
                  standard(Standard::about, "About " + name),
                  item("menu_updates", "Check for Updates…"),
                  separator(),
                  item("menu_settings", "Settings…", "Ctrl+,"),
                  separator(),
                  item("menu_quit", "Quit " + name, "Ctrl+Q"),
              }),
      submenu("Edit",
              {
                  standard(Standard::undo, "Undo", "Ctrl+Z", true),
                  standard(Standard::redo, "Redo", "Shift+Ctrl+Z", true),
                  separator(),
                  standard(Standard::cut, "Cut", "Ctrl+X", true),
                  standard(Standard::copy, "Copy", "Ctrl+C", true),
                  standard(Standard::paste, "Paste", "Ctrl+V", true),
                  standard(Standard::select_all, "Select All", "Ctrl+A", true),
              }),
      submenu("Window",
              {
                  standard(Standard::minimize, "Minimize"),
                  item("menu_dashboard", "Dashboard", "Ctrl+0"),
                  separator(),
                  standard(Standard::close_window, "Close Window", "Ctrl+W"),
              }),
  };
}

void handle_tray_menu(App& app, std::string_view id) {
  if (id == "open") show_dashboard_window(app);
  else if (id == "tray_settings") open_settings_window(app);
  else if (id == "tray_updates") check_for_updates(app);
  else if (id == "mate") toggle_mate(app);
  else if (id == "corner") send_mate_to_corner(app);
  else if (id == "quit") quit(app);
}

void handle_app_menu(App& app, std::string_view id) {
  if (id == "menu_updates") check_for_updates(app);
  else if (id == "menu_settings") open_settings_window(app);
  else if (id == "menu_dashboard") show_dashboard_window(app);
  else if (id == "menu_quit") quit(app);
}

void handle_menu_event(App& app, std::string_view id) {
  // At most one of the two acts: "quit" belongs to the tray and "menu_quit" to the application
  // menu, and the other handler falls through.
  handle_tray_menu(app, id);
  handle_app_menu(app, id);
}

shell::TrayIcon tray_icon(const shell::Identity& identity, const std::string& icon_theme_folder) {
  // The values are given by position, so their order must follow that of shell::TrayIcon.
  return {"vonu", identity.product_name, identity.bundle_id, icon_theme_folder};
}

shell::Status build_tray_and_menus(App& app, const std::string& icon_theme_folder) {
  if (shell::Tray* tray = app.ports.tray) {
    auto mark = std::make_shared<MateMark>(*tray);
    const bool on = app.state().settings.with([](Settings& s) { return s.mate_enabled; });
    // The callback holds a bare pointer to the mark. Once the tray is up, tray_mate_item owns the
    // mark, so that item has to stay for as long as the tray may call back.
    auto chosen = [&app, mark = mark.get()](const std::string& id) {
      if (id == kMate && mark->setting()) return;
      handle_menu_event(app, id);
    };
    // A tray that cannot be shown ends the build here: no mark is stored and the dashboard gets no
    // menus.
    if (auto shown = tray->show(tray_icon(app.ctx.identity, icon_theme_folder), tray_menu(on), chosen); !shown)
      return shown;
    // From here on apply_mate_visibility and toggle_mate can set the tick; before this they find
    // an empty pointer and skip it.
    app.state().tray_mate_item.set(mark);
  }
  if (shell::WindowMenus* menus = app.ports.window_menus) {
    auto chosen = [&app](const std::string& id) { handle_menu_event(app, id); };
    if (auto set = menus->set_menus("dashboard", app_menu(app.ctx.identity), chosen); !set) return set;
  }
  return {};
}
