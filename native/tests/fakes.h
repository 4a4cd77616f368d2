// Fakes of every port, recording what the core asked of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/ports.h"
#include "src/calendar_store.h"
#include "src/mic_access.h"

namespace fakes {

// A main loop the test steps by hand. The test's own thread is "main".
struct MainThread : shell::MainThread {
  std::deque<std::function<void()>> queue;
  std::thread::id main_id = std::this_thread::get_id();
  std::vector<int> exits;
  std::mutex mutex;
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(fn));
    return true;
  }
  bool is_main() const override { return std::this_thread::get_id() == main_id; }
  void request_exit(int status) override { exits.push_back(status); }
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      fn();
    }
  }
};

struct Windows : shell::Windows {
  std::vector<std::string> ops;  // "show dashboard", "focus dashboard", ...
  std::map<std::string, bool, std::less<>> visible;
  std::vector<std::string> labels{"dashboard", "mate"};
  std::vector<shell::WindowDef> built;
  bool refuse_open = false;  // set: building a window fails
  void log(const char* op, std::string_view label) { ops.push_back(std::string(op) + " " + std::string(label)); }
  bool open(const shell::WindowDef& def) override {
    log("open", def.label);
    if (refuse_open || exists(def.label)) return false;
    built.push_back(def);
    labels.push_back(def.label);
    return true;
  }
  bool exists(std::string_view label) const override {
    for (auto& l : labels)
      if (l == label) return true;
    return false;
  }
  bool is_visible(std::string_view label) const override {
    auto it = visible.find(label);
    return it != visible.end() && it->second;
  }
  void show(std::string_view l) override {
    log("show", l);
    visible[std::string(l)] = true;
  }
  void hide(std::string_view l) override {
    log("hide", l);
    visible[std::string(l)] = false;
  }
  void focus(std::string_view l) override { log("focus", l); }
  void unminimize(std::string_view l) override { log("unminimize", l); }
  void close(std::string_view l) override { log("close", l); }
  // "set_size mate 280x400", "set_position mate 2448,1090", "set_ignore_cursor mate on"
  void set_size(std::string_view l, int w, int h) override {
    ops.push_back("set_size " + std::string(l) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  void set_position(std::string_view l, int x, int y) override {
    ops.push_back("set_position " + std::string(l) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void set_ignore_cursor(std::string_view l, bool ignore) override {
    ops.push_back("set_ignore_cursor " + std::string(l) + (ignore ? " on" : " off"));
  }
  void request_attention(std::string_view l, bool) override { log("request_attention", l); }
  void set_theme(std::string_view l, std::optional<std::string> t) override {
    ops.push_back("set_theme " + std::string(l) + " " + t.value_or("none"));
  }
  void set_background_color(std::string_view l, std::optional<shell::Rgba>) override { log("set_background_color", l); }
  void set_effects(std::string_view l, const std::vector<std::string>&) override { log("set_effects", l); }
  void start_dragging(std::string_view l) override { log("start_dragging", l); }
};

// A tray as GTK's is: setting a check item's mark to a new state reports
// the item as chosen, at once, like a click on it.
struct Tray : shell::Tray {
  std::optional<shell::TrayIcon> icon;
  std::vector<shell::MenuEntry> menu;
  shell::MenuChosen chosen;
  std::map<std::string, bool, std::less<>> checked;
  std::vector<bool> marks;  // every mark the core set on "mate"
  std::string fails;        // set: showing fails with it
  shell::Status show(const shell::TrayIcon& i, const std::vector<shell::MenuEntry>& m, shell::MenuChosen c) override {
    if (!fails.empty()) return shell::fail(fails);
    icon = i;
    menu = m;
    chosen = std::move(c);
    for (const auto& e : m)
      if (e.kind == shell::MenuEntry::Kind::check) checked[e.id] = e.checked;
    return {};
  }
  void set_checked(std::string_view id, bool on) override {
    if (id == "mate") marks.push_back(on);
    bool& mark = checked[std::string(id)];
    if (mark == on) return;
    mark = on;
    if (chosen) chosen(std::string(id));
  }
  // The user clicks an item: a check item flips its own mark first.
  void click(const std::string& id) {
    if (auto it = checked.find(id); it != checked.end()) it->second = !it->second;
    chosen(id);
  }
};

struct WindowMenus : shell::WindowMenus {
  std::string label;
  std::vector<shell::MenuEntry> menus;
  shell::MenuChosen chosen;
  shell::Status set_menus(std::string_view l, const std::vector<shell::MenuEntry>& m, shell::MenuChosen c) override {
    label = l;
    menus = m;
    chosen = std::move(c);
    return {};
  }
};

struct Pages : shell::Pages {
  std::vector<std::string> open{"dashboard", "mate"};
  std::vector<std::pair<std::string, std::string>> delivered;  // label, message
  void deliver(std::string_view label, const std::string& message) override {
    delivered.emplace_back(std::string(label), message);
  }
  std::vector<std::string> labels() const override { return open; }
};

// Reloads and notices, recorded; the test presses a notice's button.
struct PageLoads : shell::PageLoads {
  std::vector<std::string> ops;    // "reload dashboard mate", "notice dashboard"
  std::vector<std::string> ended;  // as the host marks them before telling
  std::optional<shell::Notice> notice;
  std::function<void()> pressed;
  void reload_pages() override {
    std::string op = "reload";
    for (const auto& label : ended) op += " " + label;
    ops.push_back(op);
    ended.clear();
    notice.reset();
  }
  std::vector<std::string> ended_pages() const override { return ended; }
  void show_notice(std::string_view label, const shell::Notice& n, std::function<void()> on_press) override {
    ops.push_back("notice " + std::string(label));
    notice = n;
    pressed = std::move(on_press);
  }
};

struct Launcher : shell::Launcher {
  std::vector<std::string> opened;
  std::vector<std::string> started;  // "path arg arg"
  std::string start_error;           // set: starting fails with it
  bool open_url(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  shell::Status start_program(const std::string& path, const std::vector<std::string>& args) override {
    std::string line = path;
    for (const auto& a : args) line += " " + a;
    started.push_back(line);
    if (!start_error.empty()) return shell::fail(start_error);
    return {};
  }
};

// A notification service that answers as the test says: at once, never
// (the answer is kept), or by dropping the answer uncalled.
struct Notifier : shell::Notifier {
  enum class Answer { now, never, drop };
  int status_value = 2;
  Answer status_answer = Answer::now;
  std::optional<bool> prompt_value = true;
  Answer prompt_answer = Answer::now;
  std::string show_error;  // set: showing fails with it
  int status_asked = 0, prompts = 0;
  std::vector<shell::NotificationText> shown;
  std::function<void()> clicked;
  std::vector<std::function<void(int)>> kept_status;
  std::vector<std::function<void(std::optional<bool>)>> kept_prompts;
  std::mutex mutex;

  void status(std::function<void(int)> answer) override {
    std::unique_lock lock(mutex);
    ++status_asked;
    if (status_answer == Answer::never) {
      kept_status.push_back(std::move(answer));
      return;
    }
    const bool now = status_answer == Answer::now;
    lock.unlock();
    if (now) answer(status_value);
  }
  void request(std::function<void(std::optional<bool>)> answer) override {
    std::unique_lock lock(mutex);
    ++prompts;
    if (prompt_answer == Answer::never) {
      kept_prompts.push_back(std::move(answer));
      return;
    }
    const bool now = prompt_answer == Answer::now;
    lock.unlock();
    if (now) answer(prompt_value);
  }
  void show(const shell::NotificationText& text, std::function<void(shell::Status)> done) override {
    shown.push_back(text);
    done(show_error.empty() ? shell::Status{} : shell::fail(show_error));
  }
  void on_click(std::function<void()> fn) override { clicked = std::move(fn); }
};

// A desktop whose answers the test sets; none where it holds none.
struct Screen : shell::Screen {
  std::optional<shell::Monitor> primary, of_window;
  std::optional<std::pair<double, double>> pointer_at;
  std::optional<shell::PixelRect> frame;
  std::optional<double> scale = 1.0;
  std::vector<std::string> asked;  // "primary", "monitor_of mate", ...
  std::optional<shell::Monitor> primary_monitor() override {
    asked.push_back("primary");
    return primary;
  }
  std::optional<shell::Monitor> monitor_of(std::string_view label) override {
    asked.push_back("monitor_of " + std::string(label));
    return of_window;
  }
  std::optional<std::pair<double, double>> pointer() override { return pointer_at; }
  std::optional<shell::PixelRect> outer_frame(std::string_view) override { return frame; }
  std::optional<double> scale_factor(std::string_view) override { return scale; }
};

// Time that moves only when the test moves it.
struct Clock : shell::Clock {
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::chrono::steady_clock::time_point now() const override { return t; }
  void advance(std::chrono::milliseconds ms) { t += ms; }
};

// Trusted or not as the test says; counts the questions, the prompting ones apart.
struct Accessibility : shell::Accessibility {
  std::atomic<bool> is_trusted{false};
  std::atomic<int> asked{0}, prompted{0};
  bool trusted(bool prompt) override {
    ++(prompt ? prompted : asked);
    return is_trusted;
  }
};

// Registered chords by text; a text in `taken` is refused with its reason.
struct Hotkeys : shell::Hotkeys {
  std::vector<std::string> ops;         // "unregister_all", "register Alt+Shift+Space"
  std::vector<std::string> registered;  // texts
  std::map<std::string, std::string, std::less<>> taken;
  std::vector<shell::KeyChord> chords;  // every chord asked for
  Handler handler;
  void set_handler(Handler h) override { handler = std::move(h); }
  shell::Status register_chord(const shell::KeyChord& chord) override {
    ops.push_back("register " + chord.text);
    chords.push_back(chord);
    if (auto it = taken.find(chord.text); it != taken.end()) return shell::fail(it->second);
    registered.push_back(chord.text);
    return {};
  }
  void unregister_all() override {
    ops.push_back("unregister_all");
    registered.clear();
  }
  // What the system would report for the registered chord.
  void key(bool pressed) {
    if (handler && !registered.empty()) handler(registered.front(), pressed);
  }
};

// An input device the test scripts: which step fails, and the stream's
// callbacks, so the test plays the audio layer's thread.
struct AudioInput : shell::AudioInput {
  bool has_device = true;
  std::optional<shell::InputFormat> format = shell::InputFormat{2, 48000, shell::SampleFormat::f32};
  std::string format_error = "no format";
  std::string open_error, start_error;  // set: that step fails
  bool hold_start = false;              // start() waits until release_start()

  std::mutex mutex;
  std::condition_variable changed;
  shell::InputCallbacks callbacks;
  shell::InputFormat opened{};
  int streams = 0, released = 0;
  bool start_released = false;

  struct Stream : shell::InputStream {
    AudioInput& in;
    explicit Stream(AudioInput& in) : in(in) {}
    ~Stream() override {
      std::lock_guard lock(in.mutex);
      ++in.released;
      in.callbacks = {};
      in.changed.notify_all();
    }
    shell::Status start() override {
      std::unique_lock lock(in.mutex);
      in.changed.wait(lock, [&] { return !in.hold_start || in.start_released; });
      if (!in.start_error.empty()) return shell::fail(in.start_error);
      return {};
    }
  };
  struct Device : shell::InputDevice {
    AudioInput& in;
    explicit Device(AudioInput& in) : in(in) {}
    shell::Result<shell::InputFormat> default_format() override {
      if (!in.format) return shell::fail(in.format_error);
      return *in.format;
    }
    shell::Result<std::unique_ptr<shell::InputStream>> open(const shell::InputFormat& f,
                                                            shell::InputCallbacks cb) override {
      if (!in.open_error.empty()) return shell::fail(in.open_error);
      std::lock_guard lock(in.mutex);
      in.callbacks = std::move(cb);
      in.opened = f;
      ++in.streams;
      in.changed.notify_all();
      return std::unique_ptr<shell::InputStream>(std::make_unique<Stream>(in));
    }
  };
  std::unique_ptr<shell::InputDevice> default_device() override {
    return has_device ? std::make_unique<Device>(*this) : nullptr;
  }

  void release_start() {
    std::lock_guard lock(mutex);
    start_released = true;
    changed.notify_all();
  }
  // One device buffer, as the audio layer would deliver it; false when no stream is open.
  template <typename T>
  bool deliver(const std::vector<T>& samples) {
    std::lock_guard lock(mutex);
    if (!callbacks.data) return false;
    callbacks.data(samples.data(), samples.size() * sizeof(T));
    return true;
  }
  bool fail(const std::string& why) {
    std::lock_guard lock(mutex);
    if (!callbacks.error) return false;
    callbacks.error(why);
    return true;
  }
  bool wait_released(int count, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, within, [&] { return released >= count; });
  }
};

// A permission the test scripts: `statuses` in turn (then `status_now`),
// and the prompt's answer, or none to leave it unanswered.
template <typename Status>
struct ScriptedAccess {
  std::deque<Status> statuses;
  Status status_now{};
  std::optional<bool> answer;
  std::vector<std::string> ops;
  std::function<void(bool)> unanswered;
  std::mutex mutex;  // the commands ask from the main thread and the pool alike

  void record(std::string op) {
    std::lock_guard lock(mutex);
    ops.push_back(std::move(op));
  }
  Status next_status() {
    std::lock_guard lock(mutex);
    ops.push_back("status");
    if (statuses.empty()) return status_now;
    auto s = statuses.front();
    statuses.pop_front();
    return s;
  }
  void ask(std::function<void(bool)> done) {
    record("request");
    if (answer) {
      done(*answer);
    } else {
      unanswered = std::move(done);
    }
  }
};

// ops: "status", "request", "open_settings".
struct MicAccess : mic::Access, ScriptedAccess<std::optional<int>> {
  MicAccess() { status_now = 0; }
  std::optional<int> status() override { return next_status(); }
  void request(std::function<void(bool)> done) override { ask(std::move(done)); }
  void open_settings() override { record("open_settings"); }
};

// A calendar the test scripts: its access number and prompt as above, the
// events or the reading's failure, and the watcher's callback, which the
// test calls as the store's thread would. ops: "status", "request",
// "events FROM TO", "watch".
struct CalendarStore : calendar::CalendarStore, ScriptedAccess<int> {
  std::string zone = "Europe/Madrid";
  std::vector<calendar::RawEvent> stored;
  std::string read_error;   // set: reading fails with it
  std::string watch_error;  // set: watching fails with it
  std::function<void()> changed;

  CalendarStore() {
    status_now = 3;
    answer = true;
  }
  int status() override { return next_status(); }
  void request(std::function<void(bool)> done) override { ask(std::move(done)); }
  std::string local_zone() override { return zone; }
  shell::Result<std::vector<calendar::RawEvent>> events(int64_t from, int64_t to) override {
    record("events " + std::to_string(from) + " " + std::to_string(to));
    if (!read_error.empty()) return shell::fail(read_error);
    return stored;
  }
  shell::Status watch(std::function<void()> fn) override {
    record("watch");
    if (!watch_error.empty()) return shell::fail(watch_error);
    changed = std::move(fn);
    return {};
  }
  size_t count(const std::string& op) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& o : ops) n += o == op || o.rfind(op + " ", 0) == 0;
    return n;
  }
};

}  // namespace fakes
