/*
 * Serves each window's page over HTTP, with the bridge script inlined into top-level HTML, and
 * carries that page's bridge traffic over a WebSocket. The window label is the first segment of a
 * page path and the tail of a socket path. Text from a socket goes to the bridge with a closure
 * for the reply; replies and deliveries are sent on the main thread, posted there when they start
 * elsewhere. Pages and sockets are refused until attach has run, and close_all drops every socket.
 */
#include "programs/harness/harness_server.h"

#include <algorithm>
#include <set>

#include "shell/acl.h"
#include "shell/assets.h"
#include "programs/harness/html_inject.h"

namespace harness {

using nlohmann::json;

// One page's connection. The shared pointer in sockets_ owns it, while the signal handlers hold
// only its raw address, so they must be disconnected before the last owner lets go.
struct HarnessServer::PageSocket {
  PageSocket(HarnessServer* server, std::string label, std::string page_uri, SoupWebsocketConnection* conn)
      : server(server), label(std::move(label)), page_uri(std::move(page_uri)),
        conn(SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn))) {}

  HarnessServer* server;
  std::string label;
  std::string page_uri;
  shell::Owned<SoupWebsocketConnection, g_object_unref> conn;
  // Turns false once, when the socket closes. A copy of the shared pointer can outlive the entry
  // in sockets_, so senders check this first.
  bool open = true;
};

namespace {

void set_text(SoupServerMessage* msg, guint status, const std::string& content_type, const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
  soup_server_message_set_response(msg, content_type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

// Bytes that are not valid UTF-8 become the replacement character; the default error handler would
// throw instead.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The first path segment and what follows it: "/mate/a/b.html" -> "mate", "/a/b.html".
std::pair<std::string, std::string_view> split_label(std::string_view path) {
  if (path.empty() || path[0] != '/') return {};
  size_t slash = path.find('/', 1);
  // "/mate" gives "mate" and an empty rest, which on_request answers with a redirect; "/mate/"
  // gives the rest "/" and is served.
  if (slash == std::string_view::npos) return {std::string(path.substr(1)), {}};
  return {std::string(path.substr(1, slash - 1)), path.substr(slash)};
}

}  // namespace

HarnessServer::HarnessServer(EventLog& log, shell::MainThread& main)
    : log_(log), main_(main), server_(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr))) {
  // A null path registers the handler for every path that has no more specific one.
  soup_server_add_handler(server(), nullptr, &HarnessServer::on_request, this, nullptr);
}

HarnessServer::~HarnessServer() {
  // The page sockets go first, while their PageSocket objects and the server still exist; after an
  // earlier close_all this finds an empty list.
  close_all();
  soup_server_disconnect(server());
}

