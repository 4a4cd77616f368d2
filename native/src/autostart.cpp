#include "src/autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "src/failure_log.h"

namespace autostart {

namespace fs = std::filesystem;

namespace {

// A string value of a desktop entry: backslash, newline, tab and carriage
// return written as escapes.
std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One argument of an Exec line: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled.
std::string exec_argument(std::string_view arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<fs::path> entry_path(const std::string& bundle_id) {
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (home && *home && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "autostart" / (bundle_id + ".desktop");
}

std::string exec_value(const std::string& program) { return escape_value(exec_argument(program) + " --autostart"); }

std::string entry_text(const std::string& name, const std::string& program) {
  // clang-format off
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + escape_value(name) + "\n"
         "Exec=" + exec_value(program) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
  // clang-format on
}

shell::Status enable(const fs::path& file, const std::string& name, const std::string& program) {
  const auto failed = [&](const std::string& why) {
    return shell::fail("Couldn't write the login item " + file.string() + ": " + why);
  };
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return failed(ec.message());
  const fs::path temp = file.string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return failed("cannot create " + temp.filename().string());
    out << entry_text(name, program);
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return failed("the write failed");
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return failed(ec.message());
  }
  return {};
}

shell::Status disable(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return shell::fail("Couldn't remove the login item " + file.string() + ": " + ec.message());
  return {};
}

shell::Result<bool> is_enabled(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return shell::fail("Couldn't read the login item " + file.string() + ": " + ec.message());
  std::ifstream in(file, std::ios::binary);
  if (!in) return shell::fail("Couldn't read the login item " + file.string());
  // Only the main group counts; later groups (actions) may reuse key names.
  bool main_group = false;
  for (std::string line; std::getline(in, line);) {
    const std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      main_group = l == "[Desktop Entry]";
      continue;
    }
    if (!main_group) continue;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq)), value = trim(l.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

shell::Result<std::string> this_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return shell::fail(ec.message());
  return self.string();
}

}  // namespace autostart

namespace {

const char* kNoFolder = "No folder for login items: neither XDG_CONFIG_HOME nor HOME names one.";

shell::Status switch_entry(App& app, bool on) {
  auto file = autostart::entry_path(app.ctx.identity.bundle_id);
  if (!file) return shell::fail(kNoFolder);
  if (!on) return autostart::disable(*file);
  const auto program = autostart::this_program();
  if (!program) return shell::fail("Couldn't find the path of the running program.");
  return autostart::enable(*file, app.ctx.identity.product_name, *program);
}

shell::Result<bool> read_state(App& app) {
  auto file = autostart::entry_path(app.ctx.identity.bundle_id);
  if (!file) return shell::fail(kNoFolder);
  return autostart::is_enabled(*file);
}

}  // namespace

bool get_autostart(App& app) {
  auto state = read_state(app);
  if (!state) log_failure("launch at login taken as off", state.error());
  return state && *state;
}

shell::Result<bool> set_autostart(App& app, bool on) {
  if (auto switched = switch_entry(app, on); !switched) return shell::fail(switched.error());
  auto state = read_state(app);
  if (!state) log_failure("launch at login taken as switched", state.error());
  const bool now = state ? *state : on;
  app.bridge.emit("autostart-changed", now);
  return now;
}

void add_autostart_commands(App& app) {
  using shell::Reply;
  app.bridge.add_shell_command("autostart:enable", [&app](const shell::ShellCall&) {
    return Reply::of(switch_entry(app, true));
  });
  app.bridge.add_shell_command("autostart:disable", [&app](const shell::ShellCall&) {
    return Reply::of(switch_entry(app, false));
  });
  app.bridge.add_shell_command("autostart:is_enabled", [&app](const shell::ShellCall&) {
    return Reply::of(read_state(app));
  });
}
