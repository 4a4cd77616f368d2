/*
 * Checks the embedded page files from three sides. The table tests compare what assets::keys(),
 * read() and serve() give with the files on disk and with the manifest, which is parsed here a
 * second time. The path and type tests put chosen inputs through normalize_path(), resolve() and
 * content_type_for(), with key sets made up for the purpose. The packer tests run the built tool
 * as a child process on a temporary folder and inspect its exit status, error text and outputs.
 */
#include "shell/assets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It has to stand outside the unnamed namespace,
// where it would name a different variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact. A file that can't be opened reads as an empty string, so a
// test that must tell the two apart checks for emptiness itself.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

void spill(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the packer starts. Empty input still creates the file.
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A key as a page would request it: every byte that could mean something
// else in a URL path ("?", "#", "%", spaces, non-ASCII) escaped.
std::string url_path(std::string_view key) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : key) {
    // Where char is signed, a byte above 0x7F would be negative and index outside hex. As
    // unsigned, the euro sign's bytes E2 82 AC become "%E2%82%AC".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Reads the manifest without the packer's help, so that a mistake there can't hide by appearing on
// both sides of the comparison.
std::set<std::string> manifest_keys() {
  std::set<std::string> out;
  std::istringstream in(slurp(TEMBROLIN_ASSET_MANIFEST));
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    // For "  assets/a b.css  " the first kept character is at 2 and the last at 15, so 15 - 2 + 1
    // = 14 characters remain, inner space included. A carriage return at the end is trimmed like a
    // space.
    out.insert("/" + line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
  }
  return out;
}

// --- the real table ------------------------------------------------------------

TEST(AssetTable, EveryManifestFileRoundTripsByteExact) {
  const std::vector<std::string> keys = assets::keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), manifest_keys());
  // The comparison above turns the keys into a set, which would swallow a duplicate; comparing the
  // sizes brings it to light.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "a key appears twice";
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // The leading "/" must go: joining a folder with an absolute path would drop the folder.
    const std::string file = slurp(fs::path(TEMBROLIN_PAGE_DIR) / key.substr(1));
    ASSERT_TRUE(assets::has_key(key));
    const auto body = assets::read(key);
    // ASSERT and not EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, file);
    const auto served = assets::serve(url_path(key));
    ASSERT_TRUE(served.has_value());
    // An unknown path is answered with the index page, so getting some answer proves little; the
    // key shows that the escaped path led back to this very file.
    EXPECT_EQ(served->key, key);
    EXPECT_EQ(served->body, file);
    EXPECT_EQ(served->content_type, assets::content_type_for(key, file));
  }
}

TEST(AssetTable, NearMissesOfAKeyNeverMatch) {
  ASSERT_TRUE(assets::has_key("/index.html"));
  const std::string longer = "/index.htmlX";
  // The view covers the 11 characters of "/index.html" with an "X" right behind them, so a lookup
  // that reads past the view's length would miss.
  EXPECT_TRUE(assets::has_key(std::string_view(longer).substr(0, 11))) << "a key need not end in NUL";
  // Case, spaces, one character more or less and a missing slash must all fail. The explicit
  // length of 12 keeps the NUL in its entry. The query entry fails too, as has_key() takes a
  // finished key and leaves the stripping to serve().
  for (const std::string_view miss :
       {std::string_view("/Index.html"), std::string_view("/INDEX.HTML"), std::string_view("/index.html "),
        std::string_view(" /index.html"), std::string_view("/index.htm"), std::string_view("/index.htmlx"),
        std::string_view("/index.html/"), std::string_view("index.html"), std::string_view("/"), std::string_view(""),
        std::string_view("/index.html\0", 12), std::string_view("/index.html?x")}) {
    SCOPED_TRACE(std::string(miss));
    EXPECT_FALSE(assets::has_key(miss));
    EXPECT_FALSE(assets::read(miss).has_value());
  }
}

