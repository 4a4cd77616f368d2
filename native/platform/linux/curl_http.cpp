/*
 * Makes one blocking HTTPS download per call and hands the body piece by piece to the caller's
 * sink. The first transfer loads libcurl into a function table that later ones share. While
 * curl_easy_perform runs, libcurl calls back on the same thread: take_piece for data,
 * check_stopping for the stop flag, both reading one Transfer on get()'s stack. Afterwards get()
 * turns the outcome into a Status, looking at the deliberate stops before libcurl's own error.
 */
#include "platform/linux/curl_http.h"

// The library is called through a table, never through its own macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/linux/lazy_library.h"
#include "shell/owned.h"

namespace linux_platform {
namespace {

// clang-format off
#define CURL_FUNCTIONS(X) \
  X(curl_global_init)    \
  X(curl_easy_init)      \
  X(curl_easy_cleanup)   \
  X(curl_easy_setopt)    \
  X(curl_easy_perform)   \
  X(curl_easy_getinfo)   \
  X(curl_easy_strerror)  \
  X(curl_url)            \
  X(curl_url_set)        \
  X(curl_url_get)        \
  X(curl_url_cleanup)    \
  X(curl_free)
// clang-format on
TEMBROLIN_FUNCTION_TABLE(Curl, CURL_FUNCTIONS);

// Loaded and set up by the first transfer, on whichever thread makes it, and
// kept until the process ends.
const shell::Result<Curl>& curl() {
  // A static local is set up once even when two threads arrive together. A failure is kept too, so
  // later transfers get the same error without a new attempt.
  static const shell::Result<Curl> loaded = []() -> shell::Result<Curl> {
    auto c = load_functions<Curl>(TEMBROLIN_CURL_SONAME);
    if (c && c->curl_global_init(CURL_GLOBAL_DEFAULT) != 0) return shell::fail("the network library did not start");
    return c;
  }();
  return loaded;
}

void release_easy(CURL* easy) { curl()->curl_easy_cleanup(easy); }
void release_url(CURLU* url) { curl()->curl_url_cleanup(url); }
using Easy = shell::Owned<CURL, release_easy>;
using Url = shell::Owned<CURLU, release_url>;

// Seconds.
constexpr long kConnectTimeout = 20;
// A transfer slower than this many bytes a second for kStallTime is given up.
constexpr long kStallSpeed = 1;
constexpr long kStallTime = 60;
constexpr long kPieceBytes = 64 * 1024;

// Borrows its references from get(), which outlives the callbacks because the transfer is
// synchronous.
struct Transfer {
  const Curl& c;
  CURL* easy;
  const shell::Http::Sink& sink;
  const std::atomic<bool>& stopping;
  long status = 0;
  bool stopped = false;
};

// libcurl goes on only if the returned count equals the bytes it offered. Pieces of an answer
// other than 200 are therefore claimed as taken but never reach the sink.
size_t take_piece(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->status == 0) t->c.curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
  // A failure's body is not the document asked for.
  if (t->status != 200) return length;
  // Stays negative when the server announces no length, and the sink then gets nullopt instead of
  // a size.
  curl_off_t total = -1;
  t->c.curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  const std::optional<uint64_t> announced = total >= 0 ? std::optional<uint64_t>(total) : std::nullopt;
  if (!t->sink(std::string_view(data, length), announced)) {
    // Marks the abort as the sink's wish; libcurl itself would report just a write error.
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Called about once a second even while nothing arrives.
int check_stopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero answer makes libcurl abort the transfer.
  return static_cast<Transfer*>(user)->stopping.load() ? 1 : 0;
}

// A URL that does not parse gives nullopt, which equals no trusted host, so the system's
// certificates stay in force.
std::optional<std::string> host_of(const Curl& c, const std::string& url) {
  Url parsed(c.curl_url());
  if (!parsed || c.curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (c.curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string text = host;
  c.curl_free(host);
  return text;
}

}  // namespace

CurlHttp::CurlHttp(std::optional<shell::DevTrust> trust, std::string user_agent)
    : trust_(std::move(trust)), user_agent_(std::move(user_agent)) {}

shell::Status CurlHttp::get(const std::string& url, const Sink& sink) {
  if (stopping_.load()) return shell::fail("the program is ending");
  const auto& library = curl();
  if (!library) return shell::fail(library.error());
  const Curl& c = *library;
  Easy easy(c.curl_easy_init());
  if (!easy) return shell::fail("the network library did not start");
  CURL* e = easy.get();
  Transfer transfer{c, e, sink, stopping_};
  char error[CURL_ERROR_SIZE] = "";
  c.curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  c.curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  c.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, at most five, and a redirect to plain http fails.
  c.curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  c.curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  c.curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  // Transfers may run on different threads, and signals would concern the whole process.
  c.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  c.curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
  // There is no limit on the total time: a long download may go on as long as bytes keep coming.
  c.curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kStallSpeed);
  c.curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallTime);
  c.curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kPieceBytes);
  c.curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
  c.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, take_piece);
  c.curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only with this switched off.
  c.curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  c.curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, check_stopping);
  c.curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  // The development service's own certificate, for its host only.
  if (trust_ && host_of(c, url) == trust_->host) c.curl_easy_setopt(e, CURLOPT_CAINFO, trust_->cert_path.c_str());

  const CURLcode done = c.curl_easy_perform(e);
  if (transfer.stopped) return shell::fail("the transfer was stopped");
  if (stopping_.load()) return shell::fail("the program is ending");
  if (done != CURLE_OK) return shell::fail(error[0] ? error : c.curl_easy_strerror(done));
  // Read again because an answer with an empty body never reaches take_piece, which would leave
  // the status at 0.
  c.curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.status);
  if (transfer.status != 200) return shell::fail("the server answered HTTP " + std::to_string(transfer.status));
  return {};
}

}  // namespace linux_platform
