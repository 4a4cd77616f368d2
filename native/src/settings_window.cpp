#include "src/settings_window.h"

#include "src/app_config.h"
#include "src/dashboard.h"

void open_settings_window(App& app) {
  auto steps = [&app] {
    const shell::WindowDef def = settings_window();
    auto& windows = app.ports.windows;
    if (!windows.exists(def.label) && !windows.open(def)) return;
    bring_window_forward(app, def.label);
  };
  if (app.ports.main.is_main()) steps();
  else app.ports.main.post(steps);
}
