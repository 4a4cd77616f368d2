#include "src/bridge_commands.h"

#include <cstdlib>
#include <exception>

#include "build_settings.h"

namespace {

template <typename F>
shell::Reply answer_of(F&& body) {
  try {
    return shell::Reply::of(body());
  } catch (const std::exception& e) {
    return shell::Reply::of(bridge::deny(std::string("the request ended abnormally: ") + e.what()));
  } catch (...) {
    return shell::Reply::of(bridge::deny("the request ended abnormally"));
  }
}

}  // namespace

bridge::Caps bridge_caps(App& app) {
  return app.state().settings.with([](const Settings& s) {
    return bridge::Caps{s.skills_enabled, s.skill_music, s.skill_calendar, s.skill_files,
                        s.skill_home,     s.skill_apps,  s.sync_calendar};
  });
}

bridge::Env bridge_env(App& app) {
  static const shell::SteadyClock kClock;
  const char* home = std::getenv("HOME");
  return {bridge::runner_at(TEMBROLIN_TOOL_ROOT),
          home ? home : "",
          bridge::runner_at(TEMBROLIN_TOOL_ROOT, bridge::Output::bytes),
          TEMBROLIN_TOOL_ROOT,
          &kClock,
          app.ports.accessibility,
          &app.state().mac};
}

shell::Reply bridge_exec_reply(App& app, const std::string& path, const shell::json& payload, const bridge::Env& env) {
  return answer_of([&] { return bridge::exec(path, payload, bridge_caps(app), env); });
}

shell::Reply bridge_info_reply(App& app, const bridge::Env& env) {
  const bridge::Caps caps = bridge_caps(app);
  std::string label;
  try {
    label = bridge::computer_name(env);
  } catch (...) {
    label = "Mac";
  }
  return shell::Reply::of({{"caps", bridge::Caps::names(caps)}, {"enabled", caps.enabled}, {"label", label}});
}

shell::Reply speak_text_reply(App& app, const std::string& text, const bridge::Env& env) {
  const bool on = app.state().settings.with([](const Settings& s) { return s.speak; });
  if (!on) return shell::Reply::of(bridge::deny("speech is switched off"));
  return answer_of([&] { return bridge::speak(text, env); });
}
