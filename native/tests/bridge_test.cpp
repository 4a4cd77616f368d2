#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "shell/acl.h"
#include "shell/config.h"
#include "src/app_config.h"
#include "tests/fakes.h"

namespace {

using shell::json;

// The configuration is the last object in the script, so the search runs from the end. The slice
// starts after the opening parenthesis and drops the script's final two characters: with the match
// at 100 in a script of 200, it covers 101 to 197. It relies on label being the first key and on
// exactly two characters following the object.
std::string secret_of(const std::string& script) {
  auto at = script.rfind("({\"label\"");
  auto config = json::parse(script.substr(at + 1, script.size() - at - 3));
  return config["nonce"];
}

struct BridgeTest : ::testing::Test {
  fakes::MainThread main;
  fakes::Pages pages;
  shell::Bridge bridge{main, pages, {"tembrolin://app", shell::Transport::webkit, "", "", build_app_context().acl}};
  std::map<std::string, std::string> secrets;
  std::vector<json> replies;

  void SetUp() override {
    for (const char* l : {"dashboard", "mate", "settings"}) secrets[l] = secret_of(bridge.page_script(l));
    bridge.add_shell_command("app:version", [](const shell::ShellCall&) { return shell::Reply::of("0.7.2"); });
  }
  void invoke(const std::string& label, const std::string& cmd, const json& args = json::object(),
              const std::string& uri = "tembrolin://app/dashboard.html",
              const std::optional<std::string>& secret = {}) {
    json msg = {{"op", "invoke"}, {"id", 7}, {"cmd", cmd}, {"args", args}, {"n", secret.value_or(secrets[label])}};
    bridge.receive(label, uri, msg.dump(), [this](const shell::Reply& r) { replies.push_back(r.to_json()); });
  }
  json last_error() { return replies.empty() ? json("no reply") : replies.back().value("error", json("ok")); }
};

TEST_F(BridgeTest, ShellCommandAnswersWithIdAndValue) {
  invoke("mate", "app:version");
  ASSERT_EQ(replies.size(), 1u);
  // The outer parentheses keep the commas within the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(replies[0], (json{{"op", "reply"}, {"id", 7}, {"ok", true}, {"value", "0.7.2"}}));
}

TEST_F(BridgeTest, UnknownProgramCommandsAreNotFoundByExactName) {
  bridge.set_command_handler([](shell::CommandRequest& r) {
    // Returning false tells the bridge that the name is unknown here, and the bridge then writes
    // the "not found" answer itself.
    if (r.name != "quit_app") return false;
    r.respond(shell::Reply::of(nullptr));
    return true;
  });
  for (std::string name : {"nope", "QUIT_APP", "quit_app ", "Quit_app", ""}) {
    invoke("dashboard", name);
    EXPECT_EQ(last_error(), "Command " + name + " not found") << name;
  }
  invoke("settings", "quit_app");
  EXPECT_EQ(replies.back()["ok"], true);
}

TEST_F(BridgeTest, ShellCommandsOutsideTheTableAreRefused) {
  // In the catalogue but not provided; not in the catalogue; provided but not allowed.
  bridge.add_shell_command("global_shortcut:register", [](const shell::ShellCall&) { return shell::Reply::of(1); });
  // Names with a colon are refused by the ACL, in contrast to plain names, which reach the
  // program's handler and end as "not found".
  for (std::string name : {"tray:new", "fs:read_file", "global_shortcut:register", "updater:check"}) {
    invoke("dashboard", name);
    EXPECT_EQ(last_error(), "Command " + name + " not allowed by ACL") << name;
  }
}

TEST_F(BridgeTest, OnlyTheOwnPagesOfTheThreeWindowsAreHeard) {
  // Having been given a script does not make a window one of those that are heard.
  bridge.page_script("other");
  // Two of the addresses, app.evil and appx, begin with the text of the own origin, so a bare
  // prefix comparison would let them in. The others fail on scheme, nonce or window label.
  struct Case {
    const char* label;
    const char* uri;
    std::optional<std::string> secret;
  } cases[] = {
      {"dashboard", "https://evil.example/", {}},
      {"dashboard", "tembrolin://app.evil/dashboard.html", {}},
      {"dashboard", "tembrolin://appx", {}},
      {"dashboard", "tembrolin://app/dashboard.html", std::string("forged")},
      {"dashboard", "tembrolin://app/dashboard.html", std::string()},
      {"mate", "tembrolin://app/mate.html", std::string("a secret of another window")},
      {"other", "tembrolin://app/index.html", {}},
  };
  for (const auto& c : cases) {
    invoke(c.label, "app:version", json::object(), c.uri, c.secret);
    EXPECT_EQ(last_error(), "Command app:version not allowed by ACL") << c.label << " " << c.uri;
  }
  // A reloaded page gets a new secret; the old one stops working.
  std::string old = secrets["mate"];
  // The returned script is ignored; the call matters because it replaces the nonce that mate had.
  bridge.page_script("mate");
  invoke("mate", "app:version", json::object(), "tembrolin://app/mate.html", old);
  EXPECT_EQ(last_error(), "Command app:version not allowed by ACL");
  // Each refusal has the same text, so last_error() could not tell a missing reply from the
  // previous one. The count can: one per case and one for the old nonce.
  EXPECT_EQ(replies.size(), std::size(cases) + 1);
}

TEST_F(BridgeTest, MalformedMessagesAreDroppedWithoutThrowing) {
  for (const char* text :
       {R"({"op":5,"id":1})", R"({"op":null})", R"({"op":["invoke"]})", R"([1,2])", "not json", ""}) {
    EXPECT_NO_THROW(bridge.receive("dashboard", "tembrolin://app/dashboard.html", text, [this](const shell::Reply& r) {
      replies.push_back(r.to_json());
    })) << text;
  }
  EXPECT_TRUE(replies.empty());
  json bad_cmd = {{"op", "invoke"}, {"id", 2}, {"cmd", 7}, {"n", secrets["dashboard"]}};
  EXPECT_NO_THROW(bridge.receive("dashboard", "tembrolin://app/dashboard.html", bad_cmd.dump(),
                                 [this](const shell::Reply& r) { replies.push_back(r.to_json()); }));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["ok"], false);
}

