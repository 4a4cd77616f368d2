/*
 * Pins down how a settings record becomes text and is read back, and how its file is loaded,
 * migrated and saved. Golden files and hand-written literals give the expected bytes, so a mistake
 * shared by writer and reader cannot cancel itself out. Tests that touch the disk use a fixture
 * with a folder of its own and capture stderr, where load and save report failures instead of
 * throwing. The check that depends on permission bits runs in a forked child when the tests are
 * run as root.
 */
#include "src/settings.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "shell/unique_fd.h"
#include "tests/result_text.h"

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// A file that cannot be opened reads as an empty string, which is why the first golden test
// asserts that its expected text is not empty.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text goes out exactly as given, with no newline added, so a test can later ask whether load
// left the very same bytes.
void write_bytes(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Who a case runs as where the permission bits must bind: ourselves, or
// "nobody" when we are root, whom no mode bit stops.
struct Unprivileged {
  bool switch_user = false;
  // Filled in with our own ids, so that handing a folder to this user also works, and changes
  // nothing, when we are not root.
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
};

Unprivileged unprivileged() {
  if (::geteuid() != 0) return {};
  // Without an account of that name, the number 65534 serves as both user and group id.
  const passwd* nobody = ::getpwnam("nobody");
  return {true, nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534};
}

// `body`'s answer, run as `user`: in a child process that gives up root
// first when it must (3: it could not).
int run_as(const Unprivileged& user, const std::function<int()>& body) {
  if (!user.switch_user) return body();
  // The child works on a copy of memory, so a failed EXPECT inside `body` would not reach the
  // parent. Only the exit code comes back, which is why `body` answers with numbers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Groups have to go before the user id, since after setuid the process no longer has the right
    // to change them. _exit ends the child without running the exit handlers it inherited from the
    // test program.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(3);
    ::_exit(body());
  }
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child ended by a signal, and so stays apart from
  // the exit codes 0 to 255.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Found next to this source file through the path the compiler was given, so the source tree must
// be in place when the tests run.
fs::path golden(const char* name) { return fs::path(__FILE__).parent_path() / "golden" / name; }

std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  // The iterator promises no order, hence the sort. It does list names that begin with a dot, so a
  // leftover ".settings.json." temporary file would show up.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The digits of a number's text without sign, point, exponent or padding zeros.
std::string significant_digits(const std::string& number) {
  std::string digits;
  // The exponent is cut off first, so that its digits are not counted: "1.2345e-05" and
  // "0.000012345" both end as "12345".
  for (char c : number.substr(0, number.find_first_of("eE")))
    if (c >= '0' && c <= '9') digits += c;
  // For a zero such as "0.0" no other digit is found and the search gives npos; min() turns that
  // into the length, and the whole text goes. The next line then gets npos + 1, which is 0, and
  // erases nothing from an empty string.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

Settings read_ok(const char* text) {
  auto r = read_settings(nlohmann::json::parse(text));
  EXPECT_EQ(failure_of(r), "") << text;
  // A misfit has already been recorded as a failure above; returning the defaults lets the caller
  // go on without touching an empty result.
  return r ? *r : Settings{};
}

// The record whose file form is golden/settings_custom.json.
Settings custom_record() {
  Settings s;
  s.mate_enabled = false;
  s.scale = 1.25;
  s.corner = "bottom-left";
  s.movable = true;
  s.custom_pos = std::pair{120, -40};
  s.pats_reply = false;
  s.battery_saver = false;
  // The sum is 0.30000000000000004, which takes 17 digits to read back exactly.
  s.volume = 0.1 + 0.2;
  // Mixes characters that are written escaped (quote, backslash, 0x01, newline, tab) with ones
  // that are written as they are (UTF-8 text, U+2028, 0x7f, slash).
  s.talk_shortcut = "Ctrl+\"\\\x01\n\xE6\x97\xA5\xE6\x9C\xAC\u2028\x7f/\t";
  s.talk_enabled = false;
  s.talk_mode = "toggle";
  s.ui_lang = "ja";
  s.notification_permission_asked = true;
  s.dashboard_at_login = true;
  s.theme = "";
  s.skin = "classic";
  s.palette = "night";
  s.appearance = "dark";
  s.theme_name = "steampunk";
  s.skill_calendar = false;
  s.sync_calendar = true;
  return s;
}

struct SettingsFiles : ::testing::Test {
  fs::path dir;
  // Only the path is set up. The file does not exist until a test writes or saves it.
  fs::path file;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tembrolin-settings-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "settings.json";
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST(SettingsForms, DefaultsFileIsTheGoldenBytes) {
  const std::string expected = read_bytes(golden("settings_defaults.json"));
  ASSERT_FALSE(expected.empty());
  const std::string text = settings_file_text(Settings{});
  EXPECT_EQ(text, expected);
  // One line for each of the 32 keys and one for each brace make 34. There is no newline after the
  // closing brace, so 33 are counted.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);  // 34 lines
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(default_theme_name(), "dawn");

  // The other two forms, checked against an independent writer.
  const std::string compact = ojson::parse(expected).dump();
  EXPECT_EQ(settings_compact(Settings{}), compact);
  EXPECT_EQ(settings_value(Settings{}).dump(), compact);
  EXPECT_EQ(settings_keys().size(), 32u);
}

TEST_F(SettingsFiles, CustomRecordIsItsGoldenBytesAndReadsBack) {
  const std::string expected = read_bytes(golden("settings_custom.json"));
  save_settings(file, custom_record());
  EXPECT_EQ(read_bytes(file), expected);
  EXPECT_EQ(load_settings(file), custom_record());
  EXPECT_EQ(read_bytes(file), expected);  // a valid theme name: not rewritten
  EXPECT_EQ(settings_compact(custom_record()), ojson::parse(expected).dump());
  EXPECT_EQ(read_ok(settings_compact(custom_record()).c_str()), custom_record());
}

TEST_F(SettingsFiles, MisfitsGiveEveryDefault) {
  const std::string defaults = read_bytes(golden("settings_defaults.json"));
  // One value more than there are keys.
  std::string array33 = "[true";
  for (int i = 1; i < 33; ++i) array33 += ",true";
  array33 += "]";
  struct {
    std::string text;
    // For these texts the rule is whether the top level is an object with a theme_name key. With
    // the key present the file stays, even when its value is null or 7; without it the defaults
    // are written over the file.
    bool rewritten;  // with the defaults; else the file stays as it was
    bool logged = true;
  } cases[] = {
      {"null", true},
      {"true", true},
      {"3", true},
      {"\"settings\"", true},
      {array33, true},
      {"[\"on\"]", true},
      {R"({"scale":"1.2"})", true},
      {R"({"scale":"1.2","theme_name":"sky"})", false},
      {R"({"mate_enabled":null,"bubble":false})", true},
      {R"({"mate_enabled":1,"theme_name":"sun"})", false},
      {R"({"corner":7,"theme_name":"sun"})", false},
      {R"({"volume":true})", true},
      {R"({"custom_pos":[1.5,2]})", true},
      {R"({"custom_pos":[1,2,3],"theme_name":"dawn"})", false},
      {R"({"custom_pos":[3000000000,0]})", true},
      {R"({"custom_pos":{"x":1,"y":2}})", true},
      {R"({"theme_name":null})", false},
      {R"({"theme_name":7})", false},
      // Beyond the range of a double: a misfit, never infinity.
      {R"({"scale":1e400})", true},
      {R"({"volume":-1.8e308,"theme_name":"sky"})", false},
      {R"({"custom_pos":[1e999,0]})", true},
      {"1e400", true, false},  // read as an empty record, which misfits nothing
  };
  for (const auto& c : cases) {
    write_bytes(file, c.text);
    testing::internal::CaptureStderr();
    // One misfit discards the whole record, not just its own key: bubble false next to a null
    // mate_enabled is lost, and so is a valid theme name.
    EXPECT_EQ(load_settings(file), Settings{}) << c.text;
    const std::string log = testing::internal::GetCapturedStderr();
    // rfind with position 0 is a starts-with test. Comparing it with `logged` also fails a case
    // that logs when it should be silent.
    EXPECT_EQ(log.rfind("[vonu] settings file not read, defaults used: ", 0) == 0, c.logged) << c.text << ": " << log;
    EXPECT_EQ(read_bytes(file), c.rewritten ? defaults : c.text) << c.text;
  }
}

TEST_F(SettingsFiles, UnreadableOrUnparsableFilesAreLeftAlone) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_settings(file), Settings{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a first start is no failure
  EXPECT_FALSE(fs::exists(file));                         // nothing is created before the first change

  // Unlike the misfits above, a text that does not parse stays on disk as it is, whether or not a
  // theme_name could be made out in it.
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"bubble":false} x)",
      R"({"bubble":false,})",
      "\xEF\xBB\xBF{}",             // a byte-order mark
      "{\"corner\":\"\xC3\x28\"}",  // not UTF-8
      R"({"corner":"\ud800"})",     // half a surrogate pair
      "// note\n{}",
      "{\"a\":1}\n{\"b\":2}",
      R"({"scale":1e400,})",  // an overflow does not make a broken text readable
  };
  for (const auto& text : cases) {
    write_bytes(file, text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_settings(file), Settings{}) << text;
    // The whole of stderr is compared, so the message must come exactly once per load.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vonu] settings file not read, defaults used: the file is not JSON\n")
        << text;
    EXPECT_EQ(read_bytes(file), text) << text;
  }
  fs::remove(file);
  // On Linux a folder can be opened for reading and only the read fails, so this is a different
  // failure from a missing file.
  fs::create_directory(file);  // a folder where the file should be
  EXPECT_EQ(load_settings(file), Settings{});
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SettingsFiles, ThemeNameMigration) {
  struct {
    // A theme_name key that is present decides alone: a known name is kept and an unknown one
    // becomes dawn. Without the key, skin "classic" gives steampunk, even beside palette "night";
    // otherwise a known palette lends its name, and anything else ends as dawn.
    std::string text;
    std::string theme_name;
    // True wherever the name had to be worked out, even if the result is the default. An unknown
    // key is no reason by itself: the text with "clay" and "extra" stays as it is.
    bool rewritten;
  } cases[] = {
      {"{}", "dawn", true},
      {R"({"skin":"classic"})", "steampunk", true},
      {R"({"skin":"classic","palette":"night"})", "steampunk", true},
      {R"({"palette":"night"})", "night", true},
      {R"({"palette":"sky"})", "sky", true},
      {R"({"palette":"sun"})", "sun", true},
      {R"({"palette":"dawn"})", "dawn", true},
      {R"({"palette":"glass"})", "dawn", true},  // glass is a theme but never a palette
      {R"({"palette":"Night"})", "dawn", true},
      {R"({"skin":"Classic","palette":"sun"})", "sun", true},
      {R"({"theme_name":"glass"})", "glass", false},
      {R"({"theme_name":"steampunk","skin":"orvel"})", "steampunk", false},
      {R"({"theme_name":"clay","extra":1})", "clay", false},
      {R"({"theme_name":"Glass","bubble":false})", "dawn", true},
      {R"({"theme_name":"","skin":"classic"})", "dawn", true},         // present: no fallback to skin
      {R"({"theme_name":"bogus","theme_name":"sky"})", "sky", false},  // the last occurrence counts
      {R"({"theme_name":"sky","theme_name":"bogus"})", "dawn", true},
      {R"({"extra":1,"bubble":false})", "dawn", true},
      // Read by position, so the key is not "present": the fallback decides.
      {R"([true,1.0,"bottom-right",false,null,true,true,true,true,true,true,0.9,"Alt+Shift+Space",true,"hold","en",true,true,false,false,"dark","orvel","sky","auto","glass"])",
       "sky", true},
  };
  for (const auto& c : cases) {
    write_bytes(file, c.text);
    const Settings s = load_settings(file);
    EXPECT_EQ(s.theme_name, c.theme_name) << c.text;
    // The rewritten text is the full form of the record just returned, so file and memory agree
    // after a migration.
    EXPECT_EQ(read_bytes(file), c.rewritten ? settings_file_text(s) : c.text) << c.text;
  }
  // A rewrite keeps every other key and drops the unknown ones.
  write_bytes(file, R"({"theme_name":"Glass","bubble":false,"extra":1,"custom_pos":[5,6]})");
  const Settings s = load_settings(file);
  EXPECT_FALSE(s.bubble);
  EXPECT_EQ(s.custom_pos, (MatePos{{5, 6}}));
  // The rewrite prints the record, and the record has no place for a key it does not know.
  EXPECT_EQ(read_bytes(file).find("extra"), std::string::npos);
  EXPECT_NE(read_bytes(file).find("  \"bubble\": false,\n"), std::string::npos);
}

