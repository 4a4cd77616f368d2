/*
 * Checks how text from a page is read as JSON when it holds half a surrogate pair, is cut short or
 * cannot be parsed. The mending of the text is tried by itself, then the reading of messages, and
 * last a Bridge over fakes, which shows what the page gets back. An unreadable message has a
 * discarded value, and the id kept beside it decides whether an error reply can be sent or the
 * message is dropped.
 */
#include "shell/page_message.h"

#include <gtest/gtest.h>

#include "tests/fakes.h"
#include "shell/bridge.h"

namespace {

using shell::json;

// Half a pair becomes U+FFFD, the bytes EF BF BD, while a high half followed directly by a low one
// joins into one character. Backslashes pair up from the left: of three before "ud800" the first
// two are one escaped backslash and the third starts the escape.
TEST(PageMessage, LoneSurrogateEscapesReadAsReplacement) {
  // clang-format off
  struct {
    const char* name;
    std::string text;       // JSON text as a page script writes it
    // Some literals are split before a "b", because a hex escape would take it in as one more
    // digit.
    std::string expected;   // the string it holds, as UTF-8
  } cases[] = {
      {"lone high", R"("a\ud800b")", "a\xEF\xBF\xBD" "b"},
      {"lone low", R"("a\udc00b")", "a\xEF\xBF\xBD" "b"},
      {"upper-case digits", R"("\uDBFF!")", "\xEF\xBF\xBD!"},
      {"a pair stays", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"reversed pair", R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high before a high and its low", R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"high at the end of a string", R"("x\ud83d")", "x\xEF\xBF\xBD"},
      {"high before another escape", R"("\ud83d\n")", "\xEF\xBF\xBD\n"},
      {"escaped backslash before u", R"("\\ud800")", "\\ud800"},
      {"escaped backslash, then a lone high", R"("\\\ud800")", "\\\xEF\xBF\xBD"},
      {"high then an escaped backslash before u", R"("\ud800\\udc00")", "\xEF\xBF\xBD\\udc00"},
      {"other escapes and plain text", R"("\u00e9\"\/\t ✓")", "\xC3\xA9\"/\t \xE2\x9C\x93"},
  };
  // clang-format on
  for (const auto& c : cases) {
    shell::PageMessage m = shell::read_page_message(c.text);
    ASSERT_TRUE(m.value.is_string()) << c.name;
    EXPECT_EQ(m.value.get<std::string>(), c.expected) << c.name;
  }
}

// The result is empty when there is nothing to mend, also for text that is not valid JSON, such as
// an escape with too few digits or a backslash at the very end.
TEST(PageMessage, TextWithoutLoneSurrogatesIsLeftAsItIs) {
  for (std::string_view text : {R"({"a":"\ud83d\ude00","b":"\\ud800"})", R"("\u12")", "plain", R"("\)", ""})
    EXPECT_FALSE(shell::mend_lone_surrogates(text)) << text;
  // Only the escape itself changes, in keys as in values, also where the text is cut.
  EXPECT_EQ(shell::mend_lone_surrogates(R"({"k\udfff":["\ud800",1]})"), R"({"k\ufffd":["\ufffd",1]})");
  // The string stays unclosed: mending does not repair the JSON around the escape.
  EXPECT_EQ(shell::mend_lone_surrogates(R"({"t":"\ud800)"), R"({"t":"\ufffd)");
}

TEST(PageMessage, TextThatIsNotJsonKeepsItsTopLevelIdWhenItCameFirst) {
  struct {
    std::string text;
    // Null where there is no id to answer to: it is missing, nested in another value, or itself an
    // object.
    json id;
  } cases[] = {
      {R"({"op":"invoke","id":7,"args":{"t":"\ud800)", 7},
      {R"({"op":"invoke","id":"q","cmd":"x",)", "q"},
      {R"({"op":"invoke","id":7,"args":"\xFF"})", 7},  // not UTF-8
      {R"({"args":{"id":3},"cmd":)", nullptr},         // an inner id answers nobody
      {R"({"id":{"n":1},)", nullptr},
      {R"([{"id":3},)", nullptr},
      {R"({"op":"invoke","cmd":"x",)", nullptr},
      {"not json", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    shell::PageMessage m = shell::read_page_message(c.text);
    EXPECT_TRUE(m.value.is_discarded()) << c.text;
    EXPECT_EQ(m.id, c.id) << c.text;
  }
  EXPECT_EQ(shell::read_page_message(R"({"id":7})").id, nullptr);  // read whole: the id is in the value
}

struct ReadingBridge : ::testing::Test {
  fakes::MainThread main;
  fakes::Pages pages;
  shell::Bridge bridge{main, pages, {"tembrolin://app", shell::Transport::webkit, "", "", {{"dashboard"}, {}}}};
  // The dashboard's nonce, which the complete invokes below send as "n".
  std::string secret;
  std::vector<json> replies;
  std::vector<json> args_seen;

  void SetUp() override {
    const std::string script = bridge.page_script("dashboard");
    const auto at = script.rfind("({\"label\"");
    // The script ends in a call whose argument is a JSON object. Starting at at + 1 skips the
    // opening parenthesis, and the length stops two characters before the end of the script, so
    // that just the object is parsed.
    secret = json::parse(script.substr(at + 1, script.size() - at - 3))["nonce"];
    bridge.set_command_handler([this](shell::CommandRequest& r) {
      // Returning false tells the bridge that the command is not known here, which the page gets
      // as "not found".
      if (r.name != "echo") return false;
      args_seen.push_back(r.args);
      // Echoing the arguments lets a test see in the reply what the command was given.
      r.respond(shell::Reply::of(r.args));
      return true;
    });
  }
  void receive(const std::string& text) {
    bridge.receive("dashboard", "tembrolin://app/dashboard.html", text,
                   [this](const shell::Reply& r) { replies.push_back(r.to_json()); });
  }
};

TEST_F(ReadingBridge, InvokesWithLoneSurrogatesReachTheirCommand) {
  receive(R"({"op":"invoke","id":1,"n":")" + secret + R"(","cmd":"echo","args":{"t\udc00":"\ud800"}})");
  receive(R"({"op":"invoke","id":2,"n":")" + secret + R"(","cmd":"no\ud83d","args":{}})");
  ASSERT_EQ(replies.size(), 2u);
  // The mending reaches keys as well as values, so the argument's name has changed too.
  EXPECT_EQ(replies[0],
            (json{{"op", "reply"}, {"id", 1}, {"ok", true}, {"value", {{"t\xEF\xBF\xBD", "\xEF\xBF\xBD"}}}}));
  EXPECT_EQ(replies[1]["error"], "Command no\xEF\xBF\xBD not found");
  EXPECT_EQ(replies[1]["id"], 2);
}

TEST_F(ReadingBridge, AMessageThatCannotBeReadIsAnsweredByItsIdOrDropped) {
  receive(R"({"op":"invoke","id":9,"n":")" + secret + R"(","cmd":"echo","args":{"t":"\xC0"}})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (json{{"op", "reply"}, {"id", 9}, {"ok", false}, {"error", "the message could not be read"}}));
  // The error is answered by the bridge itself; the command does not run.
  EXPECT_TRUE(args_seen.empty());
  receive("not json");
  receive(R"({"op":"invoke","cmd":"echo",)");
  // Still one reply: neither of these two texts holds an id, so there is nothing to address an
  // answer to.
  EXPECT_EQ(replies.size(), 1u);
  // The bridge goes on answering.
  receive(R"({"op":"invoke","id":10,"n":")" + secret + R"(","cmd":"echo","args":[1]})");
  ASSERT_EQ(replies.size(), 2u);
  // Arguments need not be an object: the array arrives and comes back as it was sent.
  EXPECT_EQ(replies[1]["value"], json({1}));
}

}  // namespace
