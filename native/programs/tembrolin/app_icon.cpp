/*
 * Hands the PNG linked into the program to GTK as the default window icon, and keeps a copy on
 * disk in icon theme layout for readers that need a file. Both read the same bytes, whose length
 * is the distance between two linked symbols.
 */
#include "programs/tembrolin/app_icon.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "src/atomic_file.h"

extern "C" const char tembrolin_app_icon[];
extern "C" const char tembrolin_app_icon_end[];

namespace program {

namespace {

std::string_view icon_png() {
  return {tembrolin_app_icon, static_cast<size_t>(tembrolin_app_icon_end - tembrolin_app_icon)};
}

}  // namespace

void set_default_window_icon() {
  const std::string_view png = icon_png();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Close is called first so that it runs even after a failed write; a loader must be closed
  // before it is released.
  if (gdk_pixbuf_loader_close(loader, nullptr) && read) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
  }
}

std::string write_icon_theme(const std::string& bundle_id, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path theme = fs::path(g_get_user_cache_dir()) / bundle_id / "icons";
  const fs::path file = theme / "hicolor" / "512x512" / "apps" / (name + ".png");
  const std::string_view png = icon_png();
  std::ifstream in(file, std::ios::binary);
  // A missing file reads as empty, differs from the icon and so gets written.
  const std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (current == png) return theme.string();
  std::error_code ec;
  // The error is not checked here: if the folder is missing, the replace below fails and reports
  // it.
  fs::create_directories(file.parent_path(), ec);
  if (auto written = atomic_file::replace(file, png); !written) {
    std::cerr << "[vonu] tray icon not written: " << written.error() << std::endl;
    return {};
  }
  return theme.string();
}

}  // namespace program
