/*
 * Turns the scale setting and one monitor into a window size and a top-left corner.
 * mate_logical_size works in logical pixels on a scale that effective_scale has bounded;
 * corner_position multiplies by the monitor's factor to get physical ones. No state is kept, and
 * odd numbers give some value rather than an error.
 */
#include "src/mate_placement.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kBaseWidth = 280, kBaseHeight = 400;
constexpr double kMinScale = 0.6, kMaxScale = 1.6;
constexpr double kSideMargin = 8;

// Sums of 32-bit values wrap rather than overflow.
int32_t wrapping_sum(std::initializer_list<int64_t> terms) {
  // Unsigned addition is modulo 2^32, so 2147483647 + 1 comes out as -2147483648.
  uint32_t sum = 0;
  for (int64_t t : terms) sum += static_cast<uint32_t>(t);
  return static_cast<int32_t>(sum);
}

}  // namespace

double effective_scale(double scale) {
  // Tested first, as NaN would fall through both comparisons below and infinity is to give 1.0,
  // not 1.6.
  if (!std::isfinite(scale)) return 1.0;
  if (scale < kMinScale) return kMinScale;
  if (scale > kMaxScale) return kMaxScale;
  return scale;
}

LogicalSize mate_logical_size(double scale) {
  const double s = effective_scale(scale);
  return {std::round(kBaseWidth * s), std::round(kBaseHeight * s)};
}

int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Clamped before the cast, since casting a double outside the range of int32_t is undefined.
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

std::pair<int32_t, int32_t> corner_position(const shell::Monitor& monitor, LogicalSize size, std::string_view corner) {
  const double f = monitor.scale_factor;
  const shell::PixelRect& wa = monitor.work_area;
  const int32_t height = round_to_i32(f * size.height);
  const int32_t margin = round_to_i32(f * kSideMargin);
  // On a 1920 by 1080 area at 0,0 with factor 1 and size 280 by 400, y is 1080 - 400 = 680 and the
  // right-hand x is 1920 - 8 - 280 = 1632.
  const int32_t y = wrapping_sum({wa.y, wa.height, -int64_t{height}});
  if (corner == "bottom-left") return {wrapping_sum({wa.x, margin}), y};
  const int32_t width = round_to_i32(f * size.width);
  return {wrapping_sum({wa.x, wa.width, -int64_t{margin}, -int64_t{width}}), y};
}
