// The updater facility: the release manifest and the package over HTTPS,
// the package's minisign signature checked as it streams in, and the
// program replaced where it lies.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "shell/ports.h"
#include "src/updates.h"

namespace updates {

struct SelfUpdaterConfig {
  std::string endpoint;              // the release manifest's address
  std::string pubkey;                // base64 of the minisign public-key file
  std::string platform;              // the manifest's key for this build ("linux-x86_64")
  std::filesystem::path executable;  // the installed program, replaced by an install
};

class SelfUpdater : public Updater {
 public:
  // `relaunch` ends the program and starts the one at the executable's path.
  SelfUpdater(SelfUpdaterConfig config, shell::Http& http, std::function<void()> relaunch);

  shell::Result<std::optional<Release>> check(const std::string& than) override;
  shell::Status download_and_install(const Release& release, const Progress& progress) override;
  void restart() override;

 private:
  SelfUpdaterConfig config_;
  shell::Http& http_;
  std::function<void()> relaunch_;
};

// Limits of what the facility takes in.
inline constexpr size_t kMaxManifestBytes = 1 << 20;
inline constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 30;

}  // namespace updates
