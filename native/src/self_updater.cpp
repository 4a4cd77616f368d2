/*
 * Fetches a release manifest and installs a release over the program's own file. check() gathers
 * the manifest in memory and hands it to read_manifest with the platform key.
 * download_and_install() settles key and signature, then streams the package into a replacement
 * file and a hasher side by side, and commits only once the signature verifies against the
 * finished hash. Installing does not relaunch; restart() is a separate call.
 */
#include "src/self_updater.h"

#include <utility>

#include "src/atomic_file.h"
#include "src/minisign.h"

namespace updates {
namespace {

shell::Error failed(const std::string& lead, const std::string& why) { return shell::fail(lead + ": " + why + "."); }

}  // namespace

SelfUpdater::SelfUpdater(SelfUpdaterConfig config, shell::Http& http, std::function<void()> relaunch)
    : config_(std::move(config)), http_(http), relaunch_(std::move(relaunch)) {}

shell::Result<std::optional<Release>> SelfUpdater::check(const std::string& than) {
  std::string manifest;
  bool too_large = false;
  auto fetched = http_.get(config_.endpoint, [&](std::string_view piece, std::optional<uint64_t>) {
    // Summed before appending, so the buffer never grows past the limit; a manifest of exactly
    // 1048576 bytes still passes.
    too_large = manifest.size() + piece.size() > kMaxManifestBytes;
    if (!too_large) manifest.append(piece);
    return !too_large;
  });
  // Tested before `fetched`, so a manifest refused by the callback gets this text and not a
  // general fetch failure.
  if (too_large) return shell::fail("The release manifest is larger than 1 MiB.");
  if (!fetched) return failed("Couldn't fetch the release manifest", fetched.error());
  return read_manifest(manifest, config_.platform, than);
}

shell::Status SelfUpdater::download_and_install(const Release& release, const Progress& progress) {
  // Everything about the signature is settled before a byte is downloaded.
  const auto key_file = minisign::base64_decode(config_.pubkey);
  if (!key_file) return shell::fail("The updater's public key is not base64.");
  const auto key = minisign::parse_public_key(*key_file);
  if (!key) return failed("The updater's public key is unusable", key.error());
  const auto signature_file = minisign::base64_decode(release.signature);
  if (!signature_file) return shell::fail("The update's signature is not base64.");
  const auto signature = minisign::parse_signature(*signature_file);
  if (!signature) return failed("The update's signature is unusable", signature.error());
  if (auto signer = minisign::check_signer(*key, *signature); !signer)
    return failed("The update's signature was refused", signer.error());

  // Written beside the program, so the last step is a rename on one file system;
  // the replacement removes what it wrote unless it is committed. What an
  // install killed midway left there goes first.
  atomic_file::remove_stale_temporaries(config_.executable);
  auto replacement = atomic_file::Replacement::begin(config_.executable);
  if (!replacement) return failed("Couldn't write the update beside the program", replacement.error());
  minisign::Hasher hasher;
  uint64_t received = 0;
  std::string write_failure;
  auto fetched = http_.get(release.url, [&](std::string_view piece, std::optional<uint64_t> total) {
    // Counts the bytes that arrive. The announced total goes only to `progress`, so the limit
    // holds even when it is absent or wrong.
    received += piece.size();
    if (received > kMaxPackageBytes) {
      write_failure = "The update is larger than 1 GiB.";
      return false;
    }
    if (auto written = replacement->write(piece); !written) {
      write_failure = "Couldn't write the update beside the program: " + written.error() + ".";
      return false;
    }
    // Hashed only after the write succeeded, piece by piece in the same order, so the hash covers
    // what went into the file.
    hasher.update(piece);
    if (progress) progress(piece.size(), total);
    return true;
  });
  if (!write_failure.empty()) return shell::fail(write_failure);
  if (!fetched) return failed("Couldn't download the update", fetched.error());

  // Must come before commit(): until then the installed program is untouched, and a refusal here
  // returns with the replacement uncommitted.
  if (auto verified = minisign::verify(*key, *signature, hasher.finish()); !verified)
    return failed("The update's signature was refused", verified.error());
  if (auto installed = replacement->commit(); !installed)
    return failed("Couldn't install the update", installed.error());
  return {};
}

void SelfUpdater::restart() {
  if (relaunch_) relaunch_();
}

}  // namespace updates
