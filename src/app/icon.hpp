#pragma once
#include <cstdint>
#include <span>

namespace velmora::app {

/// The application emblem as 32 x 32 RGBA (4,096 bytes, rows from the top):
/// the violet wireframe polyhedron on the page colour.
std::span<const std::uint8_t> default_icon_rgba();

}  // namespace velmora::app
