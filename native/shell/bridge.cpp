#include "shell/bridge.h"

#include <memory>
#include <random>

#include "shell/page_message.h"

namespace shell {

namespace {

constexpr const char* kUnreadable = "the message could not be read";

std::string new_secret() {
  std::random_device rd;
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  // Each digit keeps 4 random bits, 128 in all.
  for (int i = 0; i < 32; ++i) s += hex[rd() & 15];
  return s;
}

// Every invoke is answered exactly once, on the main thread, whoever calls.
Respond answer_once(MainThread& main, Respond respond, json id) {
  // Copies of the returned function share this flag, so the first call wins even across copies and
  // threads; later ones are dropped.
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [&main, respond = std::move(respond), used, id = std::move(id)](const Reply& reply) {
    if (used->exchange(true)) return;
    Reply r = reply;
    r.id = id;
    if (main.is_main()) {
      respond(r);
    } else {
      main.post([respond, r] { respond(r); });
    }
  };
}

// `object_text` with one more member whose value is JSON text.
std::string with_raw_member(std::string object_text, std::string_view key, std::string_view value_json) {
  // Expects a non-empty JSON object and a key that needs no escaping: {"a":1} with "v" and [2]
  // gives {"a":1,"v":[2]}. The value is spliced in unparsed, so it must already be valid JSON.
  object_text.pop_back();  // the closing brace
  object_text += ",\"";
  object_text += key;
  object_text += "\":";
  object_text += value_json;
  object_text += '}';
  return object_text;
}

}  // namespace

json Reply::to_json() const {
  json out = {{"op", "reply"}, {"id", id}, {"ok", ok}};
  if (ok && !raw_value.empty()) {
    json parsed = json::parse(raw_value, nullptr, false);
    out["value"] = parsed.is_discarded() ? json(nullptr) : std::move(parsed);
  } else if (ok) {
    out["value"] = value;
  } else {
    out["error"] = error;
  }
  return out;
}

std::string Reply::wire() const {
  // Invalid UTF-8 in a value is replaced, where the default dump would throw.
  if (!ok || raw_value.empty()) return to_json().dump(-1, ' ', false, json::error_handler_t::replace);
  json head = {{"op", "reply"}, {"id", id}, {"ok", ok}};
  return with_raw_member(head.dump(-1, ' ', false, json::error_handler_t::replace), "value", raw_value);
}

json page_app_values(const BridgeOptions& options) {
  json values = options.page_values.is_object() ? options.page_values : json::object();
  values["serviceHost"] = options.service_host;
  return values;
}

Bridge::Bridge(MainThread& main, Pages& pages, BridgeOptions options)
    : main_(main), pages_(pages), options_(std::move(options)) {}

void Bridge::add_shell_command(std::string name, ShellCommand command) {
  shell_commands_[std::move(name)] = std::move(command);
}

std::string Bridge::page_script(const std::string& label) {
  std::string secret = new_secret();
  {
    std::lock_guard lock(nonce_mutex_);
    nonces_[label] = secret;
  }
  nlohmann::ordered_json config = {
      {"label", label},
      {"nonce", secret},
      {"transport", options_.transport == Transport::websocket ? "websocket" : "webkit"},
      {"url", options_.transport == Transport::websocket ? options_.websocket_url + label : ""},
      {"app", page_app_values(options_)}};
  std::string script(shell_page_source());
  script += "(" + config.dump() + ");";
  return script;
}

void Bridge::receive(const std::string& label, std::string_view page_uri, std::string_view text, Respond respond) {
  PageMessage read = read_page_message(text);
  if (read.value.is_discarded() && !read.id.is_null() && respond) {
    // Unread, nothing in it can be trusted: the sender only learns that it was not read.
    answer_once(main_, std::move(respond), std::move(read.id))(Reply::fail(kUnreadable));
    return;
  }
  json& msg = read.value;
  if (!msg.is_object()) return;
  // A malformed field from a page must never throw inside the adapter's callback.
  auto op_at = msg.find("op");
  const std::string op = op_at != msg.end() && op_at->is_string() ? op_at->get<std::string>() : std::string();
  json id = msg.contains("id") ? msg["id"] : json(nullptr);
  Respond reply = respond ? answer_once(main_, std::move(respond), id) : Respond{};

  bool trusted = false;
  {
    std::lock_guard lock(nonce_mutex_);
    auto it = nonces_.find(label);
    const json& n = msg.contains("n") ? msg["n"] : json(nullptr);
    trusted = it != nonces_.end() && n.is_string() && n.get<std::string>() == it->second;
  }
  trusted = trusted && is_known_window(options_.acl, label) && is_own_origin(options_.own_origin, page_uri);

  if (op != "invoke") return;
  const json& cmd = msg.contains("cmd") ? msg["cmd"] : json(nullptr);
  std::string name = cmd.is_string() ? cmd.get<std::string>() : std::string();
  if (!reply) return;
  if (!trusted) {
    reply(Reply::fail(acl_refusal(name)));
    return;
  }
  invoke(label, name, msg.contains("args") ? msg["args"] : json::object(), reply);
}

void Bridge::invoke(const std::string& label, const std::string& name, json args, const Respond& respond) {
  try {
    if (name.find(':') != std::string::npos) {
      auto it = shell_commands_.find(name);
      if (it == shell_commands_.end() || !acl_admits(options_.acl, name, label)) {
        respond(Reply::fail(acl_refusal(name)));
        return;
      }
      respond(it->second(ShellCall{name, args, label}));
      return;
    }
    CommandRequest request{name, std::move(args), label, respond};
    if (!handler_ || !handler_(request)) respond(Reply::fail("Command " + name + " not found"));
  } catch (const std::exception& e) {
    respond(Reply::fail(e.what()));
  } catch (...) {
    respond(Reply::fail("the command failed"));
  }
}

void Bridge::deliver(const std::string& label, std::string message) {
  if (main_.is_main()) {
    pages_.deliver(label, message);
    return;
  }
  // The task runs later, so it owns its label and text, but it also holds `this`: the bridge has
  // to outlive queued tasks.
  main_.post([this, label, message = std::move(message)] { pages_.deliver(label, message); });
}

void Bridge::emit(const std::string& event, const json& payload) {
  deliver_all(json{{"op", "event"}, {"event", event}, {"payload", payload}}.dump());
}

void Bridge::emit_raw(const std::string& event, const std::string& payload_json) {
  deliver_all(with_raw_member(json{{"op", "event"}, {"event", event}}.dump(), "payload", payload_json));
}

void Bridge::deliver_all(std::string message) {
  auto to_all = [this, message = std::move(message)] {
    // Labels are read when this runs, so an event posted from another thread goes to the windows
    // listed by then.
    for (const auto& label : pages_.labels()) pages_.deliver(label, message);
  };
  if (main_.is_main()) {
    to_all();
  } else {
    main_.post(std::move(to_all));
  }
}

void Bridge::emit_to(const std::string& label, const std::string& event, const json& payload) {
  deliver(label, json{{"op", "event"}, {"event", event}, {"payload", payload}}.dump());
}

void Bridge::send_channel(const ChannelRef& channel, std::vector<uint8_t> bytes) {
  json message = {{"op", "chunk"}, {"channel", channel.id}, {"data", base64_encode(bytes.data(), bytes.size())}};
  deliver(channel.label, message.dump());
}

bool is_own_origin(std::string_view own_origin, std::string_view page_uri) {
  if (own_origin.empty() || page_uri.size() < own_origin.size()) return false;
  if (page_uri.substr(0, own_origin.size()) != own_origin) return false;
  if (page_uri.size() == own_origin.size()) return true;
  char next = page_uri[own_origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool opens_externally(std::string_view uri) { return uri.substr(0, 8) == "https://"; }

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<ChannelRef> parse_channel(const json& value, const std::string& label) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("__channel__");
  // The signed read turns a number above 2^63 - 1 negative, so that is refused too, as is a float
  // such as 1.0.
  if (it == value.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
  return ChannelRef{label, it->get<uint64_t>()};
}

std::string_view shell_page_source() {
  static constexpr std::string_view source =
#include "shell_page.inc"
      ;
  return source;
}

std::string base64_encode(const uint8_t* data, size_t size) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap for sizes below 2.
  for (; i + 2 < size; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i < size) {
    // One or two bytes are left, filled up with zero bits: "M" (0x4D) gives "TQ==" and "Ma" gives
    // "TWE=".
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < size ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace shell
