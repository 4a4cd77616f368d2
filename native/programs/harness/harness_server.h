// The harness's HTTP side: serves the embedded pages under /<label>/ with
// the bridge script put in, carries each window's bridge over a WebSocket,
// and is the Pages port for those sockets.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/owned.h"
#include "shell/ports.h"
#include "shell/result.h"
#include "programs/harness/event_log.h"

namespace harness {

// Where the pages' bridge sockets live; the Bridge appends the label.
inline constexpr const char* kBridgePath = "/__harness/bridge/";

class HarnessServer : public shell::Pages {
 public:
  HarnessServer(EventLog& log, shell::MainThread& main);
  ~HarnessServer() override;
  HarnessServer(const HarnessServer&) = delete;
  HarnessServer& operator=(const HarnessServer&) = delete;

  // Listens on 127.0.0.1 only; port 0 picks a free one. The port it took.
  shell::Result<int> listen(unsigned port);
  // Starts answering pages; until then only the log routes work.
  void attach(shell::Bridge& bridge);
  // Closes every page socket (at exit).
  void close_all();

  void deliver(std::string_view label, const std::string& message) override;
  std::vector<std::string> labels() const override;

  struct PageSocket;

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
  static void on_socket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* conn,
                        gpointer self);
  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer socket);
  static void on_closed(SoupWebsocketConnection*, gpointer socket);

  // A window of the attached bridge's app; none before attach.
  bool is_window(std::string_view label) const;
  void serve_page(SoupServerMessage* msg, const std::string& label, std::string_view rest);
  void receive(const std::shared_ptr<PageSocket>& socket, std::string_view text);
  std::shared_ptr<PageSocket> find(const PageSocket* raw) const;
  void forget(const PageSocket* raw);
  SoupServer* server() const { return server_.get(); }

  EventLog& log_;
  shell::MainThread& main_;
  shell::Bridge* bridge_ = nullptr;
  shell::Owned<SoupServer, g_object_unref> server_;
  mutable std::mutex mutex_;  // sockets_: labels() may be asked from any thread
  std::vector<std::shared_ptr<PageSocket>> sockets_;
};

}  // namespace harness
