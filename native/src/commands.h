// The program's own commands and their dispatcher.
#pragma once

#include "app.h"

// Answers a command from the table and returns true; false for a name that
// is not in it (the bridge then answers "Command NAME not found").
bool dispatch_command(App& app, shell::CommandRequest& request);
