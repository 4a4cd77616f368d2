// The program's own commands: the table, argument reading and the dispatcher.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/result.h"
#include "src/app.h"

namespace commands {

enum class ArgType { boolean, text, value, channel };
// main: on the main thread; task: a task on the worker pool; blocking: a task
// on the pool for blocking work (external programs).
enum class Kind { main, task, blocking };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// The arguments of one request, converted, in table order.
struct Args {
  std::vector<std::variant<bool, std::string, shell::json, shell::ChannelRef>> values;
  bool flag(size_t i) const { return std::get<bool>(values.at(i)); }
  const std::string& text(size_t i) const { return std::get<std::string>(values.at(i)); }
  const shell::json& value(size_t i) const { return std::get<shell::json>(values.at(i)); }
  const shell::ChannelRef& channel(size_t i) const { return std::get<shell::ChannelRef>(values.at(i)); }
};

using Body = std::function<shell::Reply(App&, const Args&)>;

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Kind kind;
  Body body;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// The converted arguments, or the invalid-arguments error text.
shell::Result<Args> read_args(const CommandSpec& spec, const shell::json& args, const std::string& label);

// Reads the arguments of `spec` and runs or starts its body; answers once.
void run_command(App& app, const CommandSpec& spec, shell::CommandRequest& request);

}  // namespace commands

// Answers a command from the table and returns true; false for a name that
// is not in it (the bridge then answers "Command NAME not found").
bool dispatch_command(App& app, shell::CommandRequest& request);