TEST(SettingsRead, MisfitTexts) {
  struct {
    const char* json;
    // An empty text means that the value is read without complaint. Type and value are told apart:
    // 2.0 is a floating point number and so of the wrong type, though whole, while 2147483648 is
    // an integer and only its value is out of range.
    const char* error;
  } cases[] = {
      {R"({"mate_enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"bubble":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"gaze":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"scale":"1.2"})", "invalid type: string \"1.2\", expected a number"},
      {R"({"volume":[0.5]})", "invalid type: array, expected a number"},
      {R"({"corner":{}})", "invalid type: object, expected a string"},
      {R"({"talk_shortcut":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"custom_pos":"1,2"})", "invalid type: string \"1,2\", expected null or an array of two 32-bit integers"},
      {R"({"custom_pos":[1,2,3]})", "invalid length 3, expected an array of two 32-bit integers"},
      {R"({"custom_pos":[1.5,2]})", "invalid type: floating point `1.5`, expected a 32-bit integer"},
      {R"({"custom_pos":[2.0,2]})", "invalid type: floating point `2.0`, expected a 32-bit integer"},
      {R"({"custom_pos":[0,2147483648]})", "invalid value: integer `2147483648`, expected a 32-bit integer"},
      {R"({"custom_pos":[-2147483649,0]})", "invalid value: integer `-2147483649`, expected a 32-bit integer"},
      {R"({"theme":"x\"y"})", ""},
      // The first misfit in stored order, whatever the object's own order.
      {R"({"volume":"loud","scale":"big"})", "invalid type: string \"big\", expected a number"},
      {R"(["yes"])", "invalid type: string \"yes\", expected a boolean"},
      {R"([true,"big"])", "invalid type: string \"big\", expected a number"},
      {"null", "invalid type: null, expected an object of settings"},
      {"2.5", "invalid type: floating point `2.5`, expected an object of settings"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(read_settings(nlohmann::json::parse(c.json))), c.error) << c.json;

  std::string array33 = "[";
  for (int i = 0; i < 33; ++i) array33 += i ? ",true" : "true";
  array33 += "]";
  // The length is judged before the elements. Otherwise the second `true`, which stands where
  // scale belongs, would be reported first as not being a number.
  EXPECT_EQ(failure_of(read_settings(nlohmann::json::parse(array33))), "invalid length 33, expected at most 32 values");

  // Values built in code can hold what no JSON text can.
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    // The plain and the ordered JSON type are both tried, since the reader takes either.
    nlohmann::json v = {{"scale", bad}};
    EXPECT_NE(failure_of(read_settings(v)).find("expected a finite number"), std::string::npos) << bad;
    EXPECT_NE(failure_of(read_settings(ojson{{"volume", bad}})).find("invalid value: floating point"),
              std::string::npos);
  }
}