TEST_F(BridgeTest, AFailingCommandStillAnswersOnce) {
  bridge.set_command_handler([](shell::CommandRequest& r) -> bool {
    r.respond(shell::Reply::fail("first"));
    r.respond(shell::Reply::of("second"));
    throw std::runtime_error("late failure");
  });
  bridge.add_shell_command("app:name", [](const shell::ShellCall&) -> shell::Reply {
    throw std::runtime_error("boom");
  });
  invoke("dashboard", "anything");
  invoke("dashboard", "app:name");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["error"], "first");
  EXPECT_EQ(replies[1]["error"], "boom");
}

TEST(Results, AnswerWithTheirValueOrTheirText) {
  static_assert(!std::is_constructible_v<shell::Result<bool>, const char*>, "a text is no value of true");
  static_assert(std::is_constructible_v<shell::Result<std::string>, const char*>);
  const auto wire = [](const shell::Reply& r) { return json::parse(r.wire()); };
  EXPECT_EQ(wire(shell::Reply::of(shell::Status{})),
            (json{{"op", "reply"}, {"id", nullptr}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(wire(shell::Reply::of(shell::Result<bool>(false))),
            (json{{"op", "reply"}, {"id", nullptr}, {"ok", true}, {"value", false}}));
  EXPECT_EQ(wire(shell::Reply::of(shell::Status(shell::fail("gone")))),
            (json{{"op", "reply"}, {"id", nullptr}, {"ok", false}, {"error", "gone"}}));
  // An empty text is still a failure.
  EXPECT_EQ(wire(shell::Reply::of(shell::Result<std::string>(shell::fail("")))),
            (json{{"op", "reply"}, {"id", nullptr}, {"ok", false}, {"error", ""}}));
}

// Asking a failure for its value is a fault of the command, answered like any other.
TEST_F(BridgeTest, AMisreadResultIsAnsweredAsAFailure) {
  bridge.add_shell_command("app:name", [](const shell::ShellCall&) {
    const shell::Result<std::string> name = shell::fail("no name");
    return shell::Reply::of(name.value());
  });
  invoke("dashboard", "app:name");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["ok"], false);
  EXPECT_THROW(shell::Status{}.error(), std::bad_variant_access);
}

TEST_F(BridgeTest, AnswersFromOtherThreadsArriveOnTheMainThread) {
  shell::Respond later;
  bridge.set_command_handler([&](shell::CommandRequest& r) {
    // The copied responder outlives the request, and returning true claims the command although
    // its answer is still to come.
    later = r.respond;
    return true;
  });
  invoke("dashboard", "slow");
  // Joining first makes the next check certain: the answer has been given by then, yet it stays
  // queued until the main thread drains.
  std::thread([&] { later(shell::Reply::of(42)); }).join();
  EXPECT_TRUE(replies.empty());
  main.drain();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["value"], 42);
}

// The adapter's responder holds the page's reply; the bridge must let go of
// it once a call is answered (or dropped unanswered), or every round trip
// would keep its reply alive for the life of the program.
TEST_F(BridgeTest, NothingOfACallOutlivesItsAnswer) {
  shell::Respond later;
  bridge.set_command_handler([&](shell::CommandRequest& r) {
    if (r.name == "now") r.respond(shell::Reply::of(1));
    if (r.name == "later") later = r.respond;
    return r.name != "missing";  // "dropped": taken and never answered
  });
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"answered at once", R"({"op":"invoke","id":1,"cmd":"now","n":")" + secrets["dashboard"] + "\"}"},
      {"answered later from a worker", R"({"op":"invoke","id":2,"cmd":"later","n":")" + secrets["dashboard"] + "\"}"},
      {"dropped unanswered", R"({"op":"invoke","id":3,"cmd":"dropped","n":")" + secrets["dashboard"] + "\"}"},
      {"not found", R"({"op":"invoke","id":4,"cmd":"missing","n":")" + secrets["dashboard"] + "\"}"},
      {"shell command", R"({"op":"invoke","id":5,"cmd":"app:version","n":")" + secrets["dashboard"] + "\"}"},
      {"refused", R"({"op":"invoke","id":6,"cmd":"app:version","n":"forged"})"},
      {"unreadable", R"({"op":"invoke","id":7,)"},
      {"not an invoke", R"({"op":"hello","id":8})"},
  };
  for (const auto& c : cases) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> held = token;
    bridge.receive("dashboard", "tembrolin://app/dashboard.html", c.text,
                   [this, token = std::move(token)](const shell::Reply& r) { replies.push_back(r.to_json()); });
    if (later) {
      std::thread([answer = std::move(later)] { answer(shell::Reply::of(2)); }).join();
      later = nullptr;
    }
    main.drain();
    EXPECT_TRUE(held.expired()) << c.what;
  }
  EXPECT_EQ(replies.size(), 6u);  // all but the dropped call and the message that is no invoke
}