shell::Result<int> HarnessServer::listen(unsigned port) {
  g_autoptr(GError) error = nullptr;
  if (!soup_server_listen_local(server(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
    return shell::fail(error ? error->message : "cannot listen");
  g_autoslist(GUri) uris = soup_server_get_uris(server());
  // The port is read back from the server because a request for port 0 leaves the choice to the
  // system.
  int bound = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  if (bound <= 0) return shell::fail("no listening address");
  return bound;
}

void HarnessServer::attach(shell::Bridge& bridge) {
  // Only the address is kept, so the bridge has to stay alive for as long as requests and socket
  // messages are handled.
  bridge_ = &bridge;
  std::string path(kBridgePath);
  path.pop_back();  // the handler covers every path under it
  soup_server_add_websocket_handler(server(), path.c_str(), nullptr, nullptr, &HarnessServer::on_socket, this, nullptr);
}

void HarnessServer::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* self = static_cast<HarnessServer*>(data);
  GUri* uri = soup_server_message_get_uri(msg);
  std::string_view path = g_uri_get_path(uri);  // still percent-encoded: the asset table decodes
  std::string_view method = soup_server_message_get_method(msg);
  bool get = method == "GET" || method == "HEAD";

  // The log routes come before the label check, so they answer even when no bridge is attached.
  if (path == "/__harness/log") {
    if (!get) return set_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "GET only\n");
    return set_text(msg, SOUP_STATUS_OK, "application/json", dump(self->log_.entries()));
  }
  if (path == "/__harness/log/clear") {
    if (method != "POST") return set_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "POST only\n");
    self->log_.clear();
    return set_text(msg, SOUP_STATUS_OK, "application/json", "[]");
  }

  auto [label, rest] = split_label(path);
  // Passing this check also proves that bridge_ is set, which serve_page relies on. An unknown
  // label gets 404 whatever the method.
  if (!self->is_window(label)) return set_text(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "not found\n");
  if (!get) return set_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "GET only\n");
  if (rest.empty()) {
    // Relative links of the page only resolve under "/<label>/".
    soup_server_message_set_redirect(msg, SOUP_STATUS_MOVED_PERMANENTLY, ("/" + label + "/").c_str());
    return;
  }
  std::string request(rest);
  // The query goes back on because the asset lookup takes one string: "/mate/a.html?x=1" is looked
  // up as "/a.html?x=1".
  if (const char* query = g_uri_get_query(uri)) request.append("?").append(query);
  self->serve_page(msg, label, request);
}

bool HarnessServer::is_window(std::string_view label) const {
  return bridge_ && shell::is_known_window(bridge_->options().acl, label);
}

void HarnessServer::serve_page(SoupServerMessage* msg, const std::string& label, std::string_view request) {
  auto asset = assets::serve(request);
  if (!asset) return set_text(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "not found\n");
  // Top-level documents only, as the webview injects into top frames: a
  // frame's request must not replace the window's secret.
  const char* dest = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Sec-Fetch-Dest");
  // A request without the header counts as a top-level document, so a client that does not send it
  // still gets the script.
  bool top_document = !dest || std::string_view(dest) == "document";
  if (asset->content_type.starts_with("text/html") && top_document) {
    // Comes back empty when the script contains "</script"; the page is then answered with an
    // error rather than served without its bridge.
    auto page = with_head_script(asset->body, bridge_->page_script(label));
    if (!page)
      return set_text(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "text/plain", "the bridge script cannot be inlined\n");
    return set_text(msg, SOUP_STATUS_OK, asset->content_type, *page);
  }
  set_text(msg, SOUP_STATUS_OK, asset->content_type, asset->body);
}

void HarnessServer::on_socket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* conn,
                              gpointer data) {
  auto* self = static_cast<HarnessServer*>(data);
  std::string_view p = path ? path : "";
  std::string_view prefix = kBridgePath;
  // "/__harness/bridge/mate" gives "mate". A path without the full prefix gives an empty label,
  // which goes through the same window check.
  std::string label = p.starts_with(prefix) ? std::string(p.substr(prefix.size())) : std::string();
  if (!self->is_window(label)) {
    soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "no such window");
    return;
  }
  // The page's document as the core's origin check sees it: a page served
  // from another origin carries that origin here and is refused.
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  auto socket = std::make_shared<PageSocket>(self, label, std::string(origin ? origin : "") + "/" + label + "/", conn);
  g_signal_connect(conn, "message", G_CALLBACK(&HarnessServer::on_message), socket.get());
  g_signal_connect(conn, "closed", G_CALLBACK(&HarnessServer::on_closed), socket.get());
  std::lock_guard lock(self->mutex_);
  // From here the list owns the socket, which keeps the raw pointer given to both signals valid
  // after this function returns.
  self->sockets_.push_back(std::move(socket));
}

void HarnessServer::on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  auto* raw = static_cast<PageSocket*>(data);
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;  // the page script sends text only
  // Swaps the raw pointer for a shared one, so the socket survives this handler even if it is
  // closed and forgotten meanwhile.
  auto socket = raw->server->find(raw);
  if (!socket) return;
  gsize size = 0;
  auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  raw->server->receive(socket, std::string_view(bytes ? bytes : "", size));
}

