#include "src/commands.h"

#include "src/autostart.h"
#include "src/bridge_commands.h"
#include "src/calendar.h"
#include "src/dashboard.h"
#include "src/links.h"
#include "src/mate_window.h"
#include "src/mic.h"
#include "src/notifications.h"
#include "src/settings_changes.h"
#include "src/settings_window.h"
#include "src/shortcut.h"
#include "src/updates.h"

namespace commands {

namespace {

using shell::json;
using shell::Reply;

Reply quit_app(App& app, const Args&) {
  app.ports.main.request_exit(0);
  return Reply::of(nullptr);
}

// The article is included so that the name fits straight into the sentence mismatch builds; the
// three number types read alike.
std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

std::string mismatch(const json& v, const char* expected) {
  return "invalid type: " + type_name(v) + ", expected " + expected;
}

shell::Error invalid_args(std::string_view key, std::string_view command, const std::string& reason) {
  return shell::fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason);
}

// Runs a body; an escaped exception becomes an error answer, never silence.
Reply run_body(const CommandSpec& spec, App& app, const Args& args) {
  try {
    return spec.body(app, args);
  } catch (const std::exception& e) {
    return Reply::fail(std::string(spec.name) + " failed: " + e.what());
  } catch (...) {
    return Reply::fail(std::string(spec.name) + " failed");
  }
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // clang-format off
  static const std::vector<CommandSpec> table = {
      {"get_settings", {}, Kind::main,
       [](App& app, const Args&) { return Reply::raw(settings_compact(get_settings(app))); }},
      {"update_settings", {{"patch", ArgType::value}}, Kind::main,
       [](App& app, const Args& args) {
         auto updated = update_settings(app, settings_effects_of(app), args.value(0));
         return updated ? Reply::raw(settings_compact(*updated)) : Reply::fail(updated.error());
       }},
      {"bridge_exec", {{"path", ArgType::text}, {"payload", ArgType::value}}, Kind::blocking,
       [](App& app, const Args& args) { return bridge_exec_reply(app, args.text(0), args.value(1), bridge_env(app)); }},
      {"bridge_info", {}, Kind::blocking, [](App& app, const Args&) { return bridge_info_reply(app, bridge_env(app)); }},
      {"speak_text", {{"text", ArgType::text}}, Kind::blocking,
       [](App& app, const Args& args) { return speak_text_reply(app, args.text(0), bridge_env(app)); }},
      {"spotify_now_playing", {}, Kind::blocking,
       [](App& app, const Args&) { return spotify_now_playing_reply(bridge_env(app)); }},
      {"set_mate_hit", {{"hit", ArgType::boolean}}, Kind::main,
       [](App& app, const Args& args) {
         set_mate_hit(app, args.flag(0));
         return Reply::of(nullptr);
       }},
      {"reset_mate_position", {}, Kind::main,
       [](App& app, const Args&) { return Reply::raw(settings_compact(reset_mate_position(app))); }},
      {"mic_permission", {}, Kind::main, [](App& app, const Args&) { return Reply::of(mic::permission_status(app)); }},
      {"mic_request", {}, Kind::blocking, [](App& app, const Args&) { return Reply::of(mic::request_permission(app)); }},
      {"mic_start", {{"onChunk", ArgType::channel}}, Kind::blocking,
       [](App& app, const Args& args) { return Reply::of(mic::start_capture(app, args.channel(0))); }},
      {"mic_stop", {}, Kind::main,
       [](App& app, const Args&) {
         mic::stop_capture(app);
         return Reply::of(nullptr);
       }},
      {"open_mic_settings", {}, Kind::main,
       [](App& app, const Args&) {
         mic::open_privacy_settings(app);
         return Reply::of(nullptr);
       }},
      {"calendar_permission", {}, Kind::main,
       [](App& app, const Args&) { return Reply::of(calendar::permission(app)); }},
      {"calendar_request", {}, Kind::blocking,
       [](App& app, const Args&) {
         try {
           return Reply::of(calendar::request(app));
         } catch (...) {
           return Reply::of("undetermined");
         }
       }},
      {"calendar_watch", {}, Kind::main,
       [](App& app, const Args&) {
         calendar::watch(app);
         return Reply::of(nullptr);
       }},
      {"calendar_events", {}, Kind::blocking,
       [](App& app, const Args&) {
         const int64_t now = calendar::now_seconds();
         try {
           return Reply::of(calendar::read(app, now));
         } catch (...) {
           return Reply::of(calendar::status_only("error"));
         }
       }},
      {"open_calendar_settings", {}, Kind::main,
       [](App& app, const Args&) { return Reply::of(calendar::open_settings(app)); }},
      {"notification_permission", {}, Kind::blocking,
       [](App& app, const Args&) { return Reply::of(notifications::permission(app.ports.notifier)); }},
      {"notification_request", {}, Kind::blocking,
       [](App& app, const Args&) { return Reply::of(notifications::request(app.ports.notifier)); }},
      {"show_reminder_notification", {{"title", ArgType::text}, {"body", ArgType::text}}, Kind::blocking,
       [](App& app, const Args& args) {
         return Reply::of(notifications::show_reminder(app, args.text(0), args.text(1)));
       }},
      {"open_notification_settings", {}, Kind::main,
       [](App& app, const Args&) { return Reply::of(notifications::open_settings(app)); }},
      {"quit_app", {}, Kind::main, quit_app},
      {"open_settings", {}, Kind::main,
       [](App& app, const Args&) {
         open_settings_window(app);
         return Reply::of(nullptr);
       }},
      {"show_dashboard", {}, Kind::main,
       [](App& app, const Args&) {
         show_dashboard_window(app);
         return Reply::of(nullptr);
       }},
      {"request_attention", {}, Kind::main,
       [](App& app, const Args&) {
         request_dashboard_attention(app);
         return Reply::of(nullptr);
       }},
      {"save_download", {{"name", ArgType::text}, {"contents", ArgType::text}}, Kind::main,
       [](App& app, const Args& args) { return save_download_reply(app, args.text(0), args.text(1)); }},
      {"get_autostart", {}, Kind::main, [](App& app, const Args&) { return Reply::of(get_autostart(app)); }},
      {"set_autostart", {{"on", ArgType::boolean}}, Kind::main,
       [](App& app, const Args& args) { return Reply::of(set_autostart(app, args.flag(0))); }},
      {"open_external", {{"url", ArgType::text}}, Kind::main,
       [](App& app, const Args& args) { return Reply::of(open_external(app, args.text(0))); }},
      {"pause_shortcut", {{"paused", ArgType::boolean}}, Kind::main,
       [](App& app, const Args& args) {
         pause_shortcut(app, args.flag(0));
         return Reply::of(nullptr);
       }},
      // The facility blocks on the network, so these run on the pool for blocking work.
      {"update_check", {}, Kind::blocking, [](App& app, const Args&) { return updates::check(app); }},
      {"update_install", {}, Kind::blocking, [](App& app, const Args&) { return updates::install(app); }},
      {"update_status", {}, Kind::main, [](App& app, const Args&) { return updates::status(app); }},
      {"update_restart", {}, Kind::main, [](App& app, const Args&) { return updates::restart(app); }},
      {"update_ui_requested", {}, Kind::main,
       [](App& app, const Args&) { return Reply::of(updates::take_ui_request(app)); }},
  };
  // clang-format on
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // Names are compared exactly, case included, and the first match wins.
  for (const auto& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

shell::Result<Args> read_args(const CommandSpec& spec, const json& args, const std::string& label) {
  Args out;
  for (const auto& arg : spec.args) {
    if (!args.is_object() || !args.contains(arg.key)) {
      return invalid_args(arg.key, spec.name,
                          "command " + std::string(spec.name) + " missing required key " + std::string(arg.key));
    }
    const json& v = args.at(std::string(arg.key));
    switch (arg.type) {
      case ArgType::boolean:
        if (!v.is_boolean()) return invalid_args(arg.key, spec.name, mismatch(v, "a boolean"));
        out.values.emplace_back(v.get<bool>());
        break;
      case ArgType::text:
        if (!v.is_string()) return invalid_args(arg.key, spec.name, mismatch(v, "a string"));
        out.values.emplace_back(v.get<std::string>());
        break;
      case ArgType::value: out.values.emplace_back(v); break;
      case ArgType::channel: {
        auto channel = shell::parse_channel(v, label);
        if (!channel) return invalid_args(arg.key, spec.name, mismatch(v, "a data channel"));
        out.values.emplace_back(*channel);
        break;
      }
    }
  }
  return out;
}

void run_command(App& app, const CommandSpec& command, shell::CommandRequest& request) {
  const CommandSpec* spec = &command;
  auto args = read_args(*spec, request.args, request.label);
  if (!args) {
    request.respond(shell::Reply::fail(args.error()));
    return;
  }
  if (spec->kind == Kind::main) {
    auto reply = run_body(*spec, app, *args);
    if (reply.answers) request.respond(reply);
    return;
  }
  // A copy of the command keeps its body alive for tables that are not static.
  auto task = [spec = *spec, &app, args = std::move(args).value(), respond = request.respond] {
    auto reply = run_body(spec, app, args);
    if (reply.answers) respond(reply);
  };
  if (spec->kind == Kind::blocking) {
    app.exec.spawn_blocking(std::move(task));
  } else {
    app.exec.spawn(std::move(task));
  }
}

}  // namespace commands

// False means that no reply was sent and the request is left to the caller. True covers refused
// arguments too, since that failure has already been answered.
bool dispatch_command(App& app, shell::CommandRequest& request) {
  const commands::CommandSpec* spec = commands::find_command(request.name);
  if (!spec) return false;
  commands::run_command(app, *spec, request);
  return true;
}
