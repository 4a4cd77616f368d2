#include "src/updates.h"

#include <exception>

#include "src/app.h"
#include "src/updates_version.h"

namespace updates {
namespace {

using shell::Reply;
using ordered = nlohmann::ordered_json;

ordered text_or_null(const std::optional<std::string>& text) { return text ? ordered(*text) : ordered(nullptr); }

std::optional<std::string> installed_version(UpdateState& state) {
  std::lock_guard lock(state.version_mutex);
  return state.version;
}

std::string status_json(UpdateState& state) {
  const auto ready = installed_version(state);
  return ordered{{"installing", state.downloading.load()}, {"ready", text_or_null(ready)}}.dump();
}

constexpr const char* kNoUpdater = "This build cannot update itself.";

// An exception from the facility is a failure like any other, so the install
// still ends in order.
shell::Status install_release(Updater& updater, const Release& release, const Progress& progress) {
  try {
    return updater.download_and_install(release, progress);
  } catch (const std::exception& e) {
    return shell::fail(std::string("The update failed: ") + e.what());
  } catch (...) {
    return shell::fail("The update failed.");
  }
}

}  // namespace

Reply check(App& app) {
  UpdateState& state = app.update_state;
  if (state.downloading.load()) return Reply::fail(kAlreadyDownloading);
  const std::string current = app.ctx.identity.version;
  if (!app.ports.updater) return Reply::fail(kNoUpdater);
  // A version installed and waiting for a restart is not offered again.
  std::string than = current;
  if (const auto installed = installed_version(state); installed && is_newer(*installed, current)) than = *installed;
  auto found = app.ports.updater->check(than);
  if (!found) return Reply::fail(found.error());

  std::lock_guard lock(state.pending_mutex);
  if (state.downloading.load()) return Reply::fail(kAlreadyDownloading);
  ordered info = {
      {"available", false}, {"current", current}, {"version", nullptr}, {"notes", nullptr}, {"date", nullptr}};
  if (*found) {
    const Release& release = **found;
    info["available"] = true;
    info["version"] = release.version;
    info["notes"] = text_or_null(release.notes);
    info["date"] = text_or_null(release.date);
    state.pending = std::move(**found);
  }
  return Reply::raw(info.dump());
}

Reply install(App& app) {
  UpdateState& state = app.update_state;
  Release release;
  {
    std::lock_guard lock(state.pending_mutex);
    if (state.downloading.exchange(true)) return Reply::fail(kAlreadyDownloading);
    if (!state.pending) {
      state.downloading.store(false);
      return Reply::fail(kCheckFirst);
    }
    release = std::move(*state.pending);
    state.pending.reset();
  }
  const std::string version = release.version;

  uint64_t downloaded = 0;
  const Progress progress = [&](size_t piece, std::optional<uint64_t> total) {
    downloaded += piece;
    app.bridge.emit("update-progress",
                    {{"downloaded", downloaded}, {"total", total ? shell::json(*total) : shell::json(nullptr)}});
  };
  const shell::Status done =
      app.ports.updater ? install_release(*app.ports.updater, release, progress) : shell::fail(kNoUpdater);
  if (done) {
    std::lock_guard lock(state.version_mutex);
    state.version = version;
  }
  state.downloading.store(false);
  app.bridge.emit_raw("update-status", status_json(state));
  return done ? Reply::of(nullptr) : Reply::fail(done.error());
}

Reply status(App& app) { return Reply::raw(status_json(app.update_state)); }

bool take_ui_request(App& app) { return app.update_state.ui_requested.exchange(false); }

Reply restart(App& app) {
  if (!app.ports.updater) return Reply::fail(kNoUpdater);
  app.ports.updater->restart();
  return Reply::none();
}

void request_check_ui(App& app) {
  app.update_state.ui_requested.store(!app.ports.windows.exists("settings"));
  app.bridge.emit_to("settings", "check-updates", nullptr);
}

}  // namespace updates
