#include "app/icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace velmora::app {
namespace {

struct Point {
  double x, y;
};

Point on_circle(double radius, double degrees) {
  double rad = degrees * std::numbers::pi / 180.0;
  return {radius * std::cos(rad), radius * std::sin(rad)};
}

double distance_to_segment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  double t = len2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
  double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
  return std::sqrt(cx * cx + cy * cy);
}

std::array<std::uint8_t, 32 * 32 * 4> draw() {
  // The brand mark's geometry in its 100-unit box centred on 0,0.
  std::array<Point, 10> outer{};
  std::array<Point, 5> inner{}, middle{};
  for (int k = 0; k < 10; ++k) outer[k] = on_circle(46, -90 + 36 * k);
  for (int k = 0; k < 5; ++k) {
    inner[k] = on_circle(22, -90 + 72 * k);
    middle[k] = on_circle(32, -54 + 72 * k);
  }
  std::vector<std::pair<Point, Point>> edges;
  for (int k = 0; k < 10; ++k) edges.push_back({outer[k], outer[(k + 1) % 10]});
  for (int k = 0; k < 5; ++k) {
    edges.push_back({inner[k], inner[(k + 1) % 5]});
    edges.push_back({middle[k], middle[(k + 1) % 5]});
    edges.push_back({inner[k], outer[2 * k]});
    edges.push_back({middle[k], outer[2 * k + 1]});
    edges.push_back({inner[k], middle[k]});
  }

  constexpr double kScale = 32.0 / 100.0;
  constexpr std::array<double, 3> kPage{0x06, 0x05, 0x0a}, kIris{0xa7, 0x8b, 0xfa};
  std::array<std::uint8_t, 32 * 32 * 4> out{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      Point p{(x + 0.5 - 16) / kScale, (y + 0.5 - 16) / kScale};
      double d = 1e9;
      for (auto& [a, b] : edges) d = std::min(d, distance_to_segment(p, a, b));
      double coverage = std::clamp(1.0 - (d * kScale - 0.35), 0.0, 1.0);
      auto* px = &out[(y * 32 + x) * 4];
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::lround(kPage[c] + (kIris[c] - kPage[c]) * coverage));
      px[3] = 255;
    }
  }
  return out;
}

}  // namespace

std::span<const std::uint8_t> default_icon_rgba() {
  static const auto pixels = draw();
  return pixels;
}

}  // namespace velmora::app
