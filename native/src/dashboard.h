// The dashboard window: bringing it forward, asking for the user's
// attention, and saving exported files in Downloads.
#pragma once

#include <string>
#include <string_view>

#include "src/app.h"

// Un-minimises, shows and focuses the window of `label`, in this order, if it
// exists. Main thread.
void bring_window_forward(App& app, std::string_view label);

// Un-minimises, shows and focuses the dashboard, if it exists. Any thread:
// off the main thread the three steps are posted there, in order.
void show_dashboard_window(App& app);

// An informational request: the desktop marks the window until it is used.
void request_dashboard_attention(App& app);

// Saves `contents` under the filtered `name` (or the next free numbered
// name) in Downloads and reveals it; answers the file's path or an error text.
shell::Reply save_download_reply(App& app, std::string_view name, std::string_view contents);

// The saved file selected in the file manager, else its folder opened.
void reveal_download(App& app, const std::string& file);
