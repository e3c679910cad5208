// The default window icon, rendered at compile time: a dark rounded square with a light
// "M" stroke, 32 x 32 RGBA.
#include <array>
#include <cstdint>

#include "manifest/manifest.h"

namespace tavlin::manifest {
namespace {

constexpr int kSide = kDefaultIconSide;

constexpr bool inside_rounded_square(int x, int y) {
  constexpr int kRadius = 7;
  int cx = x < kRadius ? kRadius : (x > kSide - 1 - kRadius ? kSide - 1 - kRadius : x);
  int cy = y < kRadius ? kRadius : (y > kSide - 1 - kRadius ? kSide - 1 - kRadius : y);
  int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= kRadius * kRadius;
}

// The letter's strokes: two uprights and two diagonals meeting in the middle.
constexpr bool on_letter(int x, int y) {
  if (y < 8 || y > 23) return false;
  if ((x >= 8 && x <= 10) || (x >= 21 && x <= 23)) return true;
  int d = y - 8;  // 0..15
  if (d <= 8 && (x - 10 == d || x - 10 == d - 1)) return true;
  if (d <= 8 && (21 - x == d || 21 - x == d - 1)) return true;
  return false;
}

constexpr std::array<std::uint8_t, kDefaultIconBytes> render() {
  std::array<std::uint8_t, kDefaultIconBytes> px{};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      std::size_t i = static_cast<std::size_t>((y * kSide + x) * 4);
      if (!inside_rounded_square(x, y)) continue;  // transparent
      bool letter = on_letter(x, y);
      px[i] = letter ? 236 : 28;
      px[i + 1] = letter ? 232 : 28;
      px[i + 2] = letter ? 224 : 30;
      px[i + 3] = 255;
    }
  }
  return px;
}

constexpr std::array<std::uint8_t, kDefaultIconBytes> kIcon = render();

}  // namespace

Icon default_window_icon() { return Icon{kSide, kSide, kIcon.data()}; }

}  // namespace tavlin::manifest