TEST(SettingsRead, KeysByNameAndByPosition) {
  Settings expected;
  expected.mate_enabled = false;
  expected.scale = 2.0;
  // An array fills the keys in stored order, here mate_enabled and scale, and the keys past its
  // end keep their defaults. The integer 2 is read as the double 2.0.
  EXPECT_EQ(read_ok(R"([false, 2])"), expected);
  // Names are case-sensitive: "Bubble" is ignored as unknown, so `bubble` keeps its default.
  EXPECT_EQ(read_ok(R"({"scale": 2, "mate_enabled": false, "Bubble": false, "unknown": [1]})"), expected);
  EXPECT_EQ(read_ok("{}"), Settings{});
  EXPECT_EQ(read_ok("[]"), Settings{});
  EXPECT_EQ(read_ok(R"({"theme_name":"nonsense"})").theme_name, "nonsense");  // lists are not checked here
  EXPECT_EQ(read_ok(R"({"corner":"top-left","talk_mode":"","ui_lang":"xx"})").corner, "top-left");

  // A full array reads every key in stored order.
  EXPECT_EQ(read_ok(settings_value(custom_record()).dump().c_str()), custom_record());
  const ojson by_name = settings_value(custom_record());
  ojson by_position = ojson::array();
  // items() of an ordered_json goes in stored order, which is what puts each value at its key's
  // position. A plain json would hand them out sorted by name and they would land on the wrong
  // keys.
  for (const auto& [key, value] : by_name.items()) by_position.push_back(value);
  auto r = read_settings(by_position);
  ASSERT_EQ(failure_of(r), "");
  EXPECT_EQ(r.value(), custom_record());
}