TEST_F(BridgeTest, EventsReachEveryPageIncludingTheSender) {
  pages.open = {"dashboard", "mate", "settings"};
  bridge.emit("settings-changed", json{{"a", 1}});
  bridge.emit_to("mate", "mate-cursor", json::array({1, 2}));
  // Three from emit, one for each open page, and one from emit_to. They are there without a drain
  // because this is the main thread.
  ASSERT_EQ(pages.delivered.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(json::parse(pages.delivered[i].second),
              (json{{"op", "event"}, {"event", "settings-changed"}, {"payload", {{"a", 1}}}}));
  }
  EXPECT_EQ(pages.delivered[3].first, "mate");
  EXPECT_EQ(json::parse(pages.delivered[3].second)["payload"], json::array({1, 2}));
}

TEST_F(BridgeTest, ChannelDataFromAnyThreadKeepsItsOrder) {
  std::thread feeder([&] {
    // Chunk i consists of five bytes of value i, so the content tells its place in the sequence.
    for (uint8_t i = 0; i < 50; ++i) bridge.send_channel({"dashboard", 3}, std::vector<uint8_t>(5, i));
  });
  std::thread events([&] {
    for (int i = 0; i < 50; ++i) bridge.emit_to("dashboard", "tick", i);
  });
  feeder.join();
  events.join();
  EXPECT_TRUE(pages.delivered.empty());
  main.drain();
  // The two threads may interleave in whatever way they like, but each sequence must stay in
  // order. A counter for each checks that: the third chunk must hold five bytes of 2, wherever the
  // ticks fall.
  int chunk = 0, tick = 0;
  for (const auto& [label, text] : pages.delivered) {
    auto m = json::parse(text);
    if (m["op"] == "chunk") {
      std::vector<uint8_t> bytes(5, static_cast<uint8_t>(chunk++));
      EXPECT_EQ(m["data"], shell::base64_encode(bytes.data(), bytes.size()));
      EXPECT_EQ(m["channel"], 3);
    } else {
      EXPECT_EQ(m["payload"], tick++);
    }
  }
  EXPECT_EQ(chunk, 50);
  EXPECT_EQ(tick, 50);
}

