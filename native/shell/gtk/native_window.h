// A hidden top-level GTK window shaped by a WindowDef. Used by window_host only.
#pragma once

#include <gtk/gtk.h>

#include "shell/config.h"

namespace gtkshell {

GtkWindow* create_native_window(const shell::WindowDef& def);

// Keeps a non-resizable window at this size.
void set_fixed_size(GtkWindow* window, int width, int height);

// Puts `view` into `window`.
void add_page(GtkWindow* window, GtkWidget* view, const shell::WindowDef& def);

// Pointer-move drag of the window, from where the pointer is now.
void begin_move_drag(GtkWindow* window);

// Focuses the window with a timestamp the window manager accepts.
void present(GtkWindow* window);

}  // namespace gtkshell
