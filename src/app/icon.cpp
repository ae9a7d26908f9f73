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

// Every size uses the same geometry and the same stroke relative to the size (1.7 px
// at 32), so each icon of the set is the window icon enlarged or reduced. A fixed
// pixel width instead would leave hairlines at 256 and fill the 16 with lines.
std::vector<std::uint8_t> draw(int size) {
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

  const double scale = size / 100.0;
  const double centre = size / 2.0;
  // Pixels closer than this to an edge's centre line are fully covered; coverage
  // then falls off over one pixel. 0.35 at 32.
  const double solid = 0.85 * size / 32.0 - 0.5;
  constexpr std::array<double, 3> kPage{0x06, 0x05, 0x0a}, kIris{0xa7, 0x8b, 0xfa};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Point p{(x + 0.5 - centre) / scale, (y + 0.5 - centre) / scale};
      double d = 1e9;
      for (auto& [a, b] : edges) d = std::min(d, distance_to_segment(p, a, b));
      double coverage = std::clamp(1.0 - (d * scale - solid), 0.0, 1.0);
      auto* px = &out[(static_cast<std::size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::lround(kPage[c] + (kIris[c] - kPage[c]) * coverage));
      px[3] = 255;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> render_emblem_rgba(int size) {
  if (size < 1) return {};
  return draw(size);
}

std::span<const std::uint8_t> default_icon_rgba() {
  static const auto pixels = draw(32);
  return pixels;
}

}  // namespace velmora::app
