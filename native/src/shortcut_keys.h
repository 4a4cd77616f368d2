// Accelerator texts ("Alt+Shift+Space") and the key events of a held chord.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/ports.h"
#include "shell/result.h"

namespace shortcut {

// `text` without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

// Modifier names, then one key name, joined by "+"; each part may carry
// blanks around it and is read without regard to case.
//   modifiers: Cmd, Command, Super, Meta (the Super key); Ctrl, Control;
//              CmdOrCtrl, CommandOrControl (Ctrl here); Alt, Option; Shift
//   keys:      the keyboard event codes the Settings page records (KeyA or A,
//              Digit1 or 1, Space, F1..F24, ArrowUp or Up, Minus, Numpad0, ...)
// A modifier may appear once; the key comes last and is not a modifier.
// Answers the chord, or a short description of what is wrong with the text.
shell::Result<shell::KeyChord> parse_accelerator(std::string_view text);

// Turns what the system reports into one press and one release per hold:
// presses while held (key repeat) and releases while up are dropped.
struct KeyEdges {
  bool down = false;
  // The edge to report, if any.
  std::optional<bool> take(bool pressed) {
    if (pressed == down) return std::nullopt;
    down = pressed;
    return pressed;
  }
};

}  // namespace shortcut
