#include "map.h"

#include <algorithm>
#include <cmath>

#include "fault.h"

namespace kestavor {

bool is_hill_at(const Map& map, float x, float y) {
  const std::int32_t col = map.col_of(x);
  const std::int32_t row = map.row_of(y);
  if (!map.in_grid(col, row)) return false;
  return map.terrain_at(col, row) == Terrain::Hill;
}

bool is_walkable(const Map& map, std::int32_t col, std::int32_t row) {
  if (!map.in_grid(col, row)) return false;
  const std::size_t i = map.index(col, row);
  check_invariant(i < map.terrain.size() && i < map.building_grid.size(),
                  "map grid smaller than its size");
  if (map.terrain[i] == Terrain::Mountain) return false;
  return map.building_grid[i] == 0;
}

Vec2 spawn_position(const Map& map, std::size_t seat) {
  check_invariant(!map.spawn_positions.empty(), "map has no spawn positions");
  if (seat < map.spawn_positions.size()) return map.spawn_positions[seat];
  return map.spawn_positions[0];
}

void rebuild_building_grid_from(Map& map, const std::vector<Vec2>& building_positions) {
  map.building_grid.assign(map.grid_width * map.grid_height, 0);
  const std::int32_t r = std::max(trunc_i32(ceilf(25.0f / map.cell_size)), 1);
  for (const Vec2 b : building_positions) {
    const std::int32_t bc = map.col_of(b.x);
    const std::int32_t br = map.row_of(b.y);
    for (std::int32_t dy = -r; dy <= r; ++dy) {
      for (std::int32_t dx = -r; dx <= r; ++dx) {
        // 64-bit so that a saturated cell index cannot overflow.
        const std::int64_t col = static_cast<std::int64_t>(bc) + dx;
        const std::int64_t row = static_cast<std::int64_t>(br) + dy;
        if (col < 0 || row < 0 || col >= static_cast<std::int64_t>(map.grid_width) ||
            row >= static_cast<std::int64_t>(map.grid_height))
          continue;
        const Vec2 c = map.cell_center(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row));
        const float ex = c.x - b.x;
        const float ey = c.y - b.y;
        if (ex * ex + ey * ey < 625.0f)
          map.building_grid[map.index(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row))] = 1;
      }
    }
  }
}

}  // namespace kestavor
