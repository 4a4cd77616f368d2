#include "src/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shell/unique_fd.h"
#include "shell/utf8.h"

namespace downloads {

namespace {

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto step = utf8::step(s, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text, "$HOME" expanded.
std::optional<std::string> user_dirs_download(const std::string& home, const std::string& text) {
  std::optional<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest(line);
    rest.remove_prefix(start);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (rest.substr(0, key.size()) != key) continue;
    rest.remove_prefix(key.size());
    if (rest.size() < 2 || rest.front() != '"') continue;
    auto close = rest.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = rest.substr(1, close - 1);
    // The format allows exactly two forms: "$HOME/..." and an absolute path.
    if (value == "$HOME" || value.substr(0, 6) == "$HOME/") found = home + std::string(value.substr(5));
    else if (!value.empty() && value.front() == '/') found = std::string(value);
  }
  return found;
}

// Stops at one character, so the root "/" stays itself instead of becoming empty.
std::string without_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file gives an empty text, not nullopt; folder_from ends at its fallback for both.
  return text.str();
}

// Creates the file only where nothing, not even a dangling link, stands.
shell::UniqueFd create_exclusive(const std::filesystem::path& path) {
  return shell::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

shell::Status write_all(int fd, std::string_view contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return shell::fail(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::string filter_name(std::string_view name) {
  std::string out;
  for (char c : name)
    if (allowed(c)) out.push_back(c);
  return out;
}

shell::Status check_name(std::string_view n) {
  const bool bad = n.empty() || n.front() == '.' || n.size() < 5 || !ends_with(n, ".json") || n.size() > 80 ||
                   n.find("..") != std::string_view::npos;
  if (bad) return shell::fail("Bad file name.");
  return {};
}

std::string stem_of(std::string_view n) {
  while (ends_with(n, ".json")) n.remove_suffix(5);
  return std::string(n);
}

// With "a.json.json", attempt 1 keeps the name as it is and attempt 2 gives "a (2).json", since
// the stem loses both endings.
std::string numbered(std::string_view n, int number) {
  if (number < 2) return std::string(n);
  return stem_of(n) + " (" + std::to_string(number) + ").json";
}

std::filesystem::path folder_from(const std::string& home, const std::optional<std::string>& user_dirs) {
  std::filesystem::path fallback = std::filesystem::path(home) / "Downloads";
  if (!user_dirs) return fallback;
  auto value = user_dirs_download(home, *user_dirs);
  if (!value) return fallback;
  // Set to HOME itself means "no Downloads folder" to the desktop; ours stays.
  if (without_slash(*value) == without_slash(home)) return fallback;
  return std::filesystem::path(*value);
}

shell::Result<std::filesystem::path> folder() {
  const char* home = std::getenv("HOME");
  if (!home) return shell::fail("environment variable not found");
  if (!valid_utf8(home)) return shell::fail("environment variable was not valid unicode");
  const std::string home_dir(home);
  if (home_dir.empty() || home_dir.front() != '/') return shell::fail("HOME is not an absolute path.");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path config =
      xdg && *xdg == '/' ? std::filesystem::path(xdg) : std::filesystem::path(home_dir) / ".config";
  return folder_from(home_dir, read_text(config / "user-dirs.dirs"));
}

shell::Result<std::filesystem::path> save_in(const std::filesystem::path& dir, std::string_view name,
                                             std::string_view contents) {
  const std::string n = filter_name(name);
  if (auto named = check_name(n); !named) return shell::fail(named.error());
  if (contents.size() > MAX_BYTES) return shell::fail("File is too big.");

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return shell::fail(os_error(ec.value()));

  for (int number = 1; number <= LAST_NUMBER; ++number) {
    const std::filesystem::path target = dir / numbered(n, number);
    shell::UniqueFd file = create_exclusive(target);
    if (!file) {
      if (errno == EEXIST) continue;
      return shell::fail(os_error(errno));
    }
    shell::Status written = write_all(file.get(), contents);
    if (!file.close() && written) written = shell::fail(os_error(errno));
    if (!written) {
      // The file is ours alone: a broken half of it must not take the name.
      ::unlink(target.c_str());
      return shell::fail(written.error());
    }
    return target;
  }
  return shell::fail("No free file name in Downloads.");
}

shell::Result<std::filesystem::path> save(std::string_view name, std::string_view contents) {
  if (auto named = check_name(filter_name(name)); !named) return shell::fail(named.error());
  if (contents.size() > MAX_BYTES) return shell::fail("File is too big.");
  auto dir = folder();
  if (!dir) return dir;
  return save_in(*dir, name, contents);
}

}  // namespace downloads
