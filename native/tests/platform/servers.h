// Private servers for adapter tests: an X server and a sound server that
// only the test talks to, started and ended by the test itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/unique_fd.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace servers {

// Starts `argv` with the environment plus `extra` ("NAME=value"); its
// standard output goes to `out_fd` when that is not -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}, int out_fd = -1,
                   int keep_fd = -1) {
  std::vector<std::string> env_strings(extra);
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const shell::UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  posix_spawn_file_actions_adddup2(&actions, devnull.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd >= 0 ? out_fd : devnull.get(), 1);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Runs `argv` to its end; its exit status.
inline int run(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}) {
  const pid_t pid = spawn(argv, extra);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1, which no normal exit can return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void stop(pid_t pid) {
  // For kill, 0 means the caller's whole process group and -1 every process it may signal, so a
  // pid that was never set must not get that far.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // The process gets 200 waits of 10 ms, about two seconds, to end by itself before it is killed.
  // Either way it is reaped, so no zombie remains.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Xvfb on a display number it picks itself.
struct X {
  pid_t pid = -1;
  std::string display;
  X() {
    shell::Pipe told;
    if (!shell::make_pipe(told)) throw std::runtime_error("pipe");
    pid = spawn({TEMBROLIN_XVFB, "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {}, -1,
                told.write.get());
    told.write.reset();
    pollfd p{told.read.get(), POLLIN, 0};
    std::string number;
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buf[32];
      const ssize_t n = ::read(told.read.get(), buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb gave no display number");
    display = ":" + number.substr(0, number.find('\n'));
  }
  ~X() { stop(pid); }
  // xdotool against this display.
  int xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{TEMBROLIN_XDOTOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {"DISPLAY=" + display});
  }
};

// A PulseAudio server of the test's own, with its own folders and socket;
// PULSE_SERVER points the test process at it while it runs.
struct Pulse {
  pid_t pid = -1;
  std::filesystem::path dir;
  std::string server;
  explicit Pulse(const std::vector<std::string>& modules) {
    dir = std::filesystem::temp_directory_path() /
          ("tembrolin-pulse-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    server = "unix:" + (dir / "native").string();
    std::vector<std::string> argv{
        TEMBROLIN_PULSEAUDIO,
        "--daemonize=no",
        "--exit-idle-time=-1",
        "-n",
        "--use-pid-file=no",
        "--disable-shm=yes",
        "--log-target=stderr",
        "--log-level=0",
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + (dir / "native").string()};
    for (const auto& m : modules) argv.insert(argv.end(), {"-L", m});
    pid = spawn(argv, env());
    for (int i = 0; i < 500; ++i) {
      if (pactl({"info"}) == 0) {
        ::setenv("PULSE_SERVER", server.c_str(), 1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the sound server did not come up");
  }
  ~Pulse() {
    ::unsetenv("PULSE_SERVER");
    stop(pid);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::vector<std::string> env() const {
    return {"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(), "XDG_CONFIG_HOME=" + dir.string(),
            "PULSE_SERVER=" + server, "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  }
  int pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{TEMBROLIN_PACTL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env());
  }
};

// A session bus of the test's own, whose services (started by the bus on
// demand) keep their files under `dir`; DBUS_SESSION_BUS_ADDRESS points the
// test process at it while it runs. `prepare` writes their files before the
// bus starts, for services that read them only at start.
struct SessionBus {
  pid_t pid = -1;
  std::filesystem::path dir;
  std::string address;
  explicit SessionBus(const std::function<void(const std::filesystem::path& dir)>& prepare = {}) {
    dir = std::filesystem::temp_directory_path() /
          ("tembrolin-bus-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "cache");
    if (prepare) prepare(dir);
    shell::Pipe told;
    if (!shell::make_pipe(told)) throw std::runtime_error("pipe");
    // Services the bus starts inherit its environment, not the test's.
    pid = spawn({TEMBROLIN_DBUS_DAEMON, "--session", "--nofork", "--print-address=3"}, env(), -1, told.write.get());
    told.write.reset();
    pollfd p{told.read.get(), POLLIN, 0};
    while (address.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buf[256];
      const ssize_t n = ::read(told.read.get(), buf, sizeof buf);
      if (n <= 0) break;
      address.append(buf, static_cast<size_t>(n));
    }
    if (address.find('\n') == std::string::npos) throw std::runtime_error("dbus-daemon gave no address");
    address.resize(address.find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBus() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Not the test's children: told to end, not waited for.
    for (pid_t service : service_pids) ::kill(service, SIGTERM);
    stop(pid);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::vector<std::string> env() const {
    return {"HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CACHE_HOME=" + (dir / "cache").string(),
            "GSETTINGS_BACKEND=memory"};
  }
  // Processes the bus started that the test ends itself, before the bus.
  std::vector<pid_t> service_pids;
};

}  // namespace servers
