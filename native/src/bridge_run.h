// Starts the skills' programs: one program by absolute path, run to its end
// or to a time limit, answered as a RunResult that always carries `ok`.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Every bridge answer. Objects hold their keys in ascending byte order, so
// they are always written sorted.
using Answer = nlohmann::json;

// {"error": message, "ok": false}
Answer deny(std::string message);

// 0 becomes 1, anything above 60 becomes 60.
uint64_t clamp_limit(uint64_t seconds);

// Blocking; never fails; runs on several threads at once are independent.
// Answers one of three shapes:
//   finished   {ok, returncode, stderr, stdout}
//   timed out  {error: "timed out after Ns", ok: false, stdout}
//   not started, refused: "couldn't start PROGRAM: REASON"
// `program` is the path the answer names and the child sees as its name;
// the file started is tool_root + program (tool_root is empty outside test
// builds). A program or argument holding U+0000 is refused, since the child
// would see it cut short at that point.
// With Output::bytes stdout is kept as read, ill-formed or not: such an
// answer is read, never written out as JSON.
enum class Output { text, bytes };
Answer run(const std::string& program, const std::vector<std::string>& args, uint64_t limit, std::string_view tool_root,
           Output output = Output::text);

}  // namespace bridge
