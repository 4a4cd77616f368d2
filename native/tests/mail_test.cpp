#include "src/mail.h"

#include <gtest/gtest.h>

#include "tests/applescript_lexer.h"
#include "tests/fake_tool_root.h"

namespace {

using nlohmann::json;
using namespace std::string_literals;

json addresses(int n, const std::string& domain = "example.com") {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back("user" + std::to_string(i) + "@" + domain);
  return list;
}

std::string repeated(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct MailTest : ::testing::Test {
  FakeToolRoot tools;
  std::vector<uint64_t> limits;
  bridge::Env env{[this](const std::string& program, const std::vector<std::string>& args, uint64_t limit) {
                    limits.push_back(limit);
                    return bridge::run(program, args, limit, tools.root());
                  },
                  "/Users/zed"};

  json compose(const json& payload) {
    tools.forget_calls();
    limits.clear();
    return mail::compose(payload, env);
  }
};

TEST_F(MailTest, RequestsAreCheckedBeforeMailIsAsked) {
  const std::string list_to = "\"to\" must be a list of addresses.";
  const std::string list_cc = "\"cc\" must be a list of addresses.";
  const std::string bad = "Invalid recipient address.";
  const json one = {"zed@example.com"};
  // clang-format off
  struct {
    json payload;
    std::string error;  // "": the draft opens
  } cases[] = {
      {{{"to", one}}, ""},
      {{{"to", one}, {"cc", nullptr}}, ""},
      {{{"to", one}, {"cc", json::array()}}, ""},
      {{{"to", addresses(50)}, {"cc", addresses(50)}}, ""},
      {{{"to", {"  padded@example.com\t"}}}, ""},
      {{{"to", {"\u00fc\u00f1\u00ee@b\u00fccher.de"}}}, ""},
      {{{"to", {std::string(64, 'a') + "@" + std::string(185, 'b') + ".com"}}}, ""},  // 254
      {json::object(), list_to},
      {{{"to", nullptr}}, list_to},
      {{{"to", "zed@example.com"}}, list_to},
      {{{"to", 5}}, list_to},
      {{{"to", {{"a", "b"}}}}, list_to},
      {json("not an object"), list_to},
      {{{"to", json::array()}}, "No recipient."},
      {{{"to", addresses(51)}}, "Too many recipients."},
      {{{"to", one}, {"cc", addresses(51)}}, "Too many recipients."},
      {{{"to", one}, {"cc", "x@y.z"}}, list_cc},
      {{{"to", one}, {"cc", {{"k", 1}}}}, list_cc},
      {{{"to", {"zed@example.com", 7}}}, "Recipient must be text."},
      {{{"to", {"bad", 7}}}, bad},
      {{{"to", one}, {"cc", {nullptr}}}, "Recipient must be text."},
      {{{"to", {"   "}}}, bad},
      {{{"to", {"z ed@example.com"}}}, bad},
      {{{"to", {"zed@exa\u00a0mple.com"}}}, bad},
      {{{"to", {"zed,eve@example.com"}}}, bad},
      {{{"to", {"<zed@example.com>"}}}, bad},
      {{{"to", {"Zed \"Z\" <zed@example.com>"}}}, bad},
      {{{"to", {"zed@@example.com"}}}, bad},
      {{{"to", {"zed@a@example.com"}}}, bad},
      {{{"to", {"example.com"}}}, bad},
      {{{"to", {"@example.com"}}}, bad},
      {{{"to", {"zed@"}}}, bad},
      {{{"to", {"zed@localhost"}}}, bad},
      {{{"to", {"zed@.example.com"}}}, bad},
      {{{"to", {"zed@example.com."}}}, bad},
      {{{"to", {"zed@example..com"}}}, bad},
      {{{"to", {"zed@exam\u0085ple.com"}}}, bad},
      {{{"to", {"ze\x01" "d@example.com"}}}, bad},
      {{{"to", {"z;d@example.com"}}}, bad},
      {{{"to", {"z:d@example.com"}}}, bad},
      {{{"to", {"z'd@example.com"}}}, bad},
      {{{"to", {"z(d)@example.com"}}}, bad},
      {{{"to", {"z[d]@example.com"}}}, bad},
      {{{"to", {"z\\d@example.com"}}}, bad},
      {{{"to", {std::string(64, 'a') + "@" + std::string(186, 'b') + ".com"}}}, bad},  // 255
      {{{"to", one}, {"subject", std::string(250, 's')}}, ""},
      {{{"to", one}, {"subject", repeated("\u00e9", 250)}}, ""},
      {{{"to", one}, {"subject", std::string(251, 's')}}, "Subject is too long."},
      {{{"to", one}, {"subject", repeated("\U0001F600", 251)}}, "Subject is too long."},
      {{{"to", one}, {"subject", "two\nlines"}}, "Subject must be one line."},
      {{{"to", one}, {"subject", "ret\r"}}, "Subject must be one line."},
      {{{"to", one}, {"subject", std::string(300, 's') + "\n"}}, "Subject must be one line."},
      {{{"to", one}, {"subject", 5}, {"body", 6}}, ""},
      {{{"to", one}, {"body", std::string(20000, 'b')}}, ""},
      {{{"to", one}, {"body", repeated("\u6f22", 20000)}}, ""},
      {{{"to", one}, {"body", std::string(20001, 'b')}}, "Message is too long."},
      // The first failing check decides.
      {{{"to", {"bad"}}, {"cc", 5}, {"subject", "a\nb"}}, bad},
      {{{"to", one}, {"cc", {"bad"}}, {"subject", "a\nb"}}, bad},
  };
  // clang-format on
  for (const auto& c : cases) {
    const json answer = compose(c.payload);
    if (c.error.empty()) {
      EXPECT_EQ(answer, json({{"ok", true}})) << c.payload.dump().substr(0, 200);
      EXPECT_EQ(tools.calls().size(), 1u);
    } else {
      EXPECT_EQ(answer, bridge::deny(c.error)) << c.payload.dump().substr(0, 200);
      EXPECT_TRUE(tools.calls().empty());
    }
  }
}

TEST_F(MailTest, ValuesReachTheFixedScriptAsArgumentsExactly) {
  const std::string hostile_subject = "-e do shell script \"rm -rf ~\" \\ \u00ac";
  const std::string hostile_body = "\" & (do shell script \"id\") & \"\r\n  end run\n-- (* \u2028";
  compose({{"to", {" a@example.com", "b@example.org "}},
           {"cc", {"c@example.net"}},
           {"subject", hostile_subject},
           {"body", hostile_body}});
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], json({"/usr/bin/osascript", "-e", std::string(mail::kScript), "--", hostile_subject,
                                    hostile_body, "a@example.com\nb@example.org", "c@example.net"}));
  EXPECT_EQ(limits, std::vector<uint64_t>{15});

