// Spatial grid over an entity list: entity indices filed into uniform square cells so that a
// radius search visits only the cells around a point. The Game keeps two grids over its units
// (rebuilt after commands and after movement) and one over its buildings (rebuilt when the
// building list changes). Indices describe the list as it was at the last rebuild.
#pragma once

#include <cstddef>
#include <vector>

#include "types.h"

namespace kestavor {

struct SpatialGrid {
  // cols * rows lists of entity indices, row-major (cell (c, r) is entry r * cols + c); within a
  // cell the indices are in entity-list order. An emptied list keeps its storage.
  std::vector<std::vector<std::size_t>> cells;
  // Cells that received an entity at the last rebuild, each once, in first-filled order.
  std::vector<std::size_t> dirty;
  std::size_t cols = 0;
  std::size_t rows = 0;
  float inv_cell = 0.0f;  // 1 / cell size

  // cols = trunc(world_width * inv_cell) + 2, rows likewise; every cell empty.
  static SpatialGrid create(float world_width, float world_height, float inv_cell);
};

}  // namespace kestavor