TEST(BridgeRules, OwnOrigin) {
  // clang-format off
  struct {
    const char* uri;
    bool own;
  } cases[] = {
      {"tembrolin://app/dashboard.html", true}, {"tembrolin://app", true},
      {"tembrolin://app?x", true},              {"tembrolin://app/", true},
      {"tembrolin://apple/x", false},           {"tembrolin://app.evil.com/", false},
      {"tembrolin://ap", false},                {"https://app/dashboard.html", false},
      {"", false},                              {"about:blank", false},
  };
  // clang-format on
  for (auto& c : cases) EXPECT_EQ(shell::is_own_origin("tembrolin://app", c.uri), c.own) << c.uri;
  // Each string begins with the empty string, so an empty own origin needs a refusal of its own.
  EXPECT_FALSE(shell::is_own_origin("", "tembrolin://app"));
}

TEST(BridgeRules, OnlyHttpsLinksLeaveForTheBrowser) {
  for (const char* yes : {"https://example.com/", "https://x"}) EXPECT_TRUE(shell::opens_externally(yes)) << yes;
  for (const char* no : {"http://example.com/", "HTTPS://x", "javascript:alert(1)", "file:///etc/passwd",
                         "tembrolin://app/x", "mailto:a@b", " https://x", ""})
    EXPECT_FALSE(shell::opens_externally(no)) << no;
}

TEST(BridgeRules, EventNames) {
  for (const char* ok : {"settings-changed", "a", "x/y:z_1"}) EXPECT_TRUE(shell::is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "é", "x\"y"}) EXPECT_FALSE(shell::is_valid_event_name(bad)) << bad;
}

