#include "src/bridge_commands.h"

#include <cstdlib>
#include <exception>

#include "build_settings.h"
#include "src/music.h"
#include "src/spotify_now_playing.h"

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
    // These values are matched to the fields of Caps by position, so their order must follow its
    // declaration.
    return bridge::Caps{s.skills_enabled, s.skill_music, s.skill_calendar, s.skill_files,
                        s.skill_home,     s.skill_apps,  s.sync_calendar};
  });
}

bridge::Env bridge_env(App& app) {
  static const shell::SteadyClock kClock;
  const char* home = std::getenv("HOME");
  const std::string root = app.tool_root.empty() ? TEMBROLIN_TOOL_ROOT : app.tool_root;
  bridge::Env env{
      bridge::runner_at(root), home ? home : "", bridge::runner_at(root, bridge::Output::bytes), root, &kClock,
      app.ports.accessibility, &app.state().mac};
  env.ducking = &app.state().music;
  return env;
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

shell::Reply spotify_now_playing_reply(const bridge::Env& env) {
  auto track = read_spotify_track(env);
  return track ? shell::Reply::of(std::move(track).value()) : shell::Reply::fail(track.error());
}

void restore_music_at_exit(App& app) {
  if (!app.has_state()) return;
  app.state().music.EXITING.store(true, std::memory_order_release);
  bridge::Env env = bridge_env(app);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  env.run = [run = std::move(env.run),
             deadline](const std::string& program, const std::vector<std::string>& args, uint64_t) {
    if (std::chrono::steady_clock::now() >= deadline) return bridge::deny("no time left at exit");
    return run(program, args, 1);
  };
  env.sleep = [](std::chrono::milliseconds) {};
  (void)music::cmd_restore(env);
}

void restore_music_soon(App& app) {
  app.exec.spawn_blocking([&app] { (void)music::cmd_restore(bridge_env(app)); });
}
