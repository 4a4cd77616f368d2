/*
 * Tests the microphone commands as the app runs them: permission questions, starting and stopping
 * a capture, and the "vonu-listening" event that tells each open window whether the microphone is
 * live. Audio goes from the fake device through a capture thread and the main loop to a page
 * channel, where the tests read it back from pages.delivered. The app's state holds the one
 * current capture handle, so starting, stopping, failing and quitting are all judged by that
 * handle and by what the windows were told. Since messages pass through the main loop, the helpers
 * keep draining it while they wait.
 */
#include "src/mic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/fakes.h"
#include "tests/result_text.h"
#include "src/commands.h"
#include "src/mic_log.h"
#include "src/app_config.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::json;

// Both channels carry the same value; the vector holds two floats per frame, so 480 frames are 960
// values.
std::vector<float> stereo(size_t frames, float v) { return std::vector<float>(frames * 2, v); }

// The order of members matters: the bridge is built from ctx, main and pages, and the app from all
// of those and the fakes, so they come before it and are destroyed after it.
struct MicCommands : ::testing::Test {
  fakes::MainThread main;
  fakes::Windows windows;
  fakes::Pages pages;
  fakes::Launcher launcher;
  fakes::AudioInput input;
  fakes::MicAccess access;
  shell::ManualExecutor exec;
  shell::AppContext ctx = build_app_context();
  shell::Bridge bridge{main, pages, shell::bridge_options(ctx)};
  App app{ctx, Ports{main, windows, pages, launcher, nullptr, &input, &access}, exec, bridge};
  fs::path dir;
  std::string saved_state;
  bool had_state = false;