TEST(BridgeRules, Base64) {
  struct {
    std::string in, out;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(shell::base64_encode(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out);
  }
}

TEST(BridgeRules, ChannelArguments) {
  EXPECT_EQ(shell::parse_channel(json{{"__channel__", 4}}, "mate")->id, 4u);
  for (const json& bad :
       {json(4), json{{"__channel__", -1}}, json{{"__channel__", "4"}}, json{{"id", 4}}, json(nullptr)})
    EXPECT_FALSE(shell::parse_channel(bad, "mate")) << bad;
}

TEST(BridgeRules, PageScriptCarriesItsWindowAndTransport) {
  fakes::MainThread main;
  fakes::Pages pages;
  shell::Bridge bridge{main, pages, {"http://127.0.0.1:9", shell::Transport::websocket, "ws://127.0.0.1:9/b/"}};
  std::string script = bridge.page_script("mate");
  // With start position 0, rfind can match only at the beginning, so this tests that the script
  // starts with the shared source.
  EXPECT_EQ(script.rfind(std::string(shell::shell_page_source()), 0), 0u);
  auto at = script.rfind("({\"label\"");
  auto config = json::parse(script.substr(at + 1, script.size() - at - 3));
  EXPECT_EQ(config["label"], "mate");
  EXPECT_EQ(config["transport"], "websocket");
  // The window label is appended to the configured address, which therefore ends in a slash.
  EXPECT_EQ(config["url"], "ws://127.0.0.1:9/b/mate");
  EXPECT_EQ(config["nonce"].get<std::string>().size(), 32u);
  EXPECT_NE(config["nonce"], secret_of(bridge.page_script("mate")));
}

TEST(BridgeRules, AclCatalogue) {
  const shell::Acl acl = build_app_context().acl;
  EXPECT_EQ(acl.commands.size(), 104u);
  EXPECT_EQ(acl.windows, (std::set<std::string, std::less<>>{"dashboard", "mate", "settings"}));
  EXPECT_TRUE(shell::acl_admits(acl, "window:set_theme", "settings"));
  EXPECT_FALSE(shell::acl_admits(acl, "window:set_theme", "Settings"));
  EXPECT_FALSE(shell::acl_admits(acl, "global_shortcut:register", "dashboard"));
  EXPECT_EQ(shell::acl_refusal("x:y"), "Command x:y not allowed by ACL");
}

TEST(BridgeRules, TheBridgeHearsTheWindowsAndCommandsItIsGiven) {
  fakes::MainThread main;
  fakes::Pages pages;
  shell::Bridge bridge{main, pages, {"tembrolin://app", shell::Transport::webkit, "", "", {{"pad"}, {"pad:tap"}}}};
  for (const char* name : {"pad:tap", "app:version"})
    bridge.add_shell_command(name, [](const shell::ShellCall&) { return shell::Reply::of("ok"); });
  bridge.set_command_handler([](shell::CommandRequest& r) {
    r.respond(shell::Reply::of(r.name));
    return true;
  });
  std::vector<json> replies;
  auto invoke = [&](const std::string& label, const std::string& cmd) {
    const std::string nonce = secret_of(bridge.page_script(label));
    json msg = {{"op", "invoke"}, {"id", 1}, {"cmd", cmd}, {"n", nonce}};
    bridge.receive(label, "tembrolin://app/pad.html", msg.dump(),
                   [&](const shell::Reply& r) { replies.push_back(r.to_json()); });
    return replies.empty() ? json() : replies.back();
  };
  EXPECT_EQ(invoke("pad", "pad:tap")["value"], "ok");
  EXPECT_EQ(invoke("pad", "own_command")["value"], "own_command");
  // Provided, but not in this table; a window this app does not have.
  EXPECT_EQ(invoke("pad", "app:version")["error"], "Command app:version not allowed by ACL");
  EXPECT_EQ(invoke("dashboard", "own_command")["error"], "Command own_command not allowed by ACL");
  EXPECT_EQ(replies.size(), 4u);
}

}  // namespace

namespace {

TEST(DevTrust, TakesTheHostOfTheServiceAndNeedsACertificate) {
  struct {
    const char* cert;
    const char* service;
    std::optional<std::string> host;
  } cases[] = {
      {"/c.pem", "127.0.0.1:8443", "127.0.0.1"}, {"/c.pem", "localhost", "localhost"},   {"/c.pem", "[::1]:443", "::1"},
      {"/c.pem", "[::1", std::nullopt},          {"/c.pem", ":80", std::nullopt},        {"/c.pem", "", std::nullopt},
      {"", "127.0.0.1:1", std::nullopt},         {nullptr, "127.0.0.1:1", std::nullopt},
  };
  for (auto& c : cases) {
    auto trust = shell::dev_trust_from(c.cert, c.service);
    ASSERT_EQ(trust.has_value(), c.host.has_value()) << c.service;
    if (trust) {
      EXPECT_EQ(trust->host, *c.host);
      EXPECT_EQ(trust->cert_path, c.cert);
    }
  }
}

TEST(BridgeRules, PageScriptHandsThePagesTheAppValuesAndTheServiceHost) {
  struct {
    json page_values;
    json app;
  } cases[] = {
      {json(), {{"serviceHost", "svc.test:8443"}}},
      {{{"themeNames", {"a", "b"}}, {"defaults", {{"k", 1}}}},
       {{"themeNames", {"a", "b"}}, {"defaults", {{"k", 1}}}, {"serviceHost", "svc.test:8443"}}},
      // The shell's own value wins over one the app names the same.
      {{{"serviceHost", "elsewhere"}}, {{"serviceHost", "svc.test:8443"}}},
  };
  for (const auto& c : cases) {
    fakes::MainThread main;
    fakes::Pages pages;
    shell::Bridge bridge{
        main, pages, {"tembrolin://app", shell::Transport::webkit, "", "svc.test:8443", {}, c.page_values}};
    std::string script = bridge.page_script("dashboard");
    auto at = script.rfind("({\"label\"");
    auto config = json::parse(script.substr(at + 1, script.size() - at - 3));
    EXPECT_EQ(config["app"], c.app) << c.page_values;
  }
}

}  // namespace