TEST(SettingsRead, CustomPosition) {
  struct {
    // What counts is how the parser classes a number. 1e2 is whole but parses as floating point
    // and is refused, while -0 parses as an integer and reads as 0.
    const char* json;
    MatePos pos;
    bool fits;
  } cases[] = {
      {"[120,-40]", MatePos{{120, -40}}, true},
      {"null", std::nullopt, true},
      {"[-2147483648,2147483647]", MatePos{{INT32_MIN, INT32_MAX}}, true},
      {"[-0,0]", MatePos{{0, 0}}, true},
      {"[0,0]", MatePos{{0, 0}}, true},
      {"[3000000000,0]", std::nullopt, false},
      {"[1.5,2]", std::nullopt, false},
      {"[1,2,3]", std::nullopt, false},
      {"[1]", std::nullopt, false},
      {"[]", std::nullopt, false},
      {"[\"1\",2]", std::nullopt, false},
      {"[1,null]", std::nullopt, false},
      {"[1e2,3]", std::nullopt, false},
      {"0", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = read_settings(nlohmann::json::parse(std::string(R"({"movable":true,"custom_pos":)") + c.json + "}"));
    // ASSERT, because the result is dereferenced below and must hold a record whenever the case
    // says it fits.
    ASSERT_EQ(r.has_value(), c.fits) << c.json << ": " << failure_of(r);
    if (c.fits) {
      EXPECT_EQ(r->custom_pos, c.pos) << c.json;
    }
  }
  Settings s;
  // The writers print a position even though `movable` is off here. The compact form keeps it on
  // one line, and the file form gives each coordinate its own, indented by four.
  s.custom_pos = std::pair{INT32_MIN, 7};
  EXPECT_NE(settings_compact(s).find(R"("custom_pos":[-2147483648,7])"), std::string::npos);
  EXPECT_NE(settings_file_text(s).find("  \"custom_pos\": [\n    -2147483648,\n    7\n  ],\n"), std::string::npos);
  EXPECT_EQ(settings_value(s)["custom_pos"], ojson::array({INT32_MIN, 7}));
}

TEST_F(SettingsFiles, AwkwardNumbersRoundTripInTheirShortestForm) {
  struct {
    double value;
    // The fewest digits that read back exactly, with a point or an exponent in every one of them.
    // Plain notation reaches up to 1000000000000000.0 and down to 0.00001; 1e16 and 1e-6 are the
    // first beyond it on either side. 9007199254740993 has no double of its own, so the literal is
    // already 9007199254740992.
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.9, "0.9"},
      {1.25, "1.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "1e-7"},
      {1e21, "1e21"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {-1.5e-300, "-1.5e-300"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {9007199254740993.0, "9007199254740992.0"},
      {123456789.125, "123456789.125"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {1.0000000000000002, "1.0000000000000002"},
      {-3.0, "-3.0"},
      {100.0, "100.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.value), c.text);
    Settings s;
    s.scale = c.value;
    // The negated value puts the other sign through the same trip, so 0.0 also tests -0.0.
    s.volume = -c.value;
    save_settings(file, s);
    EXPECT_NE(read_bytes(file).find(std::string("  \"scale\": ") + c.text + ",\n"), std::string::npos) << c.text;
    const Settings back = load_settings(file);
    // Bits are compared because == takes 0.0 and -0.0 for equal.
    EXPECT_EQ(std::bit_cast<uint64_t>(back.scale), std::bit_cast<uint64_t>(c.value)) << c.text;
    EXPECT_EQ(std::bit_cast<uint64_t>(back.volume), std::bit_cast<uint64_t>(-c.value)) << c.text;
  }

  // Integers in a file read as doubles and are written back with a fraction.
  write_bytes(file, R"({"scale":1,"volume":18446744073709551615,"theme_name":"dawn"})");
  Settings s = load_settings(file);
  EXPECT_EQ(s.scale, 1.0);
  // 2^64 - 1 needs more bits than a double has and rounds up to 2^64, which is written as
  // 1.8446744073709552e19.
  EXPECT_EQ(s.volume, 18446744073709551615.0);
  // With a valid theme_name in the text, load did not rewrite the file, so the forms checked next
  // come from this save.
  save_settings(file, s);
  EXPECT_NE(read_bytes(file).find("\"scale\": 1.0,"), std::string::npos);
  EXPECT_NE(read_bytes(file).find("\"volume\": 1.8446744073709552e19,"), std::string::npos);
  // Tiny numbers round to zero as any reader would; they are not overflows.
  write_bytes(file, R"({"scale":1e-400,"volume":-0.0,"theme_name":"dawn"})");
  s = load_settings(file);
  EXPECT_EQ(s.scale, 0.0);
  EXPECT_TRUE(std::signbit(s.volume));
}

TEST(SettingsNumbers, EveryFiniteDoubleReadsBackExactly) {
  // A fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937_64 bits(20240611);
  int checked = 0;
  while (checked < 50000) {
    const double v = std::bit_cast<double>(bits());
    // Random bits also make infinities and NaNs, which have no JSON form. They are skipped without
    // being counted, so 50000 finite values are really tried.
    if (!std::isfinite(v)) continue;
    ++checked;
    const std::string text = format_number(v);
    const auto back = nlohmann::json::parse(text);
    ASSERT_TRUE(back.is_number_float()) << text;  // never an integer-looking text
    ASSERT_EQ(std::bit_cast<uint64_t>(back.get<double>()), std::bit_cast<uint64_t>(v)) << text;
    // The same significant digits as the shortest exponent form.
    char buf[64];
    // to_chars without a precision gives the shortest text that reads back exactly. Only the
    // layout may differ from ours, as in 1e-04 against 0.0001, so the two are compared by their
    // digits.
    auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    ASSERT_EQ(significant_digits(text), significant_digits(std::string(buf, end))) << text;
  }
}

TEST(SettingsTexts, OnlyQuotesBackslashesAndControlsAreEscaped) {
  struct {
    // A std::string and not a char pointer, so that a case can hold a NUL byte in the middle of
    // its text.
    std::string text;
    std::string written;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\path", R"("C:\\path")"},
      {"a/b", R"("a/b")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "\"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
      {"\u2028\u2029", "\"\u2028\u2029\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.talk_shortcut = c.text;
    const std::string compact = settings_compact(s);
    EXPECT_NE(compact.find("\"talk_shortcut\":" + c.written + ","), std::string::npos) << c.written;
    EXPECT_NE(settings_file_text(s).find("\"talk_shortcut\": " + c.written + ",\n"), std::string::npos) << c.written;
    // Reading the text back shows that the escapes mean the original characters, beyond being
    // spelled as expected.
    EXPECT_EQ(nlohmann::json::parse(compact)["talk_shortcut"], c.text) << c.written;
  }
}

TEST_F(SettingsFiles, SaveReplacesTheFileThroughATemporaryOne) {
  write_bytes(file, "old contents that are longer than a settings record would ever be .......");
  // The temporary file exists while the old one still has its name, so the two cannot share an
  // inode number. Writing in place would keep the number.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  save_settings(file, custom_record());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the old one's name
  EXPECT_EQ(read_bytes(file), settings_file_text(custom_record()));
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"settings.json"});

  // Neither "a" nor "b" exists yet: the save makes the missing folders itself.
  save_settings(dir / "a" / "b" / "settings.json", Settings{});
  EXPECT_EQ(read_bytes(dir / "a" / "b" / "settings.json"), read_bytes(golden("settings_defaults.json")));
  EXPECT_EQ(folder_entries(dir / "a" / "b"), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFiles, SaveKeepsLinksAndPermissions) {
  fs::create_directory(dir / "real");
  write_bytes(dir / "real" / "mine.json", "{}");
  ::chmod((dir / "real" / "mine.json").c_str(), 0640);
  // The target is relative to the folder of the link and not to the working directory, so the save
  // has to resolve it from there.
  fs::create_symlink(fs::path("real") / "mine.json", file);
  save_settings(file, custom_record());
  // Renaming onto the link's own name would have put a plain file in its place and left the real
  // file stale.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_bytes(dir / "real" / "mine.json"), settings_file_text(custom_record()));
  // A new file took the old one's place, so the mode 0640 had to be carried over to it.
  EXPECT_EQ(fs::status(dir / "real" / "mine.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The real file's folder holds no temporary file afterwards.
  EXPECT_EQ(folder_entries(dir / "real"), std::vector<std::string>{"mine.json"});
  EXPECT_EQ(load_settings(file), custom_record());
}

// Each failure is logged with its cause, and the caller goes on.
TEST_F(SettingsFiles, SaveFailuresAreSwallowedAndLeaveNoTemporaryFile) {
  // Checks that nothing is thrown and hands back what was written to stderr, so that each caller
  // compares the message only.
  const auto logged_save = [](const fs::path& path, const Settings& s) {
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(save_settings(path, s));
    return testing::internal::GetCapturedStderr();
  };
  // The parent is a file: no folder, no file, no exception.
  write_bytes(dir / "plain", "x");
  EXPECT_EQ(logged_save(dir / "plain" / "settings.json", Settings{}),
            "[vonu] settings not saved: cannot create a temporary file in " + (dir / "plain").string() +
                ": Not a directory\n");
  EXPECT_EQ(read_bytes(dir / "plain"), "x");

  // The rename fails: a non-empty folder holds the name.
  fs::create_directories(file / "inside");
  const std::string refused = logged_save(file, Settings{});
  // The temporary name has a part in the middle that the test cannot know, so only the start and
  // the end of the message are compared.
  EXPECT_EQ(refused.rfind("[vonu] settings not saved: cannot rename " + (dir / ".settings.json.").string(), 0), 0u)
      << refused;
  EXPECT_TRUE(refused.ends_with(".tmp to " + file.string() + ": Is a directory\n")) << refused;
  // The temporary file was already written when the rename failed; its absence here shows that it
  // was cleaned up.
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"plain", "settings.json"}));
  EXPECT_TRUE(fs::is_directory(file / "inside"));

  // A folder of the user's own that the user may not write to; as root the
  // save runs as nobody, since root may write anywhere.
  const Unprivileged user = unprivileged();
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  write_bytes(locked / "settings.json", "{}");
  // Root gives the folder to the user that the child will become. Otherwise these are our own ids
  // and the call changes nothing.
  ASSERT_EQ(::chown(locked.c_str(), user.uid, user.gid), 0);
  ASSERT_EQ(::chown((locked / "settings.json").c_str(), user.uid, user.gid), 0);
  ::chmod(dir.c_str(), 0755);
  ::chmod(locked.c_str(), 0500);
  const int answer = run_as(user, [&] {
    // The user reaches the file, and the folder refuses a new one.
    if (!shell::UniqueFd(::open((locked / "settings.json").c_str(), O_RDONLY | O_CLOEXEC))) return 4;
    // Checks the setup before the save is tried: if the folder took this new file, the save would
    // not be refused and its result would prove nothing.
    if (shell::UniqueFd(::open((locked / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600))) return 2;
    // The capture is started inside `body`, because in a forked run the save writes to the child's
    // stderr and the parent does not see the text.
    testing::internal::CaptureStderr();
    try {
      save_settings(locked / "settings.json", custom_record());
    } catch (...) {
      return 1;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    return log == "[vonu] settings not saved: cannot create a temporary file in " + locked.string() +
                       ": Permission denied\n"
               ? 0
               : 5;
  });
  EXPECT_EQ(answer, 0)
      << "1: the save threw; 2: the folder took a new file; 3: could not become nobody; 4: the file is "
         "out of reach; 5: the failure was not logged as it is";
  // The refused save left the old contents as they were.
  EXPECT_EQ(read_bytes(locked / "settings.json"), "{}");
  ::chmod(locked.c_str(), 0700);
  // The folder got its write permission back just above; without it, TearDown could not remove the
  // file inside unless run as root.
  EXPECT_EQ(folder_entries(locked), std::vector<std::string>{"settings.json"});
}

}  // namespace
