// One answer from a callback the system may call late, never, or drop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/result.h"

inline constexpr std::string_view TIMED_OUT = "timed out waiting on channel";
inline constexpr std::string_view NO_ANSWER = "channel is empty and sending half is closed";

template <typename T>
class AnswerChannel {
 public:
  // The sending half: dropping every copy uncalled closes the channel.
  std::function<void(T)> sender() {
    auto sent = std::make_shared<Sender>(state_);
    return [sent](T value) { sent->send(std::move(value)); };
  }

  // The value, or the error text of a time-out or a closed channel.
  shell::Result<T> receive(std::chrono::milliseconds within) {
    std::unique_lock lock(state_->mutex);
    const bool settled = state_->ready.wait_for(lock, within, [&] { return state_->value || state_->closed; });
    if (state_->value) return std::move(*state_->value);
    return shell::fail(std::string(settled ? NO_ANSWER : TIMED_OUT));
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
  };
  struct Sender {
    explicit Sender(std::shared_ptr<State> s) : state(std::move(s)) {}
    ~Sender() {
      std::lock_guard lock(state->mutex);
      state->closed = true;
      state->ready.notify_all();
    }
    void send(T value) {
      std::lock_guard lock(state->mutex);
      if (!state->value && !state->closed) state->value = std::move(value);
      state->ready.notify_all();
    }
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