  void SetUp() override {
    // Process id and test name keep the folders apart, so tests running side by side do not read
    // each other's log.
    dir = fs::temp_directory_path() / ("tembrolin-mic-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // had_state tells an unset variable from an empty one, so TearDown can put back exactly what
    // was there.
    if (const char* s = std::getenv("XDG_STATE_HOME")) had_state = true, saved_state = s;
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    pages.open = {"dashboard", "mate", "settings"};
    app.register_state(std::make_unique<AppState>());
  }
  void TearDown() override {
    // No capture may outlive the fakes it talks to.
    app.state().mic.set(nullptr);
    // Dropping the handle only asks the thread to stop; waiting until as many streams are released
    // as were opened keeps the fakes alive for it.
    input.wait_released(input.streams);
    had_state ? ::setenv("XDG_STATE_HOME", saved_state.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(dir);
  }

  // Lines of the microphone log without their time stamps.
  std::vector<std::string> log_lines() {
    std::ifstream in(dir / "Tembrolin" / "tembrolin.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const auto blank = line.find(' ');
      // Each line starts with its time stamp and a blank. The bound catches a stamp left at zero,
      // and the rest of the line is returned as the text.
      EXPECT_GT(std::stoll(line.substr(0, blank)), 1600000000LL) << line;
      out.push_back(line.substr(blank + 1));
    }
    return out;
  }
  // Runs `f` off the main thread while the main loop turns, as the blocking pool would.
  template <typename F>
  auto off_main(F f) {
    // `f` may need the main loop to get on, so waiting for it without draining could block for
    // good.
    auto result = std::async(std::launch::async, f);
    while (result.wait_for(1ms) != std::future_status::ready) main.drain();
    // Picks up what was posted between the last turn and the end of `f`, so callers can check
    // messages and window operations straight away.
    main.drain();
    return result.get();
  }
  std::vector<std::string> listening() {
    std::vector<std::string> out;
    for (const auto& [label, message] : pages.delivered) {
      json m = json::parse(message);
      // Gives one line per window told, such as "mate true", in the order of delivery.
      if (m["event"] == "vonu-listening") out.push_back(label + " " + m["payload"].dump());
    }
    return out;
  }
  std::vector<std::string> all(const char* payload) {
    return {std::string("dashboard ") + payload, std::string("mate ") + payload, std::string("settings ") + payload};
  }
  // Bytes that reached channel `id` of the dashboard, in order.
  std::vector<size_t> chunk_sizes(uint64_t id) {
    std::vector<size_t> out;
    for (const auto& [label, message] : pages.delivered) {
      json m = json::parse(message);
      if (m["op"] == "chunk" && m["channel"] == id && label == "dashboard") {
        // base64 of n bytes: 4 * ceil(n / 3) characters
        const std::string data = m["data"];
        size_t n = data.size() / 4 * 3;
        // 640 bytes are 856 characters, which count as 642 here; they end in "==", so 2 is taken
        // off. 320 bytes are 428 characters with one "=", and 321 - 1 gives 320.
        if (!data.empty() && data.back() == '=') n -= data[data.size() - 2] == '=' ? 2 : 1;
        out.push_back(n);
      }
    }
    return out;
  }
  bool wait_for(const std::function<bool()>& done) {
    // Up to 500 turns of 10 ms, about five seconds. `done` runs on every turn, so it may also push
    // the test along, for instance by delivering more sound.
    for (int i = 0; i < 500; ++i) {
      main.drain();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(MicCommands, PermissionWordsAreLogged) {
  // clang-format off
  struct {
    std::optional<int> status;
    const char* word;
  } cases[] = {{0, "undetermined"}, {1, "restricted"}, {2, "denied"}, {3, "granted"}, {7, "undetermined"},
               {-1, "undetermined"}, {std::nullopt, "undetermined"}};
  // clang-format on
  for (const auto& c : cases) {
    access.status_now = c.status;
    EXPECT_EQ(mic::permission_status(app), c.word);
  }
  auto lines = log_lines();
  // Seven cases leave eight lines, because the case without a status first logs that the media
  // type is missing.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "mic permission status: undetermined");
  EXPECT_EQ(lines[3], "mic permission status: granted");
  EXPECT_EQ(lines[6], "AVMediaTypeAudio missing");
  EXPECT_EQ(lines[7], "mic permission status: undetermined");
}

TEST_F(MicCommands, ThisDesktopAlwaysGrants) {
  // These Ports carry no microphone access, and without it both questions are answered with a
  // grant.
  App desktop{ctx, Ports{main, windows, pages, launcher}, exec, bridge};
  desktop.register_state(std::make_unique<AppState>());
  EXPECT_EQ(mic::permission_status(desktop), "granted");
  EXPECT_EQ(off_main([&] { return mic::request_permission(desktop); }), "granted");
  EXPECT_TRUE(windows.ops.empty());
}

TEST_F(MicCommands, RequestingAsksOnlyWhenUndecided) {
  access.status_now = 3;
  EXPECT_EQ(off_main([&] { return mic::request_permission(app); }), "granted");
  EXPECT_EQ(access.ops, std::vector<std::string>{"status"});
  EXPECT_TRUE(windows.ops.empty());

  for (auto [status, word] : {std::pair{2, "denied"}, {1, "restricted"}}) {
    access.ops.clear();
    access.status_now = status;
    EXPECT_EQ(off_main([&] { return mic::request_permission(app); }), word);
    // A user who has already refused is not prompted again; the system's microphone settings are
    // opened instead.
    EXPECT_EQ(access.ops, (std::vector<std::string>{"status", "open_settings"}));
  }
  EXPECT_TRUE(windows.ops.empty());

  access.ops.clear();
  // Queued statuses are read before status_now, which is still 1 from the loop above; the 0 is
  // what leads to the prompt.
  access.statuses = {0};
  access.answer = true;
  EXPECT_EQ(off_main([&] { return mic::request_permission(app); }), "granted");
  EXPECT_EQ(access.ops, (std::vector<std::string>{"status", "request"}));
  EXPECT_EQ(windows.ops, (std::vector<std::string>{"unminimize dashboard", "show dashboard", "focus dashboard"}));
  auto lines = log_lines();
  // Only the last two lines are compared, as the earlier requests in this test have logged lines
  // too.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"mic: requesting access (system prompt)", "mic: request answered granted=true"}));
}

TEST_F(MicCommands, ARefusedOrUnansweredPromptRereadsTheStatus) {
  // The first read, 0, leads to the prompt; the second, after the refusal, finds 2 and decides the
  // answer.
  access.statuses = {0, 2};
  access.answer = false;
  EXPECT_EQ(off_main([&] { return mic::request_permission(app, 1s); }), "denied");

  access.statuses = {0, 0};
  access.answer.reset();  // nobody answers
  EXPECT_EQ(off_main([&] { return mic::request_permission(app, 50ms); }), "undetermined");
  EXPECT_EQ(log_lines().back(), "mic permission status: undetermined");
  // The prompt's answer, arriving after the wait, goes nowhere and breaks nothing.
  ASSERT_TRUE(access.unanswered);
  // The fake kept the prompt's callback. Calling it now shows that the callback does not depend on
  // the request that has already returned.
  access.unanswered(true);
}

TEST_F(MicCommands, StartStreamsToThePageAndStopTellsEveryWindow) {
  const shell::ChannelRef channel{"dashboard", 7};
  EXPECT_EQ(off_main([&] { return failure_of(mic::start_capture(app, channel)); }), "");
  EXPECT_EQ(listening(), all("true"));
  // 12 blocks are 1920 samples: one full chunk of 1600 goes out at once and 320 wait for the stop.
  for (int b = 0; b < 12; ++b) input.deliver(stereo(480, 0.25f));
  ASSERT_TRUE(wait_for([&] { return chunk_sizes(7).size() == 1; }));
  // Forgets the "true" events and the full chunk, so the checks below see only what the stop
  // brings.
  pages.delivered.clear();
  mic::stop_capture(app);
  EXPECT_EQ(listening(), all("false"));
  // The handle is gone as soon as stop_capture returns, though the thread may still be flushing.
  EXPECT_FALSE(app.state().mic.get());
  // The last chunk follows the answer of the stop.
  ASSERT_TRUE(wait_for([&] { return chunk_sizes(7).size() == 1; }));
  EXPECT_EQ(chunk_sizes(7), std::vector<size_t>{2 * 160 * 2});
}

TEST_F(MicCommands, StopWithoutACaptureStillSaysFalse) {
  mic::stop_capture(app);
  EXPECT_EQ(listening(), all("false"));
}

TEST_F(MicCommands, AFailedStartLeavesNoHandleAndSaysNothing) {
  input.has_device = false;
  EXPECT_EQ(off_main([&] { return failure_of(mic::start_capture(app, {"dashboard", 1})); }), "No microphone found.");
  // The windows hear "true" only after a start that worked, so a failed one needs no "false" to
  // take it back.
  EXPECT_TRUE(listening().empty());
  EXPECT_FALSE(app.state().mic.get());
  EXPECT_EQ(log_lines().back(), "mic start: error: No microphone found.");
}

TEST_F(MicCommands, ASecondStartStopsTheFirstWhoseLastChunkGoesToItsOwnChannel) {
  off_main([&] { return failure_of(mic::start_capture(app, {"dashboard", 1})); });
  // One block is 160 samples, too few for a chunk, so these 320 bytes stay with the first capture
  // until the second start stops it.
  input.deliver(stereo(480, 0.5f));
  off_main([&] { return failure_of(mic::start_capture(app, {"dashboard", 2})); });
  ASSERT_TRUE(input.wait_released(1));
  EXPECT_EQ(input.streams, 2);
  ASSERT_TRUE(wait_for([&] { return chunk_sizes(1).size() == 1; }));
  EXPECT_EQ(chunk_sizes(1), std::vector<size_t>{160 * 2});
  EXPECT_TRUE(chunk_sizes(2).empty());
  // No "false" comes between the two starts: the microphone stays live for the windows while one
  // capture replaces the other.
  EXPECT_EQ(listening(), (std::vector<std::string>{"dashboard true", "mate true", "settings true", "dashboard true",
                                                   "mate true", "settings true"}));
}

TEST_F(MicCommands, ACaptureThatEndsByItselfStopsLookingLive) {
  off_main([&] { return failure_of(mic::start_capture(app, {"dashboard", 3})); });
  // Keeps the expected stream error out of the test output.
  testing::internal::CaptureStderr();
  input.fail("the device is gone");
  // Six events are three "true" from the start and three "false" from the ending.
  ASSERT_TRUE(wait_for([&] { return listening().size() == 6; }));
  testing::internal::GetCapturedStderr();
  const auto said = listening();
  EXPECT_EQ(std::vector<std::string>(said.begin() + 3, said.end()), all("false"));
  EXPECT_FALSE(app.state().mic.get());
}

TEST_F(MicCommands, AWindowWithoutItsPageFailsTheChannel) {
  off_main([&] { return failure_of(mic::start_capture(app, {"settings", 4})); });
  pages.open = {"dashboard", "mate"};  // the settings window went away
  // The device goes on delivering; the failure shows at the next chunk sent.
  ASSERT_TRUE(wait_for([&] {
    // Ten blocks make 1600 samples, one full chunk, so each turn of the wait gives the capture
    // something to send.
    for (int b = 0; b < 10; ++b) input.deliver(stereo(480, 0.1f));
    return !app.state().mic.get();
  }));
  EXPECT_TRUE(input.wait_released(1));
  // The handle is gone before the windows hear it: wait for the two that are left.
  ASSERT_TRUE(wait_for([&] { return listening().size() == 5; }));
  EXPECT_EQ(listening().back(), "mate false");
}

TEST_F(MicCommands, QuittingDuringACaptureWaitsForItsThreadAndSaysNothing) {
  ASSERT_EQ(off_main([&] { return failure_of(mic::start_capture(app, {"dashboard", 5})); }), "");
  // Four blocks are 640 samples, less than a chunk, so there is sound held back that a normal stop
  // would send.
  for (int b = 0; b < 4; ++b) input.deliver(stereo(480, 0.3f));
  // Delivers the "true" events before they are cleared, so that the list must stay empty after the
  // quit.
  main.drain();
  pages.delivered.clear();

  mic::end_captures(app);
  EXPECT_FALSE(app.state().mic.get());
  {
    std::lock_guard lock(input.mutex);
    // Reads the count without waiting: end_captures has to return only after the capture thread
    // has let go of the device.
    EXPECT_EQ(input.released, input.streams);  // released before end_captures answered
  }
  main.drain();
  EXPECT_TRUE(pages.delivered.empty());  // no last chunk, no "vonu-listening"
  EXPECT_EQ(off_main([&] {
              return failure_of(mic::start_capture(app, {"dashboard", 6}));
            }),
            "Couldn't start the microphone thread: the program is ending");
  EXPECT_EQ(input.streams, 1);
}

TEST_F(MicCommands, TheCommandsThroughTheTable) {
  json reply;
  auto request = [&](std::string name, json args) {
    return shell::CommandRequest{std::move(name), std::move(args), "dashboard",
                                 [&](const shell::Reply& r) { reply = r.to_json(); }};
  };
  access.status_now = 2;
  auto r = request("mic_permission", json::object());
  ASSERT_TRUE(dispatch_command(app, r));
  EXPECT_EQ(reply["value"], "denied");

  r = request("open_mic_settings", json::object());
  dispatch_command(app, r);
  EXPECT_EQ(reply["value"], nullptr);
  EXPECT_EQ(access.ops.back(), "open_settings");

  r = request("mic_start", json::object());
  dispatch_command(app, r);
  EXPECT_EQ(reply["error"],
            "invalid args `onChunk` for command `mic_start`: command mic_start missing required key onChunk");
  // The arguments are checked before any work is queued, so a bad call does not take up the pool.
  EXPECT_TRUE(exec.blocking.empty());

  input.has_device = false;
  r = request("mic_start", {{"onChunk", {{"__channel__", 9}}}});
  dispatch_command(app, r);
  ASSERT_EQ(exec.blocking.size(), 1u);  // the device is waited for on the pool for blocking work
  // The manual executor runs nothing by itself. The job is run here, then the drain handles what
  // it posted to the main loop, and only then is the reply read.
  exec.run_one_blocking();
  main.drain();
  EXPECT_EQ(reply["error"], "No microphone found.");

  r = request("mic_request", json::object());
  dispatch_command(app, r);
  ASSERT_EQ(exec.blocking.size(), 1u);
  exec.run_one_blocking();
  main.drain();
  // The status is still 2, so the request ends in a refusal without a prompt.
  EXPECT_EQ(reply["value"], "denied");

  r = request("mic_stop", json::object());
  dispatch_command(app, r);
  EXPECT_EQ(reply["value"], nullptr);
}

}  // namespace
