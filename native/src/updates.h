// The self-updater: its process state, the five update commands and the
// menus' request for a check. The network and installation work is the
// updater facility's (self_updater.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "shell/bridge.h"
#include "shell/result.h"
#include "src/updates_manifest.h"

class App;

namespace updates {

inline constexpr const char* kAlreadyDownloading = "An update is already downloading.";
inline constexpr const char* kCheckFirst = "Check for updates first.";

// Called after every downloaded piece with its length and the length the server announced.
using Progress = std::function<void(size_t piece, std::optional<uint64_t> total)>;

// What the commands ask of the updater facility.
class Updater {
 public:
  virtual ~Updater() = default;
  // The published release when it is newer than `than`, none when it is not, or why not.
  virtual shell::Result<std::optional<Release>> check(const std::string& than) = 0;
  // Downloads, verifies and installs `release` in place of the running program.
  virtual shell::Status download_and_install(const Release& release, const Progress& progress) = 0;
  // Main thread. Ends the program and starts the installed one in its place.
  virtual void restart() = 0;
};

struct UpdateState {
  std::mutex pending_mutex;
  std::optional<Release> pending;  // under pending_mutex
  std::mutex version_mutex;
  std::optional<std::string> version;  // under version_mutex: installed, waiting for a restart
  std::atomic<bool> downloading{false};
  std::atomic<bool> ui_requested{false};
};

// The commands' bodies.
shell::Reply check(App& app);
shell::Reply install(App& app);
shell::Reply status(App& app);
bool take_ui_request(App& app);
shell::Reply restart(App& app);

// Main thread. A menu's "Check for Updates…": remembers the request for a
// Settings window yet to open, and tells an open one. The caller then opens it.
void request_check_ui(App& app);

}  // namespace updates
