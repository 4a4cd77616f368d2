#include "src/mate_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(MatePlacement, SizeFollowsTheScaleWithinItsRange) {
  struct {
    double scale;
    LogicalSize size;
  } cases[] = {
      {1.0, {280, 400}}, {1.25, {350, 500}},   {2.0, {448, 640}},  {0.5, {168, 240}},   {0.6, {168, 240}},
      {1.6, {448, 640}}, {kNaN, {280, 400}},   {kInf, {280, 400}}, {-kInf, {280, 400}}, {-3, {168, 240}},
      {0, {168, 240}},   {0.6875, {193, 275}},  // 192.5 goes away from zero, not to the even 192
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mate_logical_size(c.scale), c.size) << "scale " << c.scale;
  }
}

// The last row surrounds the limits: -2147483648.6 would round to one below kMin, so it has to
// stop there, and NaN becomes 0.
TEST(MatePlacement, RoundingIsHalfAwayFromZeroAndSaturates) {
  // clang-format off
  struct {
    double in;
    int32_t out;
  } cases[] = {
      {2.5, 3},        {-2.5, -3},        {2.4999, 2},       {-0.4, 0},         {0.5, 1},
      {kNaN, 0},       {kInf, kMax},      {-kInf, kMin},     {3e9, kMax},       {-3e9, kMin},
      {2147483647.4, kMax}, {2147483647.6, kMax}, {-2147483648.4, kMin}, {-2147483648.6, kMin},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(round_to_i32(c.in), c.out) << c.in;
}

// Worked for the retina row: 280x400 at scale factor 2 is 560x800 pixels and the side margin is 8
// × 2 = 16, so x = 3024 - 560 - 16 = 2448 and y = 50 + 1840 - 800 = 1090. Only the side has a
// margin; the window rests on the bottom edge of the work area. In the wrapping row, kMax - 4 + 8
// passes the limit by 4 and comes out as kMin + 3.
TEST(MatePlacement, CornerOfTheWorkArea) {
  const shell::Monitor retina{{0, 50, 3024, 1840}, 2.0};
  const shell::Monitor plain{{0, 25, 1920, 1055}, 1.0};
  struct {
    const char* name;
    shell::Monitor monitor;
    double scale;
    const char* corner;
    std::pair<int32_t, int32_t> at;
  } cases[] = {
      {"retina, bottom-right", retina, 1.0, "bottom-right", {2448, 1090}},
      {"retina, bottom-left", retina, 1.0, "bottom-left", {16, 1090}},
      {"scale 1.25 on scale factor 1", plain, 1.25, "bottom-right", {1562, 580}},
      {"capital letter means right", plain, 1.0, "Bottom-left", {1632, 680}},
      {"unknown corner means right", plain, 1.0, "top-left", {1632, 680}},
      {"empty corner means right", plain, 1.0, "", {1632, 680}},
      {"trailing space means right", plain, 1.0, "bottom-left ", {1632, 680}},
      {"work area off the origin", {{-1920, 100, 1920, 1000}, 1.0}, 1.0, "bottom-left", {-1912, 700}},
      // 8 × 1.0625 = 8.5: the margin is 9, not the even 8.
      {"half a pixel of margin", {{0, 0, 2000, 1000}, 1.0625}, 1.0, "bottom-left", {9, 575}},
      {"a scale factor that is not a number", {{0, 0, 1920, 1080}, kNaN}, 1.0, "bottom-right", {1920, 1080}},
      {"a huge scale factor saturates", {{0, 0, 1920, 1080}, 1e12}, 1.0, "bottom-left", {kMax, 1080 - kMax}},
      {"sums wrap as 32-bit integers", {{kMax - 4, 0, 100, 1000}, 1.0}, 1.0, "bottom-left", {kMin + 3, 600}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corner_position(c.monitor, mate_logical_size(c.scale), c.corner), c.at) << c.name;
  }
}

}  // namespace
