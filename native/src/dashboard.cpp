#include "src/dashboard.h"

#include <filesystem>

#include "shell/utf8.h"
#include "src/downloads.h"

namespace {

constexpr std::string_view DASHBOARD = "dashboard";

}  // namespace

void bring_window_forward(App& app, std::string_view label) {
  auto& w = app.ports.windows;
  if (!w.exists(label)) return;
  w.unminimize(label);
  w.show(label);
  w.focus(label);
}

void show_dashboard_window(App& app) {
  auto steps = [&app] { bring_window_forward(app, DASHBOARD); };
  if (app.ports.main.is_main()) steps();
  else app.ports.main.post(steps);
}

void request_dashboard_attention(App& app) {
  auto& w = app.ports.windows;
  if (w.exists(DASHBOARD)) w.request_attention(DASHBOARD, true);
}

void reveal_download(App& app, const std::string& file) {
  auto& launcher = app.ports.launcher;
  const std::string folder = std::filesystem::path(file).parent_path().string();
  // The callback holds its own copy of the folder, so it does not depend on this function's
  // locals.
  launcher.show_file(file, [&launcher, folder](bool shown) {
    if (!shown) launcher.open_url(folder);
  });
}

shell::Reply save_download_reply(App& app, std::string_view name, std::string_view contents) {
  auto saved = downloads::save(name, contents);
  if (!saved) return shell::Reply::fail(saved.error());
  const std::string path = saved->string();
  reveal_download(app, path);
  return shell::Reply::of(utf8::lossy(path));
}
