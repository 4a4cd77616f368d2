#include "shell/gtk/native_window.h"

#include <gdk/gdkx.h>

namespace gtkshell {

namespace {

// An app-paintable window draws nothing itself; clear it so the compositor
// shows the desktop where the page is transparent.
gboolean clear_background(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // SOURCE replaces the pixels. With the default OVER operator, painting a fully transparent
  // colour would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  // FALSE lets drawing go on to the child, so the page is painted over the cleared background.
  return FALSE;
}

}  // namespace

GtkWindow* create_native_window(const shell::WindowDef& def) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, def.title.c_str());
  gtk_window_set_default_size(window, def.width, def.height);
  if (!def.resizable) {
    set_fixed_size(window, def.width, def.height);
  } else if (def.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = def.min_size->first;
    geometry.min_height = def.min_size->second;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (def.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, def.decorations);
  gtk_window_set_keep_above(window, def.always_on_top);
  if (def.all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, def.skip_taskbar);
  gtk_window_set_focus_on_map(window, def.focus);
  // Window managers give a dialog its close button alone.
  if (!def.minimizable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);

  if (def.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear_background), nullptr);
  }
  return window;
}

// GTK sizes a non-resizable window by its content's natural size, which for
// a web view is its page's; fixed hints keep the size ours.
void set_fixed_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  // Equal minimum and maximum leave no room to resize: 280 by 400 pins both limits to exactly
  // that.
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void add_page(GtkWindow* window, GtkWidget* view, const shell::WindowDef& def) {
  // Without file drop, the view is unregistered as a drop target, so files dragged onto it are not
  // delivered to the page.
  if (!def.file_drop) gtk_drag_dest_unset(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Shows the view but not the window, which stays hidden until it is presented or shown.
  gtk_widget_show(view);
}

void begin_move_drag(GtkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Button 1 is the primary button, and x and y are root window coordinates, as this call expects.
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void present(GtkWindow* window) {
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // Window managers may ignore a focus request lacking a real timestamp, so X11 is asked for its
  // current time. An unrealized window or another backend keeps GDK_CURRENT_TIME.
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(window, time);
}

}  // namespace gtkshell
