/*
 * Draws the 32 × 32 tray icon as RGBA bytes by supersampling simple shape tests. Each pixel takes
 * 16 sample points and counts how many fall in the rounded square and how many of those also fall
 * in the N strokes. It then blends sand and dark by the mark's share and sets alpha from the
 * square's coverage. tray_icon_image builds that picture and, when asked, has paint_badge blend a
 * red disc and white rim over the pixels already there. Nothing is shared between calls, and
 * tray_icon_image always returns an image.
 */
#include "tray/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace norv {
namespace {

constexpr uint32_t SIZE = 32;
constexpr double SAND[3] = {233, 197, 143};
constexpr double DARK[3] = {23, 20, 15};

// Rounded square with a one-pixel margin and corners of radius 8.
bool in_square(double x, double y) {
  // Clamping to the inner box [9, 23] leaves points on the straight sides unchanged (distance 0),
  // so only the corners test against a radius; e.g. (2, 2) clamps to (9, 9), 49 + 49 = 98 > 64, so
  // it is outside.
  constexpr double lo = 1, hi = 31, radius = 8;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  double cx = std::clamp(x, lo + radius, hi - radius);
  double cy = std::clamp(y, lo + radius, hi - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  // t is the projection of the point onto the segment, clamped to [0, 1] so points past either end
  // measure to that end point.
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  double ex = ax + t * dx - px, ey = ay + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

// The mark: an "N" of three strokes, 3 pixels wide, in the middle of the square.
bool in_mark(double x, double y) {
  constexpr double half = 1.5;
  // Two uprights at x 11.5 and 20.5 from y 10 to 22, and a diagonal from the left top to the right
  // bottom.
  return distance_to_segment(x, y, 11.5, 10, 11.5, 22) <= half ||
         distance_to_segment(x, y, 20.5, 10, 20.5, 22) <= half ||
         distance_to_segment(x, y, 11.5, 10, 20.5, 22) <= half;
}

uint8_t channel(double value) {
  // Rounds, then clamps before the cast so out-of-range values saturate at 0 or 255 instead of
  // wrapping.
  return static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

}  // namespace

RgbaImage tray_picture() {
  RgbaImage image{SIZE, SIZE, std::vector<uint8_t>(SIZE * SIZE * 4, 0)};
  constexpr int samples = 4;  // 4 × 4 samples a pixel smooth the edges
  for (uint32_t y = 0; y < SIZE; ++y) {
    for (uint32_t x = 0; x < SIZE; ++x) {
      int square = 0, mark = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          // Sample offsets inside the pixel are 0.125, 0.375, 0.625 and 0.875 on each axis.
          double px = x + (sx + 0.5) / samples, py = y + (sy + 0.5) / samples;
          if (!in_square(px, py)) continue;
          ++square;
          mark += in_mark(px, py);
        }
      }
      // Pixels with no sample in the square keep their zeroed, fully transparent bytes.
      if (square == 0) continue;
      double m = static_cast<double>(mark) / square;  // the mark's share of the square
      uint8_t* p = &image.pixels[(y * SIZE + x) * 4];
      // E.g. 8 of 16 samples in the square, 4 of them in the mark: m = 0.5, red = 233 × 0.5 + 23 ×
      // 0.5 = 128, alpha = 255 × 8 / 16 = 127.5, rounded to 128.
      for (int c = 0; c < 3; ++c) p[c] = channel(SAND[c] * (1 - m) + DARK[c] * m);
      p[3] = channel(255.0 * square / (samples * samples));
    }
  }
  return image;
}

void paint_badge(RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return;
  const double w = image.width, h = image.height;
  // For width 32, r = 7.04 and the centre is (24.46, 24.46), so the disc reaches x = 31.5, half a
  // pixel inside the edge.
  const double r = 0.22 * w;
  const double cx = w - r - 0.5, cy = h - r - 0.5;
  constexpr double RED[3] = {229, 84, 75};
  constexpr double WHITE[3] = {255, 255, 255};
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      double d = std::sqrt(dx * dx + dy * dy);
      const double* colour = d <= r ? RED : WHITE;
      // Inside the disc a reaches 1 once the pixel is half a pixel in; outside, a falls from 1 at
      // r + 0.5 to 0 at r + 1.5, which draws the white rim.
      double a = d <= r ? r - d + 0.5 : (r + 1.5) - d;
      a = std::clamp(a, 0.0, 1.0);
      if (a == 0) continue;
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = channel(p[c] * (1 - a) + colour[c] * a);
      double alpha = std::clamp(a * 255.0, 0.0, 255.0);
      // Taking the larger alpha means the badge never makes a pixel more transparent than the
      // picture was.
      p[3] = std::max(p[3], static_cast<uint8_t>(alpha));  // truncated, not rounded
    }
  }
}

Result<RgbaImage> tray_icon_image(bool badge) {
  RgbaImage image = tray_picture();
  if (badge) paint_badge(image);
  return image;
}

}  // namespace norv