void HarnessServer::on_closed(SoupWebsocketConnection* conn, gpointer data) {
  auto* raw = static_cast<PageSocket*>(data);
  raw->open = false;
  // Has to come before forget: once the PageSocket is freed, a further signal would be handed a
  // dangling pointer.
  g_signal_handlers_disconnect_by_data(conn, data);
  raw->server->forget(raw);  // may free `raw`
}

void HarnessServer::receive(const std::shared_ptr<PageSocket>& socket, std::string_view text) {
  // A reply may come long after the page has gone. The weak pointer lets the closure outlive the
  // socket without keeping it alive, and the reply is then dropped.
  std::weak_ptr<PageSocket> weak = socket;
  shell::Respond respond = [this, weak](const shell::Reply& reply) {
    // The wire text is built on the replying thread, because the reference to the reply is only
    // good during this call; the text then travels with the closure.
    auto send = [weak, text = reply.wire()] {
      if (auto s = weak.lock(); s && s->open) soup_websocket_connection_send_text(s->conn.get(), text.c_str());
    };
    if (main_.is_main()) send();
    else main_.post(std::move(send));
  };
  bridge_->receive(socket->label, socket->page_uri, text, std::move(respond));
}

std::shared_ptr<HarnessServer::PageSocket> HarnessServer::find(const PageSocket* raw) const {
  std::lock_guard lock(mutex_);
  for (auto& s : sockets_)
    if (s.get() == raw) return s;
  return nullptr;
}

void HarnessServer::forget(const PageSocket* raw) {
  // Locals are destroyed in reverse order, so declaring this before the lock releases the mutex
  // first and the connection after it.
  std::shared_ptr<PageSocket> last;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = std::find_if(sockets_.begin(), sockets_.end(), [raw](auto& s) { return s.get() == raw; });
  if (it == sockets_.end()) return;
  last = std::move(*it);
  sockets_.erase(it);
}

void HarnessServer::close_all() {
  std::vector<std::shared_ptr<PageSocket>> all;
  {
    std::lock_guard lock(mutex_);
    // Emptying the list first means that labels and deliver see no sockets from here on, and that
    // a second call does nothing.
    all.swap(sockets_);
  }
  for (auto& s : all) {
    // Disconnected before closing, so the "closed" signal cannot reach on_closed for an entry that
    // is already off the list.
    g_signal_handlers_disconnect_by_data(s->conn.get(), s.get());
    s->open = false;
    if (soup_websocket_connection_get_state(s->conn.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(s->conn.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
  }
}

void HarnessServer::deliver(std::string_view label, const std::string& message) {
  if (!main_.is_main()) {
    // The label is copied because the caller's view may be gone by the time the closure runs.
    main_.post([this, label = std::string(label), message] { deliver(label, message); });
    return;
  }
  // Logged on the main thread just before sending, so the log has the order of the sends; a
  // message for a window with no open socket is logged too.
  log_.add(delivered_entry(std::string(label), message));
  std::vector<std::shared_ptr<PageSocket>> targets;
  {
    std::lock_guard lock(mutex_);
    // The targets are copied so that sending happens without the mutex. Two pages open under one
    // label both get the message.
    for (auto& s : sockets_)
      if (s->open && s->label == label) targets.push_back(s);
  }
  for (auto& s : targets) soup_websocket_connection_send_text(s->conn.get(), message.c_str());
}

std::vector<std::string> HarnessServer::labels() const {
  // The set reports a label once however many sockets it has, in sorted order.
  std::set<std::string> open;
  std::lock_guard lock(mutex_);
  for (auto& s : sockets_)
    if (s->open) open.insert(s->label);
  return {open.begin(), open.end()};
}

}  // namespace harness
