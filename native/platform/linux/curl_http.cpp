#include "platform/linux/curl_http.h"

#include <curl/curl.h>

#include "shell/owned.h"

namespace linux_platform {
namespace {

using Easy = shell::Owned<CURL, curl_easy_cleanup>;
using Url = shell::Owned<CURLU, curl_url_cleanup>;

// Seconds.
constexpr long kConnectTimeout = 20;
// A transfer slower than this many bytes a second for kStallTime is given up.
constexpr long kStallSpeed = 1;
constexpr long kStallTime = 60;
constexpr long kPieceBytes = 64 * 1024;

struct Transfer {
  CURL* easy;
  const shell::Http::Sink& sink;
  const std::atomic<bool>& stopping;
  long status = 0;
  bool stopped = false;
};

size_t take_piece(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->status == 0) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
  // A failure's body is not the document asked for.
  if (t->status != 200) return length;
  curl_off_t total = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  const std::optional<uint64_t> announced = total >= 0 ? std::optional<uint64_t>(total) : std::nullopt;
  if (!t->sink(std::string_view(data, length), announced)) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Called about once a second even while nothing arrives.
int check_stopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stopping.load() ? 1 : 0;
}

std::optional<std::string> host_of(const std::string& url) {
  Url parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string text = host;
  curl_free(host);
  return text;
}

}  // namespace

CurlHttp::CurlHttp(std::optional<shell::DevTrust> trust, std::string user_agent)
    : trust_(std::move(trust)), user_agent_(std::move(user_agent)), ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == 0) {
}

CurlHttp::~CurlHttp() {
  if (ready_) curl_global_cleanup();
}

shell::Status CurlHttp::get(const std::string& url, const Sink& sink) {
  if (!ready_) return shell::fail("the network library did not start");
  if (stopping_.load()) return shell::fail("the program is ending");
  Easy easy(curl_easy_init());
  if (!easy) return shell::fail("the network library did not start");
  CURL* e = easy.get();
  Transfer transfer{e, sink, stopping_};
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kStallSpeed);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallTime);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kPieceBytes);
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, take_piece);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, check_stopping);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  // The development service's own certificate, for its host only.
  if (trust_ && host_of(url) == trust_->host) curl_easy_setopt(e, CURLOPT_CAINFO, trust_->cert_path.c_str());

  const CURLcode done = curl_easy_perform(e);
  if (transfer.stopped) return shell::fail("the transfer was stopped");
  if (stopping_.load()) return shell::fail("the program is ending");
  if (done != CURLE_OK) return shell::fail(error[0] ? error : curl_easy_strerror(done));
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.status);
  if (transfer.status != 200) return shell::fail("the server answered HTTP " + std::to_string(transfer.status));
  return {};
}

}  // namespace linux_platform
