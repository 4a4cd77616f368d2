// The Settings window: built on the first request, brought forward after.
#pragma once

#include "src/app.h"

// Brings the Settings window forward (un-minimised, shown, focused), building
// it first when it does not exist; a window that cannot be built simply does
// not appear. Any thread: off the main thread the steps are posted there.
void open_settings_window(App& app);