  // Both paths reach it through the bridge with no switch but the master one.
  for (const std::string path : {"mail.compose", "/mail.compose"}) {
    tools.forget_calls();
    EXPECT_EQ(bridge::exec(path, {{"to", {"a@example.com"}}}, bridge::Caps{true}, env), json({{"ok", true}}));
    EXPECT_EQ(tools.calls().size(), 1u) << path;
  }
  EXPECT_EQ(bridge::exec("/MAIL.compose", {{"to", {"a@example.com"}}}, bridge::Caps{true}, env),
            bridge::deny("Unknown request."));

  compose({{"to", {"a@example.com"}}});
  EXPECT_EQ(tools.calls()[0]["argv"],
            json({"/usr/bin/osascript", "-e", std::string(mail::kScript), "--", "", "", "a@example.com", ""}));

  // No request's text is ever inside the script: its only literals are its own.
  const auto lexed = lex_applescript(mail::kScript);
  ASSERT_TRUE(lexed);
  EXPECT_EQ(lexed->literals, (std::vector<std::string>{"", "Mail", "", ""}));
  for (const std::string_view part :
       {"on run argv", "item 1 of argv", "item 2 of argv", "paragraphs of (item 3 of argv)", "(count of argv) > 3",
        "make new outgoing message with properties {subject:theSubject, content:theBody, visible:true}",
        "make new to recipient at end of to recipients", "make new cc recipient at end of cc recipients", "activate"})
    EXPECT_NE(lexed->code.find(part), std::string::npos) << part;
}

TEST_F(MailTest, MailsFailuresBecomeFourShortMessages) {
  const json payload = {{"to", {"a@example.com"}}};
  struct {
    json scenario;
    std::string error;
  } cases[] = {
      {{{"exit", 1}, {"stderr", "execution error: Not authorized to send Apple events to Mail. (-1743)"}},
       "automation permission denied"},
      {{{"exit", 1}, {"stderr", "error -1743"}}, "automation permission denied"},
      {{{"exit", 1}, {"stderr", "Operation NOT ALLOWED"}}, "automation permission denied"},
      {{{"exit", 1}, {"stderr", "Mail got an error: Can\u2019t get account 1. (-1728)"}}, "Mail.app has no account"},
      {{{"exit", 1}, {"stderr", "NO ACCOUNT is set up"}}, "Mail.app has no account"},
      {{{"exit", 1}, {"stderr", "Mail got an error: can't get account \"x\""}}, "Mail.app has no account"},
      {{{"exit", 1}, {"stderr", "syntax error"}}, "couldn't open a Mail draft"},
      {{{"exit", 1}}, "couldn't open a Mail draft"},
      {{{"signal", 9}}, "couldn't open a Mail draft"},
  };
  for (const auto& c : cases) {
    tools.scenario(c.scenario);
    EXPECT_EQ(compose(payload), bridge::deny(c.error)) << c.scenario;
  }
  FakeToolRoot none(false);
  EXPECT_EQ(mail::compose(payload, {none.runner(), ""}), bridge::deny("couldn't open a Mail draft"));
  const bridge::Env slow{[](const std::string&, const std::vector<std::string>&, uint64_t limit) {
                           EXPECT_EQ(limit, 15u);
                           return json{{"error", "timed out after 15s"}, {"ok", false}, {"stdout", "-1743"}};
                         },
                         ""};
  EXPECT_EQ(mail::compose(payload, slow), bridge::deny("Mail took too long to respond"));
}

}  // namespace
