// The updater facility over a scripted network, installing into a folder of
// the test's own: what replaces the program, and what never does.
#include "src/self_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "shell/bridge.h"
#include "tests/minisign_vectors.h"
#include "tests/result_text.h"

namespace {

namespace fs = std::filesystem;

std::string base64(std::string_view text) {
  return shell::base64_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Documents by address, delivered in pieces of a set size; a document may
// announce its length or not, and may break off after some bytes.
struct ScriptedHttp : shell::Http {
  struct Document {
    std::string body;
    bool announce = true;
    std::optional<size_t> breaks_after;
  };
  std::map<std::string, Document> documents;
  size_t piece = 7;
  std::vector<std::string> asked;

  shell::Status get(const std::string& url, const Sink& sink) override {
    asked.push_back(url);
    const auto it = documents.find(url);
    if (it == documents.end()) return shell::fail("the server answered HTTP 404");
    const Document& d = it->second;
    const std::optional<uint64_t> total = d.announce ? std::optional<uint64_t>(d.body.size()) : std::nullopt;
    for (size_t at = 0; at < d.body.size(); at += piece) {
      if (d.breaks_after && at >= *d.breaks_after) return shell::fail("Connection reset by peer");
      if (!sink(std::string_view(d.body).substr(at, piece), total)) return shell::fail("the transfer was stopped");
    }
    return {};
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct SelfUpdaterTest : ::testing::Test {
  fs::path dir;
  fs::path program;
  ScriptedHttp http;
  int relaunched = 0;

  void SetUp() override {
    char pattern[] = "/tmp/tembrolin-updater-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    program = dir / "tembrolin";
    std::ofstream(program) << "the running program";
    fs::permissions(program, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(dir); }

  updates::SelfUpdater updater(std::string_view key = vectors::kKeyA) {
    return updates::SelfUpdater({"https://h/latest.json", base64(key), "linux-x86_64", program}, http, [this] {
      ++relaunched;
    });
  }
  updates::Release release(std::string_view signature = vectors::kSignedByA) {
    return {"0.7.3", std::nullopt, std::nullopt, "https://h/tembrolin-0.7.3", base64(signature)};
  }
  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(SelfUpdaterTest, ChecksTheManifestAtTheEndpoint) {
  http.documents["https://h/latest.json"] = {
      R"({"version":"0.7.3","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"c2ln"}}})"};
  auto found = updater().check("0.7.2");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->url, "https://h/p");
  EXPECT_EQ(*updater().check("0.7.3"), std::nullopt);

  http.documents.clear();
  EXPECT_EQ(failure_of(updater().check("0.7.2")), "Couldn't fetch the release manifest: the server answered HTTP 404.");
  http.documents["https://h/latest.json"] = {std::string(updates::kMaxManifestBytes + 1, ' ')};
  http.piece = 4096;
  EXPECT_EQ(failure_of(updater().check("0.7.2")), "The release manifest is larger than 1 MiB.");
}

TEST_F(SelfUpdaterTest, InstallsAVerifiedPackageInPlaceOfTheProgramWithItsPermissions) {
  http.documents["https://h/tembrolin-0.7.3"] = {std::string(vectors::kFile), false};
  // Half a package from an install that was killed, by a process long gone.
  std::ofstream(dir / ".tembrolin.4194303.0123abcd.tmp") << "half";
  std::vector<std::pair<size_t, std::optional<uint64_t>>> progress;
  auto done = updater().download_and_install(release(), [&](size_t piece, std::optional<uint64_t> total) {
    progress.emplace_back(piece, total);
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(program), vectors::kFile);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(folder(), std::vector<std::string>{"tembrolin"});  // no temporary left
  ASSERT_EQ(progress.size(), (vectors::kFile.size() + 6) / 7);
  EXPECT_EQ(progress.front(), (std::pair<size_t, std::optional<uint64_t>>{7, std::nullopt}));

  EXPECT_EQ(relaunched, 0);
  updater().restart();
  EXPECT_EQ(relaunched, 1);
}

TEST_F(SelfUpdaterTest, APackageThatFailsIsDeletedAndNeverReplacesTheProgram) {
  std::string tampered(vectors::kFile);
  tampered[3] ^= 1;
  struct {
    const char* name;
    ScriptedHttp::Document package;
    std::string_view key, signature;
    std::string error;
    bool downloads;
  } cases[] = {
      {"tampered package",
       {tampered},
       vectors::kKeyA,
       vectors::kSignedByA,
       "The update's signature was refused: the signature does not match the file.",
       true},
      {"broken off midway",
       {std::string(vectors::kFile), true, 14},
       vectors::kKeyA,
       vectors::kSignedByA,
       "Couldn't download the update: Connection reset by peer.",
       true},
      {"signed by another key",
       {std::string(vectors::kFile)},
       vectors::kKeyA,
       vectors::kSignedByB,
       "The update's signature was refused: the signature is by key 9D9418B00589E9B0, not by the trusted key "
       "8C62D7681B285102.",
       false},
      {"legacy signature",
       {std::string(vectors::kFile)},
       vectors::kKeyA,
       vectors::kLegacyByA,
       "The update's signature was refused: the signature is of the legacy kind, which is not accepted.",
       false},
      {"signature not minisign",
       {std::string(vectors::kFile)},
       vectors::kKeyA,
       "hello",
       "The update's signature is unusable: not a minisign signature.",
       false},
      {"unusable build key",
       {std::string(vectors::kFile)},
       "nonsense",
       vectors::kSignedByA,
       "The updater's public key is unusable: not a minisign public key.",
       false},
  };
  for (const auto& c : cases) {
    http.asked.clear();
    http.documents["https://h/tembrolin-0.7.3"] = c.package;
    int pieces = 0;
    auto done = updater(c.key).download_and_install(release(c.signature), [&](size_t, auto) { ++pieces; });
    EXPECT_EQ(failure_of(done), c.error) << c.name;
    EXPECT_EQ(read_file(program), "the running program") << c.name;
    EXPECT_EQ(folder(), std::vector<std::string>{"tembrolin"}) << c.name;
    EXPECT_EQ(!http.asked.empty(), c.downloads) << c.name;
    if (!c.downloads) {
      EXPECT_EQ(pieces, 0) << c.name;
    }
  }
}

TEST_F(SelfUpdaterTest, AFolderItCannotWriteInFailsBeforeDownloading) {
  // A program whose folder is a file: no temporary can be made beside it, even by root.
  std::ofstream(dir / "file") << "";
  program = dir / "file" / "tembrolin";
  http.documents["https://h/tembrolin-0.7.3"] = {std::string(vectors::kFile)};
  auto done = updater().download_and_install(release(), nullptr);
  EXPECT_TRUE(failure_of(done).starts_with("Couldn't write the update beside the program: cannot create"))
      << failure_of(done);
  EXPECT_TRUE(http.asked.empty());
}

}  // namespace
