#include "src/updates.h"

#include "src/app.h"

namespace updates {

void request_check_ui(App& app) {
  app.update_state.ui_requested = !app.ports.windows.exists("settings");
  app.bridge.emit_to("settings", "check-updates", nullptr);
}

}  // namespace updates
