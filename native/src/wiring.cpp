/*
 * Registers on the page bridge what a page may call. Program commands go through one handler to
 * dispatch_command(), while the shell's own commands are small lambdas that read their arguments
 * with arg(), check them and answer with a Reply. Window commands act on call.label, so they take
 * no window name from the arguments. The lambdas hold references to the app, its bridge and its
 * windows, which must therefore outlive every call.
 */
#include "src/wiring.h"

#include "src/autostart.h"
#include "src/commands.h"

namespace {

using shell::json;
using shell::Reply;
using shell::ShellCall;

// A missing key, an explicit null and arguments that are no object all read as the same shared
// null. The result otherwise points into call.args, so it must not outlive the call.
const json& arg(const ShellCall& call, const char* key) {
  static const json null;
  if (!call.args.is_object()) return null;
  auto it = call.args.find(key);
  return it == call.args.end() ? null : *it;
}

std::optional<uint8_t> channel_byte(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  // Written as a negation so that NaN, which fails both comparisons, is refused too.
  if (!(d >= 0 && d <= 255)) return std::nullopt;
  // The fraction is dropped: 127.9 gives 127, while 255.5 was already refused above.
  return static_cast<uint8_t>(d);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A colour as the pages pass it: [r, g, b, a], {r, g, b, a} or "#rrggbb[aa]".
std::optional<shell::Rgba> parse_color(const json& v) {
  // Alpha starts opaque, for the forms that leave it out.
  shell::Rgba c{0, 0, 0, 255};
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
    for (size_t i = 0; i < v.size(); ++i) {
      auto b = channel_byte(v[i]);
      if (!b) return std::nullopt;
      *parts[i] = *b;
    }
    return c;
  }
  if (v.is_object()) {
    const char* keys[] = {"r", "g", "b", "a"};
    uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
    for (int i = 0; i < 4; ++i) {
      if (!v.contains(keys[i])) {
        // Alpha, the last key, may be absent; a missing r, g or b refuses the colour.
        if (i == 3) break;
        return std::nullopt;
      }
      auto b = channel_byte(v[keys[i]]);
      if (!b) return std::nullopt;
      *parts[i] = *b;
    }
    return c;
  }
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    // With 7 or 9 characters the digits after "#" come in whole pairs, so s[i + 1] below stays in
    // range.
    if (s.empty() || s[0] != '#' || (s.size() != 7 && s.size() != 9)) return std::nullopt;
    uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
    // "#ff8000" is read at i = 1, 3 and 5 into parts 0, 1 and 2, giving 255, 128 and 0 with alpha
    // still 255.
    for (size_t i = 1, p = 0; i < s.size(); i += 2, ++p) {
      int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      *parts[p] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return c;
  }
  return std::nullopt;
}

void connect_bridge(App& app) {
  auto& bridge = app.bridge;
  auto& windows = app.ports.windows;
  bridge.set_command_handler([&app](shell::CommandRequest& request) { return dispatch_command(app, request); });

  bridge.add_shell_command("app:version", [&app](const ShellCall&) { return Reply::of(app.ctx.identity.version); });
  bridge.add_shell_command("app:name", [&app](const ShellCall&) { return Reply::of(app.ctx.identity.product_name); });
  bridge.add_shell_command("app:identifier", [&app](const ShellCall&) {
    return Reply::of(app.ctx.identity.bundle_id);
  });

  bridge.add_shell_command("event:emit", [&bridge](const ShellCall& call) {
    const json& event = arg(call, "event");
    // The type test must come first, since get<std::string>() needs a string.
    if (!event.is_string() || !shell::is_valid_event_name(event.get<std::string>()))
      return Reply::fail("invalid event name");
    // An event without a payload goes out with null as its payload.
    bridge.emit(event.get<std::string>(), arg(call, "payload"));
    return Reply::of(nullptr);
  });
  bridge.add_shell_command("event:emit_to", [&bridge](const ShellCall& call) {
    const json& event = arg(call, "event");
    const json& target = arg(call, "target");
    if (!event.is_string() || !shell::is_valid_event_name(event.get<std::string>()))
      return Reply::fail("invalid event name");
    if (!target.is_string()) return Reply::fail("invalid target");
    bridge.emit_to(target.get<std::string>(), event.get<std::string>(), arg(call, "payload"));
    return Reply::of(nullptr);
  });

  bridge.add_shell_command("window:set_theme", [&windows](const ShellCall& call) {
    const json& theme = arg(call, "theme");
    // No theme, or null, clears the window's own choice by passing none.
    if (theme.is_null()) {
      windows.set_theme(call.label, std::nullopt);
    } else if (theme == "light" || theme == "dark") {
      windows.set_theme(call.label, theme.get<std::string>());
    } else {
      return Reply::fail("unknown theme");
    }
    return Reply::of(nullptr);
  });
  bridge.add_shell_command("window:set_background_color", [&windows](const ShellCall& call) {
    const json& color = arg(call, "color");
    if (color.is_null()) {
      windows.set_background_color(call.label, std::nullopt);
      return Reply::of(nullptr);
    }
    auto c = parse_color(color);
    if (!c) return Reply::fail("invalid colour");
    windows.set_background_color(call.label, c);
    return Reply::of(nullptr);
  });
  // GTK has no window materials: effects are recorded by the adapter, never refused.
  bridge.add_shell_command("window:set_effects", [&windows](const ShellCall& call) {
    std::vector<std::string> names;
    const json& effects = arg(call, "effects");
    // The list sits one level down, as {"effects": {"effects": [...]}}. Any other shape leaves the
    // names empty, and entries that are not strings are skipped; the call still succeeds.
    if (effects.is_object() && effects.contains("effects") && effects["effects"].is_array()) {
      for (const auto& e : effects["effects"])
        if (e.is_string()) names.push_back(e.get<std::string>());
    }
    windows.set_effects(call.label, names);
    return Reply::of(nullptr);
  });
  bridge.add_shell_command("window:start_dragging", [&windows](const ShellCall& call) {
    windows.start_dragging(call.label);
    return Reply::of(nullptr);
  });
  bridge.add_shell_command("window:set_focus", [&windows](const ShellCall& call) {
    windows.focus(call.label);
    return Reply::of(nullptr);
  });
  bridge.add_shell_command("window:close", [&windows](const ShellCall& call) {
    windows.close(call.label);
    return Reply::of(nullptr);
  });

  add_autostart_commands(app);
}
