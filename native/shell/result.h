// How the app and the ports fail: a Result holds a value or the text of why
// there is none. Shaped like std::expected, which this C++20 build lacks.
#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

// Asking a failure for its value, or a value for its error, throws
// std::bad_variant_access: a programming error, which the dispatcher answers.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : held_(std::in_place_index<1>, std::move(error)) {}
  // A text must not pass for a value of true.
  template <typename P>
  Result(P*) requires std::same_as<T, bool>
  = delete;

  bool has_value() const { return held_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(held_); }
  const T& value() const& { return std::get<0>(held_); }
  T&& value() && { return std::get<0>(std::move(held_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(held_).text; }

 private:
  std::variant<T, Error> held_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : held_(std::move(error)) {}

  bool has_value() const { return held_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  void value() const { (void)std::get<0>(held_); }
  const std::string& error() const { return std::get<1>(held_).text; }

 private:
  std::variant<std::monostate, Error> held_;
};

// Done, or why not. Xlib defines Status as a macro: after its headers,
// spell it Result<void>.
using Status = Result<void>;

}  // namespace shell
