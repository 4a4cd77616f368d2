#include "src/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "shell/unique_fd.h"

namespace atomic_file {
namespace {

// The file itself when `path` is a symbolic link, so a linked file stays
// linked.
std::filesystem::path link_target(std::filesystem::path path) {
  std::error_code ec;
  for (int i = 0; i < 8 && std::filesystem::is_symlink(path, ec); ++i) {
    auto link = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

// The folder replace() writes its temporaries in.
std::filesystem::path folder_of(const std::filesystem::path& target) {
  const std::filesystem::path dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

constexpr size_t kSuffixLength = 8;
constexpr std::string_view kTemporaryEnd = ".tmp";

std::string temporary_name(const std::string& file_name, pid_t pid, const std::string& suffix) {
  return "." + file_name + "." + std::to_string(pid) + "." + suffix + std::string(kTemporaryEnd);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The process id in `name` when it is a temporary of `file_name` exactly as
// temporary_name() writes one.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view file_name) {
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  if (!name.starts_with(file_name)) return std::nullopt;
  name.remove_prefix(file_name.size());
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  if (name.empty() || name[0] < '1' || name[0] > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc()) return std::nullopt;
  name.remove_prefix(static_cast<size_t>(end - name.data()));
  if (name.size() != 1 + kSuffixLength + kTemporaryEnd.size() || name[0] != '.' || !name.ends_with(kTemporaryEnd))
    return std::nullopt;
  for (char c : name.substr(1, kSuffixLength))
    if (!is_hex_digit(c)) return std::nullopt;
  return pid;
}

// What failed, with the system's text for errno.
shell::Error os_failure(const std::string& what) {
  return shell::fail(what + ": " + std::error_code(errno, std::generic_category()).message());
}

bool is_running_elsewhere(pid_t pid) { return pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string random_suffix() {
  std::random_device rd;
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < kSuffixLength; ++i) s += hex[rd() & 15];
  return s;
}

}  // namespace

Replacement::Replacement(std::filesystem::path target, std::filesystem::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), file_(fd) {}

Replacement::Replacement(Replacement&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), file_(std::move(other.file_)),
      done_(std::exchange(other.done_, true)) {}

Replacement::~Replacement() {
  if (done_) return;
  file_.reset();
  ::unlink(temp_.c_str());
}

shell::Result<Replacement> Replacement::begin(const std::filesystem::path& path) {
  std::filesystem::path target = link_target(path);
  const std::filesystem::path dir = folder_of(target);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path temp = dir / temporary_name(target.filename().string(), ::getpid(), random_suffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return Replacement(std::move(target), std::move(temp), fd);
    if (errno != EEXIST) return os_failure("cannot create a temporary file in " + dir.string());
  }
  return shell::fail("no free temporary name in " + dir.string());
}

shell::Status Replacement::write(std::string_view piece) {
  if (done_ || !file_) return shell::fail("cannot write " + temp_.string() + ": it is closed");
  if (!write_all(file_.get(), piece)) return os_failure("cannot write " + temp_.string());
  return {};
}

shell::Status Replacement::commit() {
  if (done_ || !file_) return shell::fail("cannot write " + temp_.string() + ": it is closed");
  // The new file keeps the old one's permissions.
  struct stat old {};
  bool ok = true;
  if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ok = ::fchmod(file_.get(), old.st_mode & 07777) == 0;
  ok = ok && ::fsync(file_.get()) == 0;
  ok = file_.close() && ok;
  if (!ok || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    return os_failure(
        ok ? "cannot rename " + temp_.string() + " to " + target_.string() : "cannot write " + temp_.string());
  }
  done_ = true;
  // The rename itself reaches the disk only with the folder.
  if (const shell::UniqueFd folder(::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder)
    ::fsync(folder.get());
  return {};
}

shell::Status replace(const std::filesystem::path& path, std::string_view text) {
  auto replacement = Replacement::begin(path);
  if (!replacement) return shell::fail(replacement.error());
  if (auto written = replacement->write(text); !written) return written;
  return replacement->commit();
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::filesystem::path target = link_target(path);
  const std::string file_name = target.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temporary_owner(it->path().filename().string(), file_name);
    if (!owner) continue;
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec) || is_running_elsewhere(*owner)) continue;
    std::error_code remove_ec;
    std::filesystem::remove(it->path(), remove_ec);
  }
}

}  // namespace atomic_file
