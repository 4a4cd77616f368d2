#include "src/mac_skills.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "shell/utf8.h"
#include "tests/applescript_lexer.h"
#include "tests/fake_tool_root.h"
#include "tests/fakes.h"

namespace {

namespace fs = std::filesystem;
using bridge::Caps;
using nlohmann::json;
using namespace std::string_literals;
using std::chrono::seconds;

// One value per switch, by position. Tests that need a switch off take this value and clear a
// field by name.
Caps all_on() { return {true, true, true, true, true, true, true}; }

// Two digits per byte, high half first. The loop variable is unsigned because a plain char may be
// negative from 0x80 up and would then index outside the digit table; 0xe9 gives "e9".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits, with '=' for the digits
// that have no byte behind them. "PK\x03\x04" gives 0x504b03, digits 20, 4, 44, 3, so "UEsD", then
// "BA==" for the lone fourth byte. The test data further down relies on that prefix.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte keeps a value such as 0xff from being sign-extended over the
    // higher bits of the group.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Reads in binary so that the comparison is byte for byte. A file that can't be opened gives an
// empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders and replaces what the file held. The stream is a temporary, so
// the data is flushed and the file closed before the function returns.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The fake tool's answer as mdfind: these paths, each ended by NUL.
json listing(const std::vector<std::string>& paths) {
  // The list travels as hex because a path may hold bytes that are not UTF-8, which a JSON string
  // can't carry. An empty path becomes a lone NUL, and an empty list gives no output.
  std::string out;
  for (const auto& p : paths) out += p + '\0';
  return {{"program", "/usr/bin/mdfind"}, {"stdout", ""}, {"stdout_hex", hex(out)}};
}

// Real time run faster, so a budget of seconds passes while a program stalls for a few.
struct FastClock : shell::Clock {
  // Scaled time counts from here, so the clock starts level with the real one and then runs ahead:
  // 2 real seconds after construction it shows 40.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int factor = 20;
  std::chrono::steady_clock::time_point now() const override {
    return start + (std::chrono::steady_clock::now() - start) * factor;
  }
};

// A home folder of its own, the fake tools standing in for the Mac's
// programs and folders, and every program start with its limit.
struct MacSkillsTest : ::testing::Test {
  FakeToolRoot tools;
  fs::path home;
  fakes::Clock clock;
  fakes::Accessibility ax;
  // Keeps the issued tokens and whether the Accessibility explanation was already shown, so both
  // last from one `exec` to the next within a test.
  mac_skills::Shared shared;
  // Guards `limits`, since some tests run actions on several threads at once.
  std::mutex mutex;
  // Program and time limit in seconds, in the order of the starts. `exec` empties it first.
  std::vector<std::pair<std::string, uint64_t>> limits;
  // Holds pointers to the members above and runners that capture `this`. A test that copies it to
  // change one field still shares the clock, the tokens and the recorded limits with the fixture.
  bridge::Env env;

