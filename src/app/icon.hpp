#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::app {

/// The application emblem as 32 x 32 RGBA (4,096 bytes, rows from the top):
/// the violet wireframe polyhedron on the page colour.
std::span<const std::uint8_t> default_icon_rgba();

/// The same emblem drawn at `size` x `size` pixels, RGBA, rows from the top;
/// empty for a size below 1. At 32 it equals `default_icon_rgba`. The desktop
/// icon set is rendered from it at build time.
std::vector<std::uint8_t> render_emblem_rgba(int size);

}  // namespace velmora::app
