#include "player/ui/app_icon.h"

#include <cstddef>

// In the 16 basic colours, as the device's icon was.
std::vector<uint32_t> AppIconImage(int size) {
  std::vector<uint32_t> pixels(static_cast<size_t>(size * size), 0);
  const int c = size / 2;
  const int r2 = (size / 2 - 1) * (size / 2 - 1);
  const auto at = [&](int x, int y) -> uint32_t& { return pixels[static_cast<size_t>(y * size + x)]; };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int dx = x - c;
      const int dy = y - c;
      if (dx * dx + dy * dy <= r2) at(x, y) = 0xFF000080;
    }
  // The note: an oval head and a stem with a flag.
  const int unit = size / 16;
  const int headX = c - 2 * unit;
  const int headY = c + 3 * unit;
  for (int y = -2 * unit; y <= 2 * unit; ++y)
    for (int x = -3 * unit; x <= 3 * unit; ++x)
      if (x * x * 4 + y * y * 9 <= 36 * unit * unit) at(headX + x, headY + y) = 0xFFFFFFFF;
  const int stemX = headX + 2 * unit;
  for (int y = c - 5 * unit; y <= headY; ++y)
    for (int w = 0; w < unit; ++w) at(stemX + w, y) = 0xFFFFFFFF;
  for (int k = 0; k < 3 * unit; ++k)
    for (int w = 0; w < unit; ++w) at(stemX + w + k, c - 5 * unit + k / 2 + w) = 0xFFFFFFFF;
  return pixels;
}
