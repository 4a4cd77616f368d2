// Saving a Word document the service sent: a clean unique name in
// Documents/Tembrolin, written through an exclusive temporary file and given
// its name by an exclusive hard link, so nothing is ever overwritten and no
// link is followed out of the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "shell/unique_fd.h"
#include "shell/utf8.h"
#include "src/bridge_text.h"
#include "src/downloads.h"
#include "src/mac_skills.h"

namespace mac_skills {

namespace {

using nlohmann::json;

// A document of 2,097,152 bytes takes 2,796,203 base64 characters without padding, so the
// character limit lets it pass and the byte limit decides.
constexpr size_t kMostEncoded = 2'796'208;
constexpr size_t kMostBytes = 2'097'152;
constexpr int kLastNumber = 999;
constexpr std::string_view kTooLarge = "The document is too large (2 MB max).";
constexpr std::string_view kDefaultName = "Tembrolin document";

bool replaced_in_name(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'/' || c == U':' || c == U'\\' || c == 0x2028 || c == 0x2029;
}

bool ends_with_docx(std::string_view s) {
  if (s.size() < 5) return false;
  std::string tail(s.substr(s.size() - 5));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".docx";
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string save_error(int code) { return "Couldn't save the document: " + downloads::os_error(code); }

uint64_t wall_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0
                           : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// write may take only part of the bytes, so what it took is dropped from the front and the rest is
// tried again; an interrupted call is simply repeated.
shell::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return shell::fail(save_error(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The temporary file's name, once its bytes are on disk.
shell::Result<std::string> write_temporary(int dir, std::string_view data) {
  std::string name;
  shell::UniqueFd file;
  // Another save of this process may have drawn the same instant.
  for (int tries = 0; !file && tries < 100; ++tries) {
    name = ".qv-" + std::to_string(::getpid()) + "-" + std::to_string(wall_nanos()) + ".docx.tmp";
    // O_EXCL makes an existing name fail with EEXIST, which leads to a new name from a later
    // instant; any other error ends the loop, as a new name would not cure it.
    file.reset(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return shell::fail(save_error(errno));
  shell::Status written = write_all(file.get(), data);
  // The bytes go to disk before the file gets its final name, so a failed write never appears as a
  // finished document.
  if (written && ::fsync(file.get()) != 0) written = shell::fail(save_error(errno));
  // release gives up ownership first, so the descriptor is not closed a second time when file is
  // destroyed.
  if (written && ::close(file.release()) != 0) written = shell::fail(save_error(errno));
  if (!written) {
    ::unlinkat(dir, name.c_str(), 0);
    return shell::fail(written.error());
  }
  return name;
}

// Links the temporary file to the first free name; the temporary goes in every case.
shell::Result<std::string> link_free_name(int dir, const std::string& temporary, const std::string& file_name) {
  // Relies on document_name having ended the name in ".docx": "Plan.docx" gives "Plan", then "Plan
  // (2).docx" up to "Plan (999).docx".
  const std::string base = file_name.substr(0, file_name.size() - 5);
  shell::Result<std::string> taken = shell::fail("Too many documents with that name in Documents/Tembrolin.");
  for (int n = 1; n <= kLastNumber; ++n) {
    const std::string name = n == 1 ? file_name : base + " (" + std::to_string(n) + ").docx";
    // linkat refuses a name already in use, so finding a free name and taking it are one step; a
    // separate check would leave a gap between them.
    if (::linkat(dir, temporary.c_str(), dir, name.c_str(), 0) == 0) {
      taken = name;
      break;
    }
    if (errno != EEXIST) {
      taken = shell::fail(save_error(errno));
      break;
    }
  }
  ::unlinkat(dir, temporary.c_str(), 0);
  return taken;
}

}  // namespace

// Turns "Q1: plan.DOCX" into "Q1 plan.docx": the ending comes off, colon and space merge into one
// gap, and a lower-case ending is put back.
std::string document_name(std::string_view filename) {
  std::string name = bridge::trim(filename);
  if (ends_with_docx(name)) name.resize(name.size() - 5);

  // Unsafe characters become spaces, and every run of white space one space.
  std::string spaced;
  bool gap = false;
  bridge::for_each_char(name, [&](char32_t c, size_t at, size_t len) {
    if (replaced_in_name(c) || bridge::is_white_space(c)) {
      gap = true;
      return true;
    }
    // A gap is written only before a following character, so none is left at either end.
    if (gap && !spaced.empty()) spaced += ' ';
    gap = false;
    spaced.append(name, at, len);
    return true;
  });
  // Leading dots would hide the file, and a name such as ".." must not survive.
  const size_t lead = spaced.find_first_not_of(". ");
  spaced.erase(0, lead == std::string::npos ? spaced.size() : lead);

  std::string cut;
  size_t kept = 0;
  bridge::for_each_char(spaced, [&](char32_t, size_t at, size_t len) {
    // Whole characters are kept, never part of one; 200 bytes leave room for " (999).docx" within
    // the usual 255-byte limit of a file name.
    if (kept == 95 || cut.size() + len > 200) return false;
    cut.append(spaced, at, len);
    ++kept;
    return true;
  });
  const size_t last = cut.find_last_not_of(". ");
  cut.resize(last == std::string::npos ? 0 : last + 1);
  return (cut.empty() ? std::string(kDefaultName) : cut) + ".docx";
}

shell::Result<std::string> document_data(std::string_view docx_b64) {
  std::string text = bridge::trim(docx_b64);
  while (!text.empty() && text.back() == '=') text.pop_back();
  size_t chars = 0;
  // Counting stops at the limit, so an oversized text is refused before memory is set aside for
  // its bytes.
  bridge::for_each_char(text, [&](char32_t, size_t, size_t) { return ++chars < kMostEncoded; });
  if (chars >= kMostEncoded) return shell::fail(std::string(kTooLarge));

  std::string data;
  data.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const int v = base64_value(c);
    if (v < 0) return shell::fail("The document data is not valid base64.");
    // For "UEs" the values are 20, 4 and 44: after two, 12 bits are held and the top 8 give "P";
    // after three, 10 are held and give "K". The 2 bits left at the end are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      data.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // The longest text let through, 2,796,207 characters, decodes to 2,097,155 bytes, so the size is
  // checked again here.
  if (data.size() > kMostBytes) return shell::fail(std::string(kTooLarge));
  // A .docx is a ZIP archive, which begins with these four bytes; this looks no further into it.
  if (data.size() <= 3 || data.compare(0, 4, "PK\x03\x04", 4) != 0)
    return shell::fail("The document data is not a .docx file.");
  return data;
}

Answer write_document(const json& payload, const bridge::Env& env) {
  const auto app = editor(payload, true);
  if (!app) return bridge::deny("Choose word, pages or textedit.");
  std::vector<std::string> order = {*app};
  for (const char* other : {"Microsoft Word", "Pages", "TextEdit"})
    if (*app != other) order.emplace_back(other);

  // Name and data are settled before the disk is touched, so bad data leaves no folder or file
  // behind.
  const std::string file_name = document_name(bridge::s(payload, "filename"));
  const auto data = document_data(bridge::s(payload, "docx_b64"));
  if (!data) return bridge::deny(data.error());

  if (env.home.empty()) return bridge::deny("Home folder unavailable.");
  const std::filesystem::path folder = std::filesystem::path(env.home) / "Documents" / "Tembrolin";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  struct stat st {};
  // Something other than a folder in its place is told apart below.
  if (ec && ::lstat(folder.c_str(), &st) != 0)
    return bridge::deny("Couldn't create the Tembrolin folder: " + downloads::os_error(ec.value()));
  // lstat describes a link itself instead of its target, so a link to a folder fails the S_ISDIR
  // test.
  if (::lstat(folder.c_str(), &st) != 0) return bridge::deny(downloads::os_error(errno));
  constexpr std::string_view kNotPlain = "Documents/Tembrolin is not a plain folder.";
  if (!S_ISDIR(st.st_mode)) return bridge::deny(std::string(kNotPlain));
  // Held open from here on, so a link put in its place later is never followed.
  const shell::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return bridge::deny(std::string(kNotPlain));

  const auto temporary = write_temporary(dir.get(), *data);
  if (!temporary) return bridge::deny(temporary.error());
  const auto saved = link_free_name(dir.get(), *temporary, file_name);
  if (!saved) return bridge::deny(saved.error());

  // The program gets the exact bytes of the path; the answer gets valid UTF-8, without which the
  // JSON library by default throws when written out.
  const std::string real_path = (folder / *saved).string();
  const std::string path = utf8::lossy(real_path), shown = utf8::lossy(*saved);
  for (const auto& editor_name : order) {
    if (env.run("/usr/bin/open", {"-a", editor_name, real_path}, 15).value("ok", false))
      return Answer{{"app", editor_name}, {"bytes", data->size()}, {"file_name", shown}, {"ok", true}, {"path", path}};
  }
  // The file is kept when no editor opens it, so ok is false while saved is true.
  return Answer{
      {"error", "The document was saved in Documents/Tembrolin, but Word, Pages and TextEdit could not open it."},
      {"file_name", shown},
      {"ok", false},
      {"path", path},
      {"saved", true}};
}

}  // namespace mac_skills