TEST(AssetTable, ServeAppliesTheFallbacksToTheRealKeys) {
  // "/Dashboard.html" ends at the index page because keys are case-sensitive, while "/dashboard"
  // finds its page by adding ".html".
  const struct {
    const char* request;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/dashboard", "/dashboard.html"},
      {"/dashboard/?tab=1#top", "/dashboard.html"},
      {"/mate.html", "/mate.html"},
      {"/nope.png", "/index.html"},
      {"/Dashboard.html", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto asset = assets::serve(c.request);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, c.key);
    // The type follows the file that was found, not the request: "/nope.png" is answered with the
    // index page and must be called HTML.
    EXPECT_EQ(asset->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(asset->body, slurp(fs::path(TEMBROLIN_PAGE_DIR) / (asset->key.c_str() + 1)));
  }
}

// --- the rules over any key set ------------------------------------------------------

TEST(AssetPaths, NormalizeStripsDecodesAndRepairs) {
  // Escapes are decoded once and a malformed one stays as it is: in "/%%41" the first "%" has no
  // two hex digits after it, so it is kept and "%41" gives "A". In the UTF-8 rows a cut-off but
  // valid start such as E2 82 counts as one error, whereas in F0 80 80 the 80 can't follow F0, so
  // each of the three bytes gets its own U+FFFD.
  const struct {
    const char* request;
    // A std::string with an explicit length, since the key for "/%00" holds a real NUL.
    std::string key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"?x=1", "/index.html"},
      {"#top", "/index.html"},
      {"/a/b?x=1#y", "/a/b"},
      {"/a/b#y?x=1", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/a/b//", "/a/b/"},  // only one "/" goes
      {"/a%2F", "/a/"},     // decoded after the trailing "/" was looked at
      {"/a%3Fb", "/a?b"},   // an escaped "?" is not a query
      {"/d%20x.html", "/d x.html"},
      {"/%E2%82%AC.html", "/\u20AC.html"},
      {"/%e2%82%ac.html", "/\u20AC.html"},
      {"/%ZZ", "/%ZZ"},
      {"/%4", "/%4"},
      {"/%", "/%"},
      {"/%%41", "/%A"},
      {"/%00", std::string("/\0", 2)},
      // Invalid UTF-8: one U+FFFD per maximal subpart.
      {"/%C3%28", "/\uFFFD("},
      {"/\xC3(", "/\uFFFD("},
      {"/%E2%82", "/\uFFFD"},
      {"/%E2%82%AC%E2", "/\u20AC\uFFFD"},
      {"/%F0%80%80", "/\uFFFD\uFFFD\uFFFD"},
      {"/%ED%A0%80", "/\uFFFD\uFFFD\uFFFD"},
      {"/%C0%AF", "/\uFFFD\uFFFD"},
      {"/%F4%90%80%80", "/\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"/%FF.png", "/\uFFFD.png"},
      {"/%F0%9F%98%80", "/\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(assets::normalize_path(c.request), c.key);
  }
}

TEST(AssetPaths, ResolveTriesExactThenHtmlThenIndexThenTheRootIndex) {
  // The set is built to make the steps compete: "/both" exists with and without ".html", and
  // "/pair" has both a page and a folder index. std::less<> lets contains() take a string_view
  // directly.
  const std::set<std::string, std::less<>> key_set = {
      "/index.html", "/settings.html", "/a/b.html",       "/d x.html", "/\u20AC.html",
      "/%ZZ",        "/\uFFFD(",       "/dir/index.html", "/logo.png", "/both.html",
      "/both",       "/pair.html",     "/pair/index.html"};
  const auto has = [&](std::string_view k) { return key_set.contains(k); };
  // "/settings//" loses one slash and is left as "/settings/", which matches no page and so ends
  // at the root index, unlike "/settings/".
  const struct {
    const char* request;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/settings", "/settings.html"},
      {"/settings/", "/settings.html"},
      {"/settings.html", "/settings.html"},
      {"/settings//", "/index.html"},
      {"/a/b?x=1#y", "/a/b.html"},
      {"/d%20x.html", "/d x.html"},
      {"/%E2%82%AC.html", "/\u20AC.html"},
      {"/%E2%82%AC", "/\u20AC.html"},
      {"/%ZZ", "/%ZZ"},
      {"/%C3%28", "/\uFFFD("},
      {"/missing.png", "/index.html"},
      {"/logo.png?v=2", "/logo.png"},
      {"/dir", "/dir/index.html"},
      {"/dir/", "/dir/index.html"},
      {"/both", "/both"},       // the exact key wins over its ".html"
      {"/pair", "/pair.html"},  // ".html" wins over "/index.html"
      {"/Settings", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The expected key is wrapped in an optional, so a result of none fails the comparison instead
    // of being dereferenced.
    EXPECT_EQ(assets::resolve(c.request, has), std::optional<std::string>(c.key));
  }

  // Without a root index the last step has nothing to offer, and the answer must be none instead
  // of a key that isn't in the set. The ".html" step still works.
  const std::set<std::string, std::less<>> no_index = {"/settings.html"};
  const auto has_no_index = [&](std::string_view k) { return no_index.contains(k); };
  EXPECT_EQ(assets::resolve("/settings", has_no_index), std::optional<std::string>("/settings.html"));
  EXPECT_EQ(assets::resolve("/", has_no_index), std::nullopt);
  EXPECT_EQ(assets::resolve("/nope.png", has_no_index), std::nullopt);
}

TEST(AssetTypes, ByExtensionElseByBytes) {
  // The full eight-byte PNG signature with some text after it; a row below shows that its first
  // four bytes alone are not enough.
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  const std::string jpeg = "\xFF\xD8\xFF\xE0 rest";
  const struct {
    const char* key;
    // A std::string, so that the row with a NUL keeps all five bytes. That NUL makes the body
    // binary, as does invalid UTF-8, while an empty body of unknown extension counts as text.
    std::string body;
    const char* type;
  } cases[] = {
      {"/a.html", "", "text/html; charset=utf-8"},
      {"/a.js", "", "text/javascript; charset=utf-8"},
      {"/a.mjs", "", "text/javascript; charset=utf-8"},
      {"/a.css", "", "text/css; charset=utf-8"},
      {"/assets/models/m.model3.json", "", "application/json"},
      {"/a.png", "", "image/png"},
      {"/a.jpg", "", "image/jpeg"},
      {"/a.jpeg", "", "image/jpeg"},
      {"/a.svg", "", "image/svg+xml"},
      {"/f.woff2", "", "font/woff2"},
      {"/f.woff", "", "font/woff"},
      {"/f.ttf", "", "font/ttf"},
      {"/r.txt", "", "text/plain; charset=utf-8"},
      {"/r.md", "", "text/plain; charset=utf-8"},
      {"/w.wasm", "", "application/wasm"},
      {"/i.ico", "", "image/x-icon"},
      {"/i.gif", "", "image/gif"},
      {"/i.webp", "", "image/webp"},
      {"/s.mp3", "", "audio/mpeg"},
      {"/s.wav", "", "audio/wav"},
      {"/s.ogg", "", "audio/ogg"},
      {"/m.moc3", "hello", "application/octet-stream"},
      {"/A.PNG", "", "image/png"},
      {"/a.png", "plain text", "image/png"},  // the extension wins over the bytes
      // Unknown or no extension: the bytes decide.
      {"/x.bin", png, "image/png"},
      {"/x", jpeg, "image/jpeg"},
      {"/x.dat", "GIF89a...", "image/gif"},
      {"/x.dat", "GIF87a...", "image/gif"},
      {"/LICENSE", "MIT \u20AC\n", "text/plain; charset=utf-8"},
      {"/x.", "", "text/plain; charset=utf-8"},
      {"/x.dat", std::string("te\0xt", 5), "application/octet-stream"},
      {"/x.dat", "\xC3(", "application/octet-stream"},
      {"/x.dat", "\x89PNG", "application/octet-stream"},
      {"/a.js/readme", "notes", "text/plain; charset=utf-8"},  // a folder's dot is no extension
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(assets::content_type_for(c.key, c.body), c.type);
  }
}

// --- the packer -----------------------------------------------------------------

class Packer : public ::testing::Test {
 protected:
  // mkdtemp() writes the chosen name over the six X's, so it needs the string's own writable
  // buffer. Each test gets a fresh folder, and root_ is set once that folder exists.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pack_assets_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  struct Run {
    int status;  // exit status, or -1 when it did not exit normally
    std::string err;
  };

  // Writes the fixture's files and manifest, then runs the built packer on them.
  Run pack(const std::vector<std::pair<std::string, std::string>>& files, const std::string& manifest,
           const std::string& out = "out") {
    for (const auto& [rel, bytes] : files) spill(root_ / "src" / rel, bytes);
    // Makes the page folder even when a fixture lists no files.
    fs::create_directories(root_ / "src");
    spill(root_ / "assets.manifest", manifest);
    // These strings need names: argv below holds pointers into them, which must stay valid until
    // the spawn.
    const std::string page = (root_ / "src").string(), list = (root_ / "assets.manifest").string(),
                      dest = (root_ / out).string(), log = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's stderr, descriptor 2, to a file. O_TRUNC clears what an earlier run in the
    // same folder left there.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The packer takes the page folder, the manifest and the output folder, in that order.
    // posix_spawn() wants pointers to non-const char, hence the casts, and a null to end the list.
    std::vector<char*> argv = {const_cast<char*>(TEMBROLIN_PACKER), const_cast<char*>(page.c_str()),
                               const_cast<char*>(list.c_str()), const_cast<char*>(dest.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TEMBROLIN_PACKER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns its error instead of setting errno. The -2 keeps a packer that never
    // started apart from one that ended abnormally, which gives -1.
    if (spawned != 0) return {-2, "spawn failed"};
    int wstatus = 0;
    // Waits for the packer to end, so the log is complete when it is read and no child process is
    // left over.
    waitpid(pid, &wstatus, 0);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, slurp(log)};
  }

  fs::path root_;
};

// Covers the inputs that are easy to break: a space and a non-ASCII letter in names, an empty
// file, and a manifest with a comment, a blank line, padding and a carriage return.
TEST_F(Packer, WritesAllOutputsTheSameWayEachTime) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", "<!doctype html><p>hi</p>"},
      {"assets/a b.css", "p { color: red }"},
      {"empty.txt", ""},
      {"caf\u00E9.json", "{}"},
      {"old.html.bak-2024", "left over"},  // never packed, not an error
  };
  const std::string manifest = "# pages\nindex.html\n\n  assets/a b.css  \r\nempty.txt\ncaf\u00E9.json\n";
  // Both runs read the same folder and differ in the output folder alone, so a difference in the
  // files compared below can't come from the input.
  const Run first = pack(files, manifest, "one");
  ASSERT_EQ(first.status, 0) << first.err;
  const Run second = pack(files, manifest, "two");
  ASSERT_EQ(second.status, 0) << second.err;
  // assets_blob.S is left out because it holds the path of its own output folder, which differs
  // between the two runs.
  for (const char* name : {"assets_index.gperf", "assets_table.inc", "assets.blob"}) {
    SCOPED_TRACE(name);
    const std::string one = slurp(root_ / "one" / name);
    // Two missing files would both read as empty and compare equal, so emptiness is ruled out
    // first.
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, slurp(root_ / "two" / name));
  }
  const std::string table = slurp(root_ / "one" / "assets_table.inc");
  EXPECT_NE(table.find("\"/assets/a b.css\""), std::string::npos) << table;
  EXPECT_EQ(table.find("bak-"), std::string::npos) << table;
  const std::string blob_asm = slurp(root_ / "one" / "assets_blob.S");
  // The blob is named by its full path, so the assembler finds it from whatever folder it runs in.
  EXPECT_NE(blob_asm.find(".incbin \"" + (root_ / "one" / "assets.blob").string() + "\""), std::string::npos);
  // Without this section GNU linkers may take the assembly object to need an executable stack.
  EXPECT_NE(blob_asm.find(".section .note.GNU-stack"), std::string::npos);
}

// Each row breaks one rule and lists what the message must name, so whoever edits the manifest can
// find the entry at fault.
TEST_F(Packer, RefusesWhenTheManifestAndTheFolderDisagree) {
  // clang-format off
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string manifest;
    std::vector<std::string> named;  // each must appear in the error text
  } cases[] = {
      {"a listed file is missing", {{"index.html", "x"}}, "index.html\nassets/gone.png\n", {"assets/gone.png"}},
      {"a file is not listed",
       {{"index.html", "x"}, {"assets/extra.js", "y"}, {".DS_Store", "z"}},
       "index.html\n",
       {"assets/extra.js", ".DS_Store"}},
      {"a file is listed twice", {{"index.html", "x"}}, "index.html\nindex.html\n", {"index.html", "twice"}},
      {"a path climbs out", {{"index.html", "x"}}, "index.html\nassets/../index.html\n", {"assets/../index.html"}},
      {"a path is absolute", {{"index.html", "x"}}, "index.html\n/index.html\n", {"/index.html", "starts with"}},
      {"a backup is listed", {{"index.html", "x"}, {"index.html.bak-1", "y"}}, "index.html\nindex.html.bak-1\n",
       {"index.html.bak-1"}},
      {"nothing is listed", {{"index.html", "x"}}, "# empty\n", {"lists no files"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // pack() adds files and removes none, so an extra file from an earlier row would be reported
    // in the next one and hide what that row is meant to show.
    fs::remove_all(root_ / "src");
    const Run run = pack(c.files, c.manifest);
    // A crash or a failed start is non-zero as well; the text searched for next shows that the
    // packer refused for the expected reason.
    EXPECT_NE(run.status, 0);
    for (const std::string& name : c.named) EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
    // The output folder is shared by all rows and not cleared, so a table written by one row also
    // fails those after it. The first failure is the one to look at.
    EXPECT_FALSE(fs::exists(root_ / "out" / "assets_table.inc")) << "wrote output despite the error";
  }
}

}  // namespace
