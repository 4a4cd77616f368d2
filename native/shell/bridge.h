// The page bridge host: admits page messages, routes commands, sends
// events and channel data to pages. Portable; adapters only move text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/ports.h"
#include "shell/result.h"

namespace shell {

using json = nlohmann::json;

// The answer to one invoke, sent back exactly once.
struct Reply {
  bool ok = true;
  json value;         // when ok
  std::string error;  // when not ok
  json id;            // the invoke's id, set by the bridge
  // When ok and not empty: the value as JSON text, sent as it is, so the key
  // order a command chose reaches the page (json objects sort their keys).
  std::string raw_value;
  // False: no answer goes back at all (the program is ending for a restart).
  bool answers = true;
  static Reply none() {
    Reply r;
    r.answers = false;
    return r;
  }
  static Reply of(json v) { return {true, std::move(v), {}, nullptr}; }
  static Reply fail(std::string e) { return {false, nullptr, std::move(e), nullptr}; }
  static Reply raw(std::string value_json) { return {true, nullptr, {}, nullptr, std::move(value_json)}; }
  // A failure as its text; else null, or the value.
  static Reply of(const Status& done) { return done ? of(nullptr) : fail(done.error()); }
  template <typename T>
  static Reply of(const Result<T>& result) {
    return result ? of(json(*result)) : fail(result.error());
  }
  // The message as a JSON value: {"op":"reply","id":..,"ok":true,"value":..}
  // or {..,"ok":false,"error":..}. A raw value is parsed, losing its key order.
  json to_json() const;
  // The same message as the text adapters send; a raw value is spliced in verbatim.
  std::string wire() const;
};
using Respond = std::function<void(const Reply&)>;

// A data channel a page created and passed as a command argument.
struct ChannelRef {
  std::string label;
  uint64_t id = 0;
};

// One page command as the program's dispatcher receives it.
struct CommandRequest {
  std::string name;
  json args;
  std::string label;
  Respond respond;  // main thread, exactly once
};
// Answers the request (now or later) and returns true, or returns false
// without answering when the name is not one of the program's commands.
using CommandHandler = std::function<bool(CommandRequest&)>;

// The shell's own commands ("facility:name"), handled inside the bridge.
struct ShellCall {
  std::string_view name;
  const json& args;
  std::string_view label;
};
using ShellCommand = std::function<Reply(const ShellCall&)>;

enum class Transport { webkit, websocket };

struct BridgeOptions {
  std::string own_origin;  // e.g. "tembrolin://app"; a page must be under it
  Transport transport = Transport::webkit;
  std::string websocket_url;  // websocket transport: the window's label is appended
  std::string service_host;   // host[:port] of the companion service, for the pages
  Acl acl;                    // the app's windows and permission table
  json page_values;           // an object of the app's values for its pages
};

// What the pages read as __SHELL__.app: the app's page values and the
// service host ("serviceHost").
json page_app_values(const BridgeOptions& options);

class Bridge {
 public:
  Bridge(MainThread& main, Pages& pages, BridgeOptions options);

  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  const CommandHandler& command_handler() const { return handler_; }
  void add_shell_command(std::string name, ShellCommand command);

  // The script injected at document start into the top frame of `label`'s
  // page. Each call makes a new secret, so only a page that was given this
  // script can speak for the window.
  std::string page_script(const std::string& label);

  // A message from the page of `label`, whose document is `page_uri`.
  // Main thread. `respond` answers an invoke, and a message that is not JSON
  // but shows its id; other messages get no answer.
  void receive(const std::string& label, std::string_view page_uri, std::string_view text, Respond respond);

  // Any thread; delivery happens on the main thread in call order.
  void emit(const std::string& event, const json& payload);
  // As emit, with the payload given as JSON text and sent verbatim.
  void emit_raw(const std::string& event, const std::string& payload_json);
  void emit_to(const std::string& label, const std::string& event, const json& payload);
  void send_channel(const ChannelRef& channel, std::vector<uint8_t> bytes);

  const BridgeOptions& options() const { return options_; }

 private:
  void deliver(const std::string& label, std::string message);
  void deliver_all(std::string message);
  void invoke(const std::string& label, const std::string& name, json args, const Respond& respond);

  MainThread& main_;
  Pages& pages_;
  BridgeOptions options_;
  CommandHandler handler_;
  std::map<std::string, ShellCommand, std::less<>> shell_commands_;
  std::mutex nonce_mutex_;
  std::map<std::string, std::string, std::less<>> nonces_;
};

// Whether `page_uri` is a document of `own_origin` (scheme, host and port).
bool is_own_origin(std::string_view own_origin, std::string_view page_uri);

// Whether a page's window.open or targeted link leaves for the desktop
// browser: https only.
bool opens_externally(std::string_view uri);

// A valid event name: letters, digits, "-", "/", ":" and "_", not empty.
bool is_valid_event_name(std::string_view name);

// A data-channel argument as the page script writes it ({"__channel__": id}).
std::optional<ChannelRef> parse_channel(const json& value, const std::string& label);

// How one bridge message reaches the page script: this function body, called
// with the message's JSON text as its argument kPageMessageArgument. The body
// is the same for every message, so the page compiles it once; a new script
// per message would be compiled, and kept, message after message.
inline constexpr const char* kPageMessageArgument = "m";
inline constexpr std::string_view kPageMessageBody = "window.__SHELL_RECV__&&window.__SHELL_RECV__(JSON.parse(m))";

// The page bridge script itself (embedded at build time).
std::string_view shell_page_source();

std::string base64_encode(const uint8_t* data, size_t size);

}  // namespace shell
