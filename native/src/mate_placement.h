// Where the mascot window goes and how big it is: pure arithmetic over the
// settings and one monitor.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "shell/ports.h"

// 0.6 to 1.6; a scale that is not a finite number counts as 1.0.
double effective_scale(double scale);

// The window's size in logical pixels: whole values, kept as reals.
struct LogicalSize {
  double width = 0, height = 0;
  bool operator==(const LogicalSize&) const = default;
};
LogicalSize mate_logical_size(double scale);

// Nearest whole number, halves away from zero, clamped to the 32-bit range;
// NaN gives 0.
int32_t round_to_i32(double v);

// The top-left corner in a lower corner of the monitor's work area: 8
// logical pixels from the side, flush with the bottom. Only "bottom-left"
// exactly means the left corner.
std::pair<int32_t, int32_t> corner_position(const shell::Monitor& monitor, LogicalSize size, std::string_view corner);
