// HTTPS over libcurl: peers and host names checked against the system's
// certificates, or, for a development build's service host, against exactly
// the service's own certificate.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "shell/config.h"
#include "shell/ports.h"

namespace linux_platform {

class CurlHttp : public shell::Http {
 public:
  // libcurl is loaded and set up by the first request.
  explicit CurlHttp(std::optional<shell::DevTrust> trust, std::string user_agent);
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  shell::Status get(const std::string& url, const Sink& sink) override;
  // Any thread. Ends the transfers under way within about a second, and
  // refuses new ones, so a program that is ending waits for no download.
  void stop() { stopping_.store(true); }

 private:
  std::atomic<bool> stopping_{false};
  std::optional<shell::DevTrust> trust_;
  std::string user_agent_;
};

}  // namespace linux_platform