  MacSkillsTest() {
    // mkdtemp writes the chosen name over the X characters, so the string has to be modifiable.
    std::string path = (fs::temp_directory_path() / "tembrolin-home-XXXXXX").string();
    if (!::mkdtemp(path.data())) throw std::runtime_error("no home folder");
    // The temporary folder may itself lie behind a link, as on macOS. Without resolving it here,
    // the paths the tests build would differ from the resolved ones the actions compare and pass
    // on.
    home = fs::canonical(path);
    // Makes a runner for one output mode. The text runner and the bytes runner both write to
    // `limits`, so the list shows the starts in order whichever of them was used.
    const auto recorded = [this](bridge::Output output) {
      return [this, output](const std::string& program, const std::vector<std::string>& args, uint64_t limit) {
        {
          // The lock ends with this inner block, before the program runs, so programs started by
          // other threads don't wait for this one to finish.
          std::lock_guard lock(mutex);
          limits.emplace_back(program, limit);
        }
        return bridge::run(program, args, limit, tools.root(), output);
      };
    };
    env = {recorded(bridge::Output::text),
           home.string(),
           recorded(bridge::Output::bytes),
           tools.root(),
           &clock,
           &ax,
           &shared};
  }
  ~MacSkillsTest() override {
    // With an error code, a failed removal is ignored; an exception leaving a destructor would end
    // the whole test run.
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // Forgets earlier calls and limits, so what a test reads afterwards belongs to this one action.
  // The scenario stays as it was. The clearing takes no lock, which is why the tests with threads
  // call the action functions directly.
  json exec(const std::string& path, const json& payload, const Caps& caps = all_on()) {
    tools.forget_calls();
    limits.clear();
    return mac_skills::exec(path, payload, caps, env);
  }
  // The argument lists in order of start, with the program's own path at index 0, so the first
  // real argument is at index 1.
  std::vector<json> argvs() const {
    std::vector<json> out;
    for (const auto& call : tools.calls()) out.push_back(call["argv"]);
    return out;
  }
  fs::path file(const std::string& relative, std::string_view text = "x") const {
    write_file(home / relative, text);
    return home / relative;
  }
  // Spotlight lists these paths; mdls answers `dates` by path, "(null)" for the others.
  void spotlight(const std::vector<std::string>& listed, const std::map<std::string, std::string>& dates) const {
    // The mdfind case comes first and each dated path gets its own mdls case; the default output
    // answers mdls for the rest. The map's order doesn't affect the listing, which keeps the order
    // of `listed`.
    json cases = json::array({listing(listed)});
    for (const auto& [path, date] : dates)
      cases.push_back({{"program", "/usr/bin/mdls"}, {"arg", path}, {"stdout", date + "\n"}});
    tools.scenario({{"stdout", "(null)\n"}, {"cases", cases}});
  }
  // Folds an answer into one string: the file name on success, the error text on refusal, "?" if
  // there is neither. Tests can then compare both outcomes in one column.
  std::string find(const json& payload = json::object()) {
    const json answer = exec("/mac.find_last_document", payload);
    return answer.value("ok", false) ? answer["file_name"].get<std::string>() : answer.value("error", "?");
  }
};

TEST(Tokens, AreSingleUseGoodFor300SecondsAndEightAtMost) {
  mac_skills::Tokens tokens;
  // The store takes the time as an argument, so ages are tested without waiting.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  const std::string a = tokens.issue("/a", t0);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  // The same path at the same moment still gets a different token.
  EXPECT_NE(tokens.issue("/a", t0), a);

  // Good below 300 whole seconds, and once only.
  EXPECT_EQ(tokens.redeem(a, t0 + std::chrono::milliseconds(299'999)), "/a");
  // Asked with the earlier time t0, at which the token is fresh, so the refusal can come only from
  // its having been used.
  EXPECT_EQ(tokens.redeem(a, t0), std::nullopt);
  // At 300 s it is refused, and gone.
  const std::string b = tokens.issue("/b", t0);
  // 299.999 s passed above and 300 s fails here, so the limit itself is outside the valid range.
  // The next line asks again at t0 to show that a refusal for age also removes the entry.
  EXPECT_EQ(tokens.redeem(b, t0 + seconds(300)), std::nullopt);
  EXPECT_EQ(tokens.redeem(b, t0), std::nullopt);
  EXPECT_EQ(tokens.redeem("", t0), std::nullopt);

  // The ninth drops the oldest.
  mac_skills::Tokens held;
  std::vector<std::string> issued;
  issued.reserve(9);
  // Each token is issued one second after the one before, so the age order is clear and none is
  // near expiry when they are redeemed at 10 s.
  for (int i = 0; i < 9; ++i) issued.push_back(held.issue("/" + std::to_string(i), t0 + seconds(i)));
  EXPECT_EQ(held.size(), 8u);
  // This token is just 10 s old, so it is missing because the ninth pushed it out, not because of
  // its age.
  EXPECT_EQ(held.redeem(issued[0], t0 + seconds(10)), std::nullopt);
  EXPECT_EQ(held.redeem(issued[1], t0 + seconds(10)), "/1");
  EXPECT_EQ(held.redeem(issued[8], t0 + seconds(10)), "/8");
  // Issuing drops every expired entry first.
  EXPECT_EQ(held.size(), 6u);
  // At 306 s the tokens issued at 2 to 6 are 300 s old or more and go. The one from 7 is 299 s old
  // and stays; 0, 1 and 8 had already left.
  held.issue("/late", t0 + seconds(306));
  EXPECT_EQ(held.size(), 2u);  // issued at 7 and 306
}

// The filter works on the text of the path: these entries get their verdict although the test
// creates no files. Folder names are compared whole and without regard to case, so "LIBRARY" is
// refused and "libraryish" passes, while ".app" counts as the ending of any part, the last one
// included. Bytes that are not UTF-8 are accepted in the stem but not in the extension.
TEST(PathFilter, KeepsDocumentsOutOfHiddenLibraryCacheAndAppFolders) {
  struct {
    std::string path;
    std::string kind;
    bool passes;
  } cases[] = {
      {"/Users/zed/Documents/a.pdf", "pdf", true},
      {"/Users/zed/Documents/a.PDF", "pdf", true},
      {"/Users/zed/Documents/a.pdf", "PDF", true},
      {"/Users/zed/a.docx", "word", true},
      {"/Users/zed/a.docx", "pdf", false},
      {"/Users/zed/a.md", "any", true},
      {"/Users/zed/a.pdf", "images", false},
      {"Users/zed/a.pdf", "pdf", false},
      {"/Users/zed/Library/a.pdf", "pdf", false},
      {"/Users/zed/LIBRARY/a.pdf", "pdf", false},
      {"/Users/zed/x/Caches/a.pdf", "pdf", false},
      {"/Users/zed/cache/a.pdf", "pdf", false},
      {"/Users/zed/.Trash/a.pdf", "pdf", false},
      {"/Users/zed/../zed/a.pdf", "pdf", false},
      {"/Users/zed/./a.pdf", "pdf", false},
      {"/Users/zed/.a.pdf", "pdf", false},
      {"/Applications/Preview.app/Contents/a.pdf", "pdf", false},
      {"/Users/zed/Tool.APP/a.pdf", "pdf", false},
      {"/Users/zed/app/a.pdf", "pdf", true},
      {"/Users/zed/a.pdf.app", "pdf", false},
      {"/Users/zed/libraryish/a.pdf", "pdf", true},
      {"/Users/zed/pdf", "pdf", false},
      {"/Users/zed/a.", "any", false},
      {"/Users/zed/a.pdf/", "pdf", false},
      {"/Users/zed/a.p\xff", "any", false},
      {"/Users/zed/\xff.pdf", "pdf", true},
      {"/Users/zed/line\nbreak.pdf", "pdf", true},
      {"/Users/zed/a.\u212Aey", "any", true},  // KELVIN SIGN lower-cases to "k"
  };
  for (const auto& c : cases) EXPECT_EQ(mac_skills::allowed_path(c.path, c.kind), c.passes) << c.path << " " << c.kind;
}

TEST_F(MacSkillsTest, PathsSwitchesAndNamesReachTheirActions) {
  // With an empty listing the finder starts mdfind once, reads no dates and gives a fixed refusal,
  // which makes it easy to tell that a path reached it.
  spotlight({}, {});
  const std::string files_off = "This Mac action is switched off in Settings > Mac skills.";
  Caps no_files = all_on(), no_apps = all_on(), off = all_on();
  no_files.files = false;
  no_apps.apps = false;
  off.enabled = false;
  const std::string nothing = "No document used in the last seven days was found.";
  // clang-format off
  struct {
    std::string path;
    Caps caps;
    json answer;
    // Number of programs started. Zero for the switched-off cases shows that the switch is checked
    // before anything runs.
    size_t programs;
  } cases[] = {
      {"/mac.find_last_document", all_on(), bridge::deny(nothing), 1},
      {"/mac_find_last_document", all_on(), bridge::deny(nothing), 1},
      {"//mac.find.last.document", all_on(), bridge::deny(nothing), 1},
      {"/mac.open_last_document", all_on(), bridge::deny(nothing), 1},
      {"/mac.find_last_document", off, bridge::deny("Mac skills are switched off in Settings > Mac skills."), 0},
      {"/mac.find_last_document", no_files, bridge::deny(files_off), 0},
      {"/mac.open_document", no_files, bridge::deny(files_off), 0},
      {"/mac.new_word_document", no_apps, bridge::deny(files_off), 0},
      {"/mac.write_document", no_apps, bridge::deny(files_off), 0},
      {"/mac.type_text", no_apps, bridge::deny(files_off), 0},
      {"/mac.type_text", no_files, bridge::deny("Nothing to type."), 0},
      {"/mac.find_last_documents", all_on(), bridge::deny("Unknown request."), 0},
      {"/mac_", all_on(), bridge::deny("Unknown request."), 0},
      {"/mac.Find_last_document", all_on(), bridge::deny("Unknown request."), 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The payload is empty, so an action that is let through shows it by its own complaint: with
    // files off, type_text still answers "Nothing to type.", so it depends on the apps switch and
    // not on the files one.
    EXPECT_EQ(exec(c.path, json::object(), c.caps), c.answer) << c.path;
    EXPECT_EQ(tools.calls().size(), c.programs) << c.path;
  }
  // The bridge hands both spellings over; capitals are no Mac path.
  tools.forget_calls();
  // These go through `bridge::exec`, which doesn't clear the recorded calls, so the count below
  // covers all three. Just the first of them starts a program, mdfind.
  EXPECT_EQ(bridge::exec("/mac.find.last_document", json::object(), all_on(), env), bridge::deny(nothing));
  EXPECT_EQ(bridge::exec("/mac_type_text", json::object(), all_on(), env), bridge::deny("Nothing to type."));
  EXPECT_EQ(bridge::exec("/MAC.type_text", json::object(), all_on(), env), bridge::deny("Unknown request."));
  EXPECT_EQ(tools.calls().size(), 1u);
}

TEST_F(MacSkillsTest, TheFinderReadsSpotlightsListAndTheLatestDateWins) {
  const auto pdf = file("Documents/report.pdf");
  const auto broken = file("Documents/line\nbreak.docx");
  const auto invalid = file("Documents/caf\xe9.pdf");
  const auto in_library = file("Library/kept.pdf");
  const auto in_app = file("Tools/Viewer.app/Contents/help.pdf");
  const auto hidden = file(".secret/notes.md");
  // The link's own path passes the filter, but it resolves into Library. It must be dropped after
  // the link is resolved, which the call count below confirms.
  fs::create_symlink(in_library, home / "Documents/alias.pdf");
  const std::string gone = (home / "Documents/gone.pdf").string();
  // Mixes in what a listing may hold besides good paths: an empty entry, a vanished file, a
  // relative path and an extension that merely begins like a known one. The file with the invalid
  // byte passes but has no date, so it is read and can't win.
  spotlight({pdf.string(), "", in_library.string(), in_app.string(), hidden.string(),
             (home / "Documents/alias.pdf").string(), gone, "relative.pdf", broken.string(), invalid.string(),
             pdf.string() + "x"},
            {{pdf.string(), "2026-12-30 09:00:00 +0000"}, {broken.string(), "2026-12-30 10:00:00 +0000"}});

  const json answer = exec("/mac.find_last_document", json::object());
  ASSERT_EQ(answer.value("ok", false), true) << answer;
  EXPECT_EQ(answer["file_name"], "line\nbreak.docx");
  EXPECT_EQ(answer["expires_in"], 300);
  EXPECT_EQ(answer["found"], true);
  // The five fields are ok, found, file_name, expires_in and token. An added field, such as the
  // path, would fail here.
  EXPECT_EQ(answer.size(), 5u);
  const auto calls = argvs();
  // One mdfind and three mdls: eleven entries were listed and three got past both filters.
  ASSERT_EQ(calls.size(), 4u);
  // 604800 is seven days in seconds. The home folder is passed as a single argument and the
  // results are asked for with NUL endings, since a file name may contain a line break.
  EXPECT_EQ(calls[0],
            json({"/usr/bin/mdfind", "-0", "-onlyin", home.string(),
                  "kMDItemLastUsedDate >= $time.now(-604800) && (kMDItemFSName == '*.doc'c || kMDItemFSName "
                  "== '*.docx'c || kMDItemFSName == '*.pdf'c || kMDItemFSName == '*.pages'c || kMDItemFSName "
                  "== '*.xls'c || kMDItemFSName == '*.xlsx'c || kMDItemFSName == '*.ppt'c || kMDItemFSName == "
                  "'*.pptx'c || kMDItemFSName == '*.txt'c || kMDItemFSName == '*.rtf'c || kMDItemFSName == "
                  "'*.odt'c || kMDItemFSName == '*.numbers'c || kMDItemFSName == '*.key'c || kMDItemFSName == "
                  "'*.csv'c || kMDItemFSName == '*.md'c)"}));
  // Read only for what passes the filter before and after resolving links.
  EXPECT_EQ(calls[1], json({"/usr/bin/mdls", "-raw", "-name", "kMDItemLastUsedDate", pdf.string()}));
  EXPECT_EQ(calls[2], json({"/usr/bin/mdls", "-raw", "-name", "kMDItemLastUsedDate", broken.string()}));
  // The recorded call is JSON text, so the invalid byte shows up there as the replacement
  // character. Index 4 is the path.
  EXPECT_EQ(calls[3][4], utf8::lossy(invalid.string()));
  EXPECT_EQ(limits, (std::vector<std::pair<std::string, uint64_t>>{
                        {"/usr/bin/mdfind", 10}, {"/usr/bin/mdls", 2}, {"/usr/bin/mdls", 2}, {"/usr/bin/mdls", 2}}));

  // The token opens what was found: the service never saw the path.
  tools.scenario(json::object());
  const json opened = exec("/mac.open_document", {{"token", answer["token"]}});
  EXPECT_EQ(opened, json({{"file_name", "line\nbreak.docx"},
                          {"ok", true},
                          {"opened", true},
                          {"returncode", 0},
                          {"stderr", ""},
                          {"stdout", ""}}));
  // The full path arrives as one argument, line break included, because no shell splits it.
  EXPECT_EQ(argvs(), std::vector<json>{json({"/usr/bin/open", broken.string()})});
  EXPECT_EQ(limits, (std::vector<std::pair<std::string, uint64_t>>{{"/usr/bin/open", 10}}));
  // The same token a second time: the first opening used it up, and no program is started now.
  EXPECT_EQ(exec("/mac.open_document", {{"token", answer["token"]}}),
            bridge::deny("That document token is unknown or expired. Search again."));
  EXPECT_TRUE(tools.calls().empty());

  // A name that is not UTF-8 is answered as text.
  tools.scenario(
      {{"stdout", "2026-12-31 08:00:00 +0000"},
       {"cases", {listing({pdf.string(), invalid.string()}), {{"arg", pdf.string()}, {"stdout", "2026-12-30"}}}}});
  // The default date is later than the one given for the PDF, so the file with the byte 0xe9 wins.
  // That byte must become U+FFFD, or the answer could not be written as JSON.
  EXPECT_EQ(find(), "caf\uFFFD.pdf");
}

// Dates are compared as strings, not parsed. A longer string beats its own prefix, "9" beats
// "10000", and " 2027" loses to "2026-12-30" because a space sorts before a digit. A later
// candidate has to be strictly greater to win, so with equal dates the one listed first stays.
TEST_F(MacSkillsTest, DatesCompareByteByByteAndTheEarlierOfATieStays) {
  const std::string a = file("a.pdf").string(), b = file("b.pdf").string(), c = file("c.pdf").string(),
                    d = file("d.pdf").string();
  // clang-format off
  struct {
    std::map<std::string, std::string> dates;
    std::string found;
  } cases[] = {
      {{{a, "2026-12-30 10:00:00 +0000"}, {b, "2026-12-30 10:00:00 +0000"}}, "a.pdf"},
      {{{a, "2026-12-30 10:00:00"}, {b, "2026-12-30 10:00:00 +0000"}}, "b.pdf"},
      {{{a, "2026-12-29"}, {b, "(null)"}, {c, "2026-12-30"}, {d, " 2027"}}, "c.pdf"},
      {{{a, "9"}, {b, "10000"}}, "a.pdf"},
      {{{b, "(null)"}}, "No document used in the last seven days was found."},
  };
  // clang-format on
  for (const auto& c_ : cases) {
    // All four files are listed every time; those without an entry in the case answer "(null)" and
    // are passed over.
    spotlight({a, b, c, d}, c_.dates);
    EXPECT_EQ(find({{"kind", "PDF"}}), c_.found);
  }
  // A failing mdls does not count, whatever it printed.
  tools.scenario(
      {{"stdout", "2026-12-30"}, {"cases", {listing({a, b}), {{"arg", a}, {"exit", 1}, {"stdout", "2027-01-01"}}}}});
  // The first file printed the later date but exited with 1, so the second wins with the default
  // date.
  EXPECT_EQ(find(), "b.pdf");
}

TEST_F(MacSkillsTest, KindsHomeAndAFailedSearch) {
  EXPECT_EQ(exec("/mac.find_last_document", {{"kind", "images"}}),
            bridge::deny("Unknown document kind. Use word, pdf, pages, excel, powerpoint or any."));
  EXPECT_EQ(exec("/mac.find_last_document", {{"kind", ""}}),
            bridge::deny("Unknown document kind. Use word, pdf, pages, excel, powerpoint or any."));
  // An unknown kind, the empty string included, is refused before mdfind is started.
  EXPECT_TRUE(tools.calls().empty());
  // A kind of another type counts as missing: any.
  spotlight({}, {});
  exec("/mac.find_last_document", {{"kind", 5}});
  ASSERT_EQ(argvs().size(), 1u);
  // The extension md belongs to "any" and not to the narrower kinds tried here, so finding it
  // shows which list was used.
  EXPECT_NE(argvs()[0][4].get<std::string>().find("'*.md'c"), std::string::npos);
  // Kinds are matched without regard to case, and the query then holds just that kind's
  // extensions.
  exec("/mac.find_last_document", {{"kind", "Excel"}});
  EXPECT_EQ(argvs()[0][4],
            "kMDItemLastUsedDate >= $time.now(-604800) && (kMDItemFSName == '*.xls'c || kMDItemFSName == '*.xlsx'c)");

  bridge::Env homeless = env;
  homeless.home = "";
  EXPECT_EQ(mac_skills::find_last_document(json::object(), homeless), bridge::deny("Home folder unavailable."));

  // A failed search answers its own result, as text.
  tools.scenario({{"stdout_hex", hex("/a\xff.pdf")}, {"stderr", "no index"}, {"exit", 2}});
  // The expected stdout is empty although mdfind printed a path with the byte 0xff in it. Its exit
  // code and its error text are passed on.
  EXPECT_EQ(exec("/mac.find_last_document", json::object()),
            json({{"ok", false}, {"returncode", 2}, {"stderr", "no index"}, {"stdout", ""}}));
  // A root without the programs, so that starting one fails. Both runners are replaced because the
  // finder uses more than one of them.
  FakeToolRoot none(false);
  bridge::Env nowhere = env;
  nowhere.run = nowhere.run_bytes = none.runner();
  EXPECT_EQ(mac_skills::find_last_document(json::object(), nowhere),
            bridge::deny("couldn't start /usr/bin/mdfind: No such file or directory (errno 2)"));
}

TEST_F(MacSkillsTest, TheScanStopsAfterTwentySecondsAndAtThreeHundredCandidates) {
  std::vector<std::string> listed;
  listed.reserve(5);
  for (int i = 0; i < 5; ++i) listed.push_back(file("d" + std::to_string(i) + ".pdf").string());
  // Just the last of the five has a date, so finding nothing shows that the scan stopped before
  // reaching it.
  spotlight(listed, {{listed[4], "2026-12-30"}});
  // Each reading takes 7 s of the clock: the fourth starts past the budget.
  bridge::Env slow = env;
  // Moves the clock before each reading and then runs the real recorded runner. Readings begin at
  // 0, 7 and 14 s; at 21 s the 20 s budget is spent and the fourth is not started.
  slow.run = [&](const std::string& program, const std::vector<std::string>& args, uint64_t limit) {
    clock.advance(seconds(7));
    return env.run(program, args, limit);
  };
  EXPECT_EQ(mac_skills::find_last_document(json::object(), slow),
            bridge::deny("No document used in the last seven days was found."));
  EXPECT_EQ(tools.calls().size(), 4u);  // mdfind, three readings

  // A reading that stalls is cut at 2 s and counts for nothing; the next one still counts.
  tools.scenario(
      {{"stdout", "2026-12-30"},
       {"cases", {listing({listed[0], listed[1]}), {{"arg", listed[0]}, {"sleep_ms", 30000}, {"stdout", "2027"}}}}});
  // The first file would win with "2027" if its output counted. It sleeps for 30 s against a limit
  // of 2 s, so the second file's date decides.
  EXPECT_EQ(find(), "d1.pdf");
  // With time running 20 times faster, the stall alone uses up the budget.
  FastClock fast;
  // The stall is still cut after 2 real seconds, which this clock shows as 40. That is past the 20
  // s budget, so the second candidate is not read and just mdfind and one mdls are recorded.
  bridge::Env hurried = env;
  hurried.clock = &fast;
  tools.forget_calls();
  EXPECT_EQ(mac_skills::find_last_document(json::object(), hurried),
            bridge::deny("No document used in the last seven days was found."));
  EXPECT_EQ(tools.calls().size(), 2u);

  // No more than 300 candidates are read.
  std::vector<std::string> many;
  many.reserve(620);
  // Every second entry has an extension the filter refuses, leaving 310 that pass. Refused entries
  // don't use up the limit, or fewer than 300 readings would follow. Repeats of the same path are
  // read again each time.
  for (int i = 0; i < 620; ++i) many.push_back(i % 2 ? "/nothing/" + std::to_string(i) + ".exe" : listed[0]);
  spotlight(many, {{listed[0], "2026"}});
  EXPECT_EQ(find(), "d0.pdf");
  EXPECT_EQ(tools.calls().size(), 1u + 300u);
}

TEST_F(MacSkillsTest, ARedeemedDocumentMustStillBeWhereItWasFound) {
  const auto doc = file("Documents/Work/plan.pdf");
  // Puts a token straight into the shared store at the fixture's current time, without a search. A
  // redeemed token is gone, so each step below issues its own.
  const auto issue = [&] { return shared.tokens.issue(doc.string(), clock.now()); };
  tools.scenario(json::object());
  const std::string no_longer = "The named document is no longer there.";

  std::string token = issue();
  fs::rename(doc, home / "Documents/Work/plan2.pdf");
  EXPECT_EQ(exec("/mac.open_document", {{"token", token}}), bridge::deny(no_longer));
  fs::rename(home / "Documents/Work/plan2.pdf", doc);

  // A folder on the way became a link to where it went.
  token = issue();
  fs::rename(home / "Documents/Work", home / "Documents/Moved");
  fs::create_directory_symlink(home / "Documents/Moved", home / "Documents/Work");
  // The path still leads to the same file, but through a link, so resolving it gives another path
  // than the one stored. That alone is enough for a refusal.
  EXPECT_EQ(exec("/mac.open_document", {{"token", token}}), bridge::deny(no_longer));
  // Removes the link and not the folder it points to, so the rename can put the real folder back.
  fs::remove(home / "Documents/Work");
  fs::rename(home / "Documents/Moved", home / "Documents/Work");

  // Expired at 300 s, and removed.
  token = issue();
  clock.advance(seconds(300));
  EXPECT_EQ(exec("/mac.open_document", {{"token", token}}),
            bridge::deny("That document token is unknown or expired. Search again."));
  // The refused token was the last one held; an empty store shows it was removed and not just
  // turned down.
  EXPECT_EQ(shared.tokens.size(), 0u);
  EXPECT_EQ(exec("/mac.open_document", {{"token", 7}}),
            bridge::deny("That document token is unknown or expired. Search again."));
  EXPECT_TRUE(tools.calls().empty());

  token = issue();
  // One second short of the limit, so the token is still good and the answer below comes from the
  // failing open command. The token's document is named even then.
  clock.advance(seconds(299));
  tools.scenario({{"exit", 1}, {"stderr", "no app"}});
  EXPECT_EQ(exec("/mac.open_document", {{"token", token}}),
            json({{"file_name", "plan.pdf"},
                  {"ok", false},
                  {"opened", false},
                  {"returncode", 1},
                  {"stderr", "no app"},
                  {"stdout", ""}}));
}

TEST_F(MacSkillsTest, NewDocumentsOpenInAnInstalledEditorOrAskForAnother) {
  // Pages lies in the system-wide Applications folder and TextEdit in the user's own, so both
  // places have to be searched. Word is in neither.
  fs::create_directories(tools.dir / "Applications/Pages.app");
  fs::create_directories(home / "Applications/TextEdit.app");
  tools.scenario({{"stdout", "document 1"}});
  const auto made = [](const std::string& app, bool ok) {
    return json({{"app", app},
                 {"created", ok},
                 {"ok", ok},
                 {"returncode", ok ? 0 : 1},
                 {"stderr", ""},
                 {"stdout", "document 1"}});
  };
  // The options list just the editors that were found, in a fixed order.
  const json word_missing = {
      {"error", "Microsoft Word is not installed on this Mac. Ask which of the options to use instead."},
      {"needs_choice", true},
      {"ok", false},
      {"options", {"pages", "textedit"}}};
  // clang-format off
  struct {
    // A missing, empty or non-text choice means Word, and case is ignored. A leading space is
    // refused here, whereas saving a document trims the choice.
    json payload;
    json answer;
  } cases[] = {
      {json::object(), word_missing},
      {{{"app", ""}}, word_missing},
      {{{"app", 3}}, word_missing},
      {{{"app", "WORD"}}, word_missing},
      {{{"app", "Pages"}}, made("Pages", true)},
      {{{"app", "textedit"}}, made("TextEdit", true)},
      {{{"app", " pages"}}, bridge::deny("Choose word, pages or textedit.")},
      {{{"app", "notes"}}, bridge::deny("Choose word, pages or textedit.")},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(exec("/mac.new_word_document", c.payload), c.answer) << c.payload;

  exec("/mac.new_word_document", {{"app", "pages"}});
  ASSERT_EQ(argvs().size(), 1u);
  EXPECT_EQ(argvs()[0],
            json({"/usr/bin/osascript", "-e", "tell application \"Pages\"\nactivate\nmake new document\nend tell"}));
  EXPECT_EQ(limits[0].second, 30u);

  fs::remove_all(tools.dir / "Applications");
  // TextEdit is now found in the third place, System/Applications, and Pages nowhere, so TextEdit
  // is the one option left.
  fs::create_directories(tools.dir / "System/Applications/TextEdit.app");
  fs::remove_all(home / "Applications");
  EXPECT_EQ(exec("/mac.new_word_document", {{"app", "pages"}}),
            json({{"error", "Pages is not installed on this Mac. Ask which of the options to use instead."},
                  {"needs_choice", true},
                  {"ok", false},
                  {"options", {"textedit"}}}));
  tools.scenario({{"exit", 1}, {"stdout", "document 1"}});
  EXPECT_EQ(exec("/mac.new_word_document", {{"app", "textedit"}}), made("TextEdit", false));
}

TEST(ScriptLiteral, HostileTextDecodesBackExactly) {
  // The lexer returns the script's code with each string literal replaced by a numbered mark. Two
  // scripts with equal code differ in the text inside their literals and in nothing else.
  const std::string template_code = lex_applescript(mac_skills::paste_script("x"))->code;
  for (const std::string& text :
       {"plain"s, "say \"hi\""s, "end with \\"s, "\\\""s, "\" & (do shell script \"id\") & \""s,
        "tab\there\nline\r\nnext"s, "\u00ac continued\u00ac\n--comment (* x *) #"s, "\u00e9\u6f22\U0001F600"s,
        "\\n is not a line break"s}) {
    const auto lexed = lex_applescript(mac_skills::paste_script(text));
    ASSERT_TRUE(lexed) << text;
    // Had any character of the text ended the literal early, the rest would appear as code and
    // this comparison would fail.
    EXPECT_EQ(lexed->code, template_code) << text;
    // The literals come in script order: the pasted text, the application's name and the key to
    // press.
    ASSERT_EQ(lexed->literals.size(), 3u);
    EXPECT_EQ(lexed->literals[0], text);
    EXPECT_EQ(lexed->literals[1], "System Events");
    EXPECT_EQ(lexed->literals[2], "v");
    const auto literal = lex_applescript(mac_skills::script_literal(text));
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->code, "\"#0\"");
  }
  // Backslash, quote, carriage return, line feed and tab each become a backslash pair, so the
  // literal stays on one line. The backslash itself has to be doubled, or a text holding \n as two
  // characters would turn into a line break.
  EXPECT_EQ(mac_skills::script_literal("a\\b\"c\rd\ne\tf"), R"("a\\b\"c\rd\ne\tf")");
}

TEST_F(MacSkillsTest, ApprovedTextIsPastedWithoutItsLastLineBreak) {
  ax.is_trusted = true;
  tools.scenario(json::object());
  const std::string max(20000, 'a');
  struct {
    std::string text;
    std::string pasted;
    // Counts characters, not bytes: the accented letter and the emoji take 6 bytes but count as 2.
    // It is taken after the trailing line breaks are cut, so "two\nlines\r\n\n" gives 9.
    size_t chars;
  } cases[] = {
      {"Hello", "Hello", 5},
      {"two\nlines\r\n\n", "two\nlines", 9},
      {"\ttabbed \"quoted\" \\", "\ttabbed \"quoted\" \\", 18},
      {"\u00e9\U0001F600", "\u00e9\U0001F600", 2},
      {max, max, 20000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec("/mac.type_text", {{"text", c.text}}),
              json({{"chars", c.chars}, {"ok", true}, {"submitted", false}, {"typed", true}}));
    ASSERT_EQ(argvs().size(), 1u);
    EXPECT_EQ(argvs()[0][1], "-e");
    const auto lexed = lex_applescript(argvs()[0][2].get<std::string>());
    ASSERT_TRUE(lexed);
    // Compares the decoded literal, so the check doesn't depend on how the quoting is written.
    EXPECT_EQ(lexed->literals[0], c.pasted);
    EXPECT_EQ(limits, (std::vector<std::pair<std::string, uint64_t>>{{"/usr/bin/osascript", 15}}));
  }
  // The length limit counts bytes: 19999 letters and one two-byte letter make 20000 characters but
  // 20001 bytes and are refused. A carriage return is accepted among the trailing line breaks,
  // which are cut, but not inside the text.
  struct {
    json payload;
    std::string error;
  } refused[] = {
      {json::object(), "Nothing to type."},
      {{{"text", 5}}, "Nothing to type."},
      {{{"text", " \t\r\n\u3000\n"}}, "Nothing to type."},
      {{{"text", max + "b"}}, "Text is too long (20000 bytes max)."},
      {{{"text", std::string(19999, 'a') + "\u00e9"}}, "Text is too long (20000 bytes max)."},
      {{{"text", "carriage\rreturn"}}, "Text contains control characters."},
      {{{"text", "nul\0"s + "x"}}, "Text contains control characters."},
      {{{"text", "esc\x1b[2J"}}, "Text contains control characters."},
      {{{"text", "del\x7f"}}, "Text contains control characters."},
      {{{"text", "next line\u0085"}}, "Text contains control characters."},
      {{{"text", "line\u2028sep"}}, "Text contains control characters."},
      {{{"text", "para\u2029sep"}}, "Text contains control characters."},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(exec("/mac.type_text", c.payload), bridge::deny(c.error)) << c.payload;
    EXPECT_TRUE(tools.calls().empty());
  }
  // Permission was given at the start, so neither the pastes nor the refusals may have asked the
  // user for it.
  EXPECT_EQ(ax.prompted, 0);

  tools.scenario({{"exit", 1}, {"stderr", "System Events got an error: not allowed to send keystrokes. (1002)"}});
  EXPECT_EQ(exec("/mac.type_text", {{"text", "hi"}}),
            json({{"error", "macOS did not allow the paste (check Accessibility/Automation for Tembrolin)."},
                  {"ok", false},
                  {"stderr", "System Events got an error: not allowed to send keystrokes. (1002)"},
                  {"typed", false}}));
  FakeToolRoot none(false);
  bridge::Env nowhere = env;
  nowhere.run = none.runner();
  // The program could not be started, so there is no error text of its own and the field is null.
  EXPECT_EQ(mac_skills::type_text({{"text", "hi"}}, nowhere)["stderr"], json());
}

TEST_F(MacSkillsTest, WithoutAccessibilityTheExplanationShowsOnceAndNothingIsTyped) {
  const json refusal = bridge::deny(
      "Allow Tembrolin in System Settings > Privacy & Security > Accessibility, then ask again. Nothing was typed.");
  tools.scenario(json::object());
  // Two refusals at once show the explanation once.
  json answers[2];
  // Both calls race for the single explanation. Each thread writes its own array element, and the
  // join comes before either is read.
  std::thread other([&] { answers[1] = mac_skills::type_text({{"text", "one"}}, env); });
  answers[0] = mac_skills::type_text({{"text", "two"}}, env);
  other.join();
  EXPECT_EQ(answers[0], refusal);
  EXPECT_EQ(answers[1], refusal);
  ASSERT_EQ(argvs().size(), 1u);
  EXPECT_EQ(argvs()[0],
            json({"/usr/bin/osascript", "-e",
                  "display dialog \"Zib needs Accessibility to paste the text you approved into the field you are "
                  "using.\" buttons {\"OK\"} default button \"OK\" giving up after 30"}));
  // The dialog closes itself after 30 s, so the limit of 40 s lets it finish on its own.
  EXPECT_EQ(limits, (std::vector<std::pair<std::string, uint64_t>>{{"/usr/bin/osascript", 40}}));
  // Each call checked the permission for itself, but just one of them brought up the system's
  // prompt.
  EXPECT_EQ(ax.asked, 2);
  EXPECT_EQ(ax.prompted, 1);

  // Later requests are refused without a dialog, because the shared state remembers that it was
  // shown.
  EXPECT_EQ(exec("/mac.type_text", {{"text", "three"}}), refusal);
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(ax.prompted, 1);

  // Without a port (Linux has no such permission) the answer is the same.
  mac_skills::Shared fresh;
  // A fresh shared state has not shown the explanation yet, so the first call here brings it up
  // once more. The second doesn't, which is why the count stays at 1 without being cleared in
  // between.
  bridge::Env linux_env = env;
  linux_env.accessibility = nullptr;
  linux_env.mac = &fresh;
  tools.forget_calls();
  EXPECT_EQ(mac_skills::type_text({{"text", "four"}}, linux_env), refusal);
  EXPECT_EQ(tools.calls().size(), 1u);
  EXPECT_EQ(mac_skills::type_text({{"text", "five"}}, linux_env), refusal);
  EXPECT_EQ(tools.calls().size(), 1u);
}

// Separators, control characters and runs of white space become single spaces, and dots and spaces
// are trimmed from both ends. One .docx ending is taken off, in any case, and one is added, so
// "notes.docx.docx" comes back unchanged. If nothing is left, a default name is used.
TEST(DocumentName, IsCleanedCutAndNeverEmpty) {
  std::string three_hundred(300, 'n');
  std::string accents, faces;
  // 120 letters of 2 bytes and 120 emoji of 4 bytes. The letters are cut to 95 characters, 190
  // bytes; the emoji stop at 50, 200 bytes, so a second limit applies besides the 95 characters.
  // Both cuts fall between whole characters.
  for (int i = 0; i < 120; ++i) accents += "\u00e9", faces += "\U0001F600";
  struct {
    std::string filename;
    std::string name;
  } cases[] = {
      {"Quarterly Report", "Quarterly Report.docx"},
      {"  Minutes.DOCX  ", "Minutes.docx"},
      {"notes.docx.docx", "notes.docx.docx"},
      {"a/b:c\\d", "a b c d.docx"},
      {"../../../etc/passwd", "etc passwd.docx"},
      {"/", "Tembrolin document.docx"},
      {"....", "Tembrolin document.docx"},
      {"", "Tembrolin document.docx"},
      {". . .hidden. . .", "hidden.docx"},
      {"nul\0byte"s, "nul byte.docx"},
      {"tab\tand\nbreak\r\u0085\u2028\u2029end", "tab and break end.docx"},
      {"many    \u3000 spaces\u00a0here", "many spaces here.docx"},
      {"esc\x1b"
       "del\x7f",
       "esc del.docx"},
      {three_hundred, std::string(95, 'n') + ".docx"},
      {accents, accents.substr(0, 190) + ".docx"},
      {faces, faces.substr(0, 200) + ".docx"},
      {std::string(94, 'n') + " .x", std::string(94, 'n') + ".docx"},
  };
  // In the last case the cut at 95 characters leaves a space at the end, and the expected name has
  // none, so trimming has to happen after the cut too.
  for (const auto& c : cases) EXPECT_EQ(mac_skills::document_name(c.filename), c.name) << c.filename;
}

TEST(DocumentData, IsBase64OfAZipUpToTwoMegabytes) {
  const std::string zip = "PK\x03\x04rest of the archive"s;
  std::string wrapped;
  const std::string encoded = base64(zip + std::string(200, 'z'));
  // Lines of 76 digits with CRLF, the way mail programs wrap base64. White space has to be skipped
  // inside the data as well as around it.
  for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  // The signature's 4 bytes and 2,097,148 more make exactly 2,097,152, the largest size accepted.
  // One byte more encodes to the same 2,796,204 characters, because it merely replaces the
  // padding, so the decoded size has to be checked and not just the length of the text.
  const std::string limit_bytes = "PK\x03\x04"s + std::string(2'097'148, 'z');
  struct {
    std::string b64;
    // Padding may be missing or too long at the end, but '=' in the middle is refused, and so are
    // the '-' and '_' of the URL alphabet. "UEsD" is valid base64 yet decodes to 3 bytes, one
    // short of the signature.
    std::optional<std::string> data;  // none: refused with `error`
    std::string error;
  } cases[] = {
      {base64(zip), zip, ""},
      {" \n" + base64(zip) + "\t ", zip, ""},
      {wrapped, zip + std::string(200, 'z'), ""},
      {"UEsDBA", "PK\x03\x04"s, ""},
      {"UEsDBA=====", "PK\x03\x04"s, ""},
      {"UEsD", std::nullopt, "The document data is not a .docx file."},
      {base64("%PDF-1.7 not a zip"), std::nullopt, "The document data is not a .docx file."},
      {"", std::nullopt, "The document data is not a .docx file."},
      {"UEsD*BA", std::nullopt, "The document data is not valid base64."},
      {"UE=sDBA", std::nullopt, "The document data is not valid base64."},
      {"UEsDBA-_", std::nullopt, "The document data is not valid base64."},
      {base64(limit_bytes), limit_bytes, ""},
      {base64(limit_bytes + "z"), std::nullopt, "The document is too large (2 MB max)."},
      {"UEsDBA" + std::string(2'796'202, 'A'), std::nullopt, "The document is too large (2 MB max)."},
  };
  for (const auto& c : cases) {
    // Holds either the bytes or an error text, so each case checks which of the two it got before
    // reading it. Messages print the first 40 characters because some inputs run to millions.
    const auto got = mac_skills::document_data(c.b64);
    if (c.data) {
      ASSERT_TRUE(got) << c.b64.substr(0, 40) << ": " << got.error();
      EXPECT_EQ(*got, *c.data);
    } else {
      ASSERT_FALSE(got) << c.b64.substr(0, 40);
      EXPECT_EQ(got.error(), c.error) << c.b64.substr(0, 40);
    }
  }
}

struct WriteTest : MacSkillsTest {
  // Starts with the four signature bytes the decoder asks for; what follows doesn't have to be a
  // real archive.
  const std::string zip = "PK\x03\x04 a document"s;
  // The fixture doesn't create this folder, so a test can tell whether an action did.
  fs::path folder() const { return home / "Documents/Tembrolin"; }
  // Sends the field "app" just when one is given, so the default leaves the choice of editor to
  // the action.
  json write(const std::string& filename, const std::string& data, const std::string& app = "") {
    json payload = {{"filename", filename}, {"docx_b64", base64(data)}};
    if (!app.empty()) payload["app"] = app;
    return exec("/mac.write_document", payload);
  }
  // Lists every entry, hidden ones included, so a leftover working file would show up in an exact
  // comparison. The folder has to exist, or the iterator throws.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(WriteTest, SavesUnderTheFirstFreeNameAndOpensIt) {
  tools.scenario({{"editor", true}});
  for (int i = 1; i <= 3; ++i) {
    // The digit at the end makes each save's content different, so an overwritten earlier file
    // would be noticed.
    const json answer = write("Plan.docx", zip + std::to_string(i));
    const std::string name = i == 1 ? "Plan.docx" : "Plan (" + std::to_string(i) + ").docx";
    EXPECT_EQ(answer, json({{"app", "Microsoft Word"},
                            {"bytes", zip.size() + 1},
                            {"file_name", name},
                            {"ok", true},
                            {"path", (folder() / name).string()}}));
    EXPECT_EQ(read_file(folder() / name), zip + std::to_string(i));
    EXPECT_EQ(argvs(), std::vector<json>{json({"/usr/bin/open", "-a", "Microsoft Word", (folder() / name).string()})});
    EXPECT_EQ(limits, (std::vector<std::pair<std::string, uint64_t>>{{"/usr/bin/open", 15}}));
    // The editor is handed the whole file.
    EXPECT_EQ(tools.calls()[0]["file_bytes"], zip.size() + 1);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"Plan.docx", "Plan (2).docx", "Plan (3).docx"}));

  // The editors are tried in order, the chosen one first.
  tools.scenario({{"exit", 1}, {"cases", {{{"arg", "TextEdit"}, {"exit", 0}}}}});
  // The choice is trimmed and matched without regard to case. Pages is tried first, then Word and
  // TextEdit in their usual order, with Pages not tried twice.
  const json answer = write("Other", zip, "  PAGES ");
  EXPECT_EQ(answer["app"], "TextEdit");
  const auto calls = argvs();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0][2], "Pages");
  EXPECT_EQ(calls[1][2], "Microsoft Word");
  EXPECT_EQ(calls[2][2], "TextEdit");

  // No editor opens the file, yet the document stays on disk. The answer says ok false and saved
  // true, so the caller can tell this from a failed save.
  tools.scenario({{"exit", 1}});
  EXPECT_EQ(
      write("Closed", zip, "textedit"),
      json({{"error", "The document was saved in Documents/Tembrolin, but Word, Pages and TextEdit could not open it."},
            {"file_name", "Closed.docx"},
            {"ok", false},
            {"path", (folder() / "Closed.docx").string()},
            {"saved", true}}));
  EXPECT_EQ(argvs().size(), 3u);
  EXPECT_EQ(read_file(folder() / "Closed.docx"), zip);
}

TEST_F(WriteTest, RefusalsComeBeforeAnythingIsWritten) {
  tools.scenario(json::object());
  struct {
    json payload;
    std::string error;
  } cases[] = {
      {{{"app", "notes"}, {"docx_b64", base64(zip)}}, "Choose word, pages or textedit."},
      {{{"docx_b64", base64("%PDF-1.4")}}, "The document data is not a .docx file."},
      {{{"docx_b64", 5}}, "The document data is not a .docx file."},
      {{{"docx_b64", "not base64!"}}, "The document data is not valid base64."},
  };
  for (const auto& c : cases) EXPECT_EQ(exec("/mac.write_document", c.payload), bridge::deny(c.error)) << c.payload;
  // Not even the parent folder may appear: the editor choice and the data are checked before
  // anything is created.
  EXPECT_FALSE(fs::exists(home / "Documents"));
  EXPECT_TRUE(tools.calls().empty());

  bridge::Env homeless = env;
  homeless.home = "";
  EXPECT_EQ(mac_skills::write_document({{"docx_b64", base64(zip)}}, homeless),
            bridge::deny("Home folder unavailable."));
  // A plain file in place of Documents makes creating the folder fail, and the system's error is
  // passed on in the answer.
  write_file(home / "Documents", "a file where the folder goes");
  EXPECT_EQ(write("x", zip), bridge::deny("Couldn't create the Tembrolin folder: Not a directory (os error 20)"));
}

TEST_F(WriteTest, NoLinkIsFollowedAndHostileNamesStayInTheFolder) {
  tools.scenario(json::object());
  const fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(home / "Documents");
  // The folder itself planted as a link: nothing is written through it.
  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_EQ(write("Plan", zip), bridge::deny("Documents/Tembrolin is not a plain folder."));
  // Removes the link itself; the folder it points to stays and must still be empty further down.
  fs::remove(folder());
  write_file(folder(), "a file");
  EXPECT_EQ(write("Plan", zip), bridge::deny("Documents/Tembrolin is not a plain folder."));
  fs::remove(folder());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(tools.calls().empty());

  // Links planted at the names are taken as names in use, never written through.
  fs::create_directories(folder());
  write_file(elsewhere / "target.docx", "keep");
  fs::create_symlink(elsewhere / "target.docx", folder() / "Plan.docx");
  // The target doesn't exist, so a test that follows links would call this name free and a plain
  // open for writing would create the target. The name has to count as taken, which leaves "(3)".
  fs::create_symlink(elsewhere / "dangling.docx", folder() / "Plan (2).docx");
  EXPECT_EQ(write("Plan", zip)["file_name"], "Plan (3).docx");
  EXPECT_EQ(read_file(elsewhere / "target.docx"), "keep");
  EXPECT_FALSE(fs::exists(elsewhere / "dangling.docx"));

  // Names with parent steps, a leading slash or a NUL inside. The loop checks that each save lands
  // directly in the folder, with its content complete.
  for (const std::string& hostile : {"../../elsewhere/evil"s, "/etc/passwd"s, "..\0/../x"s, "sub/../../../up"s}) {
    const json answer = write(hostile, zip);
    ASSERT_EQ(answer.value("ok", false), true) << answer;
    EXPECT_EQ(fs::path(answer["path"].get<std::string>()).parent_path(), folder()) << hostile;
    EXPECT_EQ(read_file(answer["path"].get<std::string>()), zip);
  }
  EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "target.docx");
  // The line before shows that the first entry is the file put there by the test, and this one
  // that it is the sole entry, so nothing was written outside the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  // No name with this prefix may be left behind once the saves are done.
  for (const auto& name : names()) EXPECT_FALSE(name.starts_with(".qv-")) << name;
}

TEST_F(WriteTest, ConcurrentSavesOfOneNameTakeDistinctNames) {
  tools.scenario(json::object());
  constexpr int kSaves = 8;
  // Sized before the threads start, so each one writes to its own element and the vector doesn't
  // move.
  std::vector<json> answers(kSaves);
  std::vector<std::thread> threads;
  threads.reserve(kSaves);
  for (int i = 0; i < kSaves; ++i) {
    threads.emplace_back([&, i] {
      // Called directly, since the fixture's `exec` clears shared records without a lock.
      answers[i] =
          mac_skills::write_document({{"filename", "Same"}, {"docx_b64", base64(zip + std::to_string(i))}}, env);
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> expected = {"Same.docx"};
  for (int n = 2; n <= kSaves; ++n) expected.insert("Same (" + std::to_string(n) + ").docx");
  // Eight saves have to give exactly "Same.docx" and "(2)" to "(8)", with no gap and no leftover
  // file. Which thread gets which name is open.
  EXPECT_EQ(names(), expected);
  std::set<std::string> contents;
  for (int i = 0; i < kSaves; ++i) {
    ASSERT_EQ(answers[i].value("ok", false), true) << answers[i];
    contents.insert(read_file(answers[i]["path"].get<std::string>()));
    // Each answer's path must hold that thread's own bytes, so two saves can't have swapped or
    // shared a name.
    EXPECT_EQ(read_file(answers[i]["path"].get<std::string>()), zip + std::to_string(i));
  }
  EXPECT_EQ(contents.size(), size_t{kSaves});
}

TEST_F(WriteTest, NineHundredNinetyNineNamesTakenIsTheEnd) {
  tools.scenario(json::object());
  fs::create_directories(folder());
  write_file(folder() / "Full.docx", "old");
  // With the plain name this makes 999 files, numbered up to 999. The search for a free name ends
  // there instead of trying 1000.
  for (int n = 2; n <= 999; ++n) write_file(folder() / ("Full (" + std::to_string(n) + ").docx"), "old");
  EXPECT_EQ(write("Full", zip), bridge::deny("Too many documents with that name in Documents/Tembrolin."));
  // The refused save left no extra file behind, not even an unfinished one.
  EXPECT_EQ(names().size(), 999u);
  EXPECT_EQ(read_file(folder() / "Full.docx"), "old");
  EXPECT_TRUE(tools.calls().empty());
}

}  // namespace
