// Reads AppleScript text the way the compiler splits it into string
// literals: what stands between double quotes, with the escapes \\ \" \n \r
// \t decoded, and the code around them with every literal replaced by
// "#N", its index. Any other escape or an unclosed literal is not
// AppleScript a script of ours may hold, and reads as none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct LexedScript {
  std::string code;                   // the script with each literal as "#N"
  std::vector<std::string> literals;  // decoded, in order
};

inline std::optional<LexedScript> lex_applescript(std::string_view script) {
  LexedScript out;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '"') {
      out.code += script[i];
      continue;
    }
    std::string literal;
    bool closed = false;
    for (++i; i < script.size(); ++i) {
      const char c = script[i];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        literal += c;
        continue;
      }
      if (++i == script.size()) return std::nullopt;
      switch (script[i]) {
        case '\\': literal += '\\'; break;
        case '"': literal += '"'; break;
        case 'n': literal += '\n'; break;
        case 'r': literal += '\r'; break;
        case 't': literal += '\t'; break;
        default: return std::nullopt;
      }
    }
    if (!closed) return std::nullopt;
    out.code += "\"#" + std::to_string(out.literals.size()) + "\"";
    out.literals.push_back(std::move(literal));
  }
  return out;
}
