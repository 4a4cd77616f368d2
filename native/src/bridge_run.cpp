#include "src/bridge_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <system_error>

#include "shell/result.h"
#include "shell/unique_fd.h"
#include "shell/utf8.h"
#include "src/bridge_text.h"

extern char** environ;

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;

// How long the pipes may stay open once the child is gone. Descendants still
// holding them then are killed with the child's group; one that left the
// group is left behind with the pipes' write ends.
constexpr auto kPipeGrace = std::chrono::milliseconds(500);
// What a reader still takes from its pipe once told to stop, so that output
// already written is kept but a writer that never stops cannot hold it.
constexpr size_t kDrainLimit = size_t{1} << 20;

std::string os_reason(int error) {
  char buf[256];
  const char* text = strerror_r(error, buf, sizeof buf);
  return std::string(text) + " (errno " + std::to_string(error) + ")";
}

// Reads one output pipe to its end, or until `stop` is signalled, and closes
// it. Output that is not well-formed UTF-8 reads as the empty text, unless
// it is wanted as bytes.
std::string pipe_reader(shell::UniqueFd pipe, int stop, Output output) {
  const int fd = pipe.get();
  std::string out;
  char buf[65536];
  bool stopping = false;
  size_t drained = 0;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    const int n = ::poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!stopping && (fds[1].revents & POLLIN)) {
      stopping = true;
      continue;
    }
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
    if (stopping && (drained += static_cast<size_t>(got)) >= kDrainLimit) break;
  }
  return output == Output::bytes || utf8::is_valid(out) ? out : std::string();
}

void signal_stop(int stop) {
  const uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop, &one, sizeof one);
}

std::string take(std::future<std::string>& text) {
  try {
    return text.get();
  } catch (...) {
    return {};
  }
}

// The child reads the null device, writes to the two pipes, leads a process
// group of its own (so the time limit ends its descendants too) and starts
// with default signal handling and nothing blocked. It holds no other
// descriptor: one that another thread (a library's, say) opened without
// close-on-exec would otherwise stay open in it, a pipe's write end too.
shell::Result<pid_t> spawn(const std::string& path, std::vector<char*>& argv, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions)) return shell::fail(os_reason(rc));
  if (int rc = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return shell::fail(os_reason(rc));
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!rc) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (!rc) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (!rc) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (!rc) rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc) return shell::fail(os_reason(rc));
  return pid;
}

// Only called before the child is reaped: until then its id cannot name any
// other process or group.
void end_child(pid_t pid, int pidfd) {
  ::kill(-pid, SIGKILL);
  ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

siginfo_t reap(int pidfd) {
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
  }
  return info;
}

// True when the child ended within the limit; exactly the limit is not yet
// over. False past it, or when the check itself fails.
bool wait_for_end(int pidfd, uint64_t seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{pidfd, POLLIN, 0};
    const int n = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left) + 1);
    if (n > 0) return (p.revents & POLLIN) != 0;
    if (n < 0 && errno != EINTR) return false;
    if (n == 0 && Clock::now() > deadline) return false;
  }
}

}  // namespace

Answer deny(std::string message) { return Answer{{"error", std::move(message)}, {"ok", false}}; }

uint64_t clamp_limit(uint64_t seconds) { return seconds < 1 ? 1 : seconds > 60 ? 60 : seconds; }

Answer run(const std::string& program, const std::vector<std::string>& args, uint64_t limit, std::string_view tool_root,
           Output output) {
  const auto refuse = [&](const std::string& reason) { return deny("couldn't start " + program + ": " + reason); };
  bool nul = program.find('\0') != std::string::npos;
  for (const auto& a : args) nul = nul || a.find('\0') != std::string::npos;
  if (nul) return refuse("an argument holds a NUL character");

  shell::Pipe out, err;
  if (!shell::make_pipe(out) || !shell::make_pipe(err)) return refuse(os_reason(errno));
  shell::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop) return refuse(os_reason(errno));

  const std::string path = std::string(tool_root) + program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto child = spawn(path, argv, out.write.get(), err.write.get());
  out.write.reset();
  err.write.reset();
  if (!child) return refuse(child.error());
  const pid_t pid = *child;

  shell::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    const int error = errno;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return refuse("no handle on the child: " + os_reason(error));
  }

  std::future<std::string> out_text, err_text;
  try {
    out_text = std::async(std::launch::async, pipe_reader, std::move(out.read), stop.get(), output);
    err_text = std::async(std::launch::async, pipe_reader, std::move(err.read), stop.get(), Output::text);
  } catch (const std::system_error& e) {
    end_child(pid, pidfd.get());
    signal_stop(stop.get());
    if (out_text.valid()) out_text.wait();
    reap(pidfd.get());
    return refuse("no thread to read its output: " + e.code().message());
  }

  const uint64_t seconds = clamp_limit(limit);
  const bool finished = wait_for_end(pidfd.get(), seconds);
  if (!finished) end_child(pid, pidfd.get());
  const auto grace = Clock::now() + kPipeGrace;
  if (out_text.wait_until(grace) != std::future_status::ready ||
      err_text.wait_until(grace) != std::future_status::ready) {
    ::kill(-pid, SIGKILL);
    signal_stop(stop.get());
  }
  std::string stdout_text = take(out_text);
  std::string stderr_text = take(err_text);
  const siginfo_t info = reap(pidfd.get());

  if (!finished) {
    return Answer{{"error", "timed out after " + std::to_string(seconds) + "s"},
                  {"ok", false},
                  {"stdout", std::move(stdout_text)}};
  }
  const bool exited = info.si_code == CLD_EXITED;
  const int code = exited ? info.si_status : -1;
  return Answer{{"ok", exited && code == 0},
                {"returncode", code},
                {"stderr", trim(stderr_text)},
                {"stdout", trim_end(stdout_text)}};
}

}  // namespace bridge
