/*
 * Builds a game's map from a seed and answers questions about its cells and spawn points.
 * generate_map passes one random generator through the placement steps, finishes the terrain, then
 * moves the results into a Map. The terrain and building grids share one row-major layout, so a
 * single cell index serves both. A new map has no footprints; rebuild_building_grid_from fills
 * them in from building positions, and is_walkable reads them together with the terrain.
 */
#include "map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "fault.h"
#include "map_gen.h"
#include "rng.h"

namespace kestavor {

bool is_hill_at(const Map& map, float x, float y) {
  const std::int32_t col = map.col_of(x);
  const std::int32_t row = map.row_of(y);
  if (!map.in_grid(col, row)) return false;
  const std::size_t i = map.index(col, row);
  check_invariant(i < map.terrain.size(), "terrain grid smaller than its size");
  return map.terrain[i] == Terrain::Hill;
}

bool is_walkable(const Map& map, std::int32_t col, std::int32_t row) {
  if (!map.in_grid(col, row)) return false;
  const std::size_t i = map.index(col, row);
  check_invariant(i < map.terrain.size(), "terrain grid smaller than its size");
  if (map.terrain[i] == Terrain::Mountain) return false;
  check_invariant(i < map.building_grid.size(), "building grid smaller than its size");
  return map.building_grid[i] == 0;
}

Vec2 spawn_position(const Map& map, std::size_t seat) {
  check_invariant(!map.spawn_positions.empty(), "map has no spawn positions");
  if (seat < map.spawn_positions.size()) return map.spawn_positions[seat];
  return map.spawn_positions[0];
}

// Clears the whole grid first, so cells of removed buildings become free again; an empty list
// leaves every cell at 0.
void rebuild_building_grid_from(Map& map, const std::vector<Vec2>& building_positions) {
  map.building_grid.assign(map.grid_width * map.grid_height, 0);
  // Cells to scan on each side: with 20-unit cells, 25 / 20 = 1.25 rounds up to 2, a 5 by 5 block.
  const std::int64_t r = std::max(trunc_i32(ceilf(25.0f / map.cell_size)), 1);
  const auto w = static_cast<std::int64_t>(map.grid_width);
  const auto h = static_cast<std::int64_t>(map.grid_height);
  for (const Vec2 b : building_positions) {
    // 64-bit so that a saturated cell index plus an offset cannot overflow.
    const std::int64_t bc = map.col_of(b.x);
    const std::int64_t br = map.row_of(b.y);
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      for (std::int64_t dx = -r; dx <= r; ++dx) {
        const std::int64_t col = bc + dx;
        const std::int64_t row = br + dy;
        if (col < 0 || row < 0 || col >= w || row >= h) continue;
        const Vec2 c =
            map.cell_center(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row));
        const float ex = c.x - b.x;
        const float ey = c.y - b.y;
        // Covers cells whose centre is strictly less than 25 units from the building. One centred
        // in a 20-unit cell covers that cell and its four side neighbours (400), but not the
        // diagonals (800).
        if (ex * ex + ey * ey < 625.0f) {
          map.building_grid[static_cast<std::size_t>(row * w + col)] = 1;
        }
      }
    }
  }
}

TerrainConfig standard_terrain_config(bool flat_terrain, bool symmetric) {
  TerrainConfig c;
  c.hill_scatter = 44;
  c.hill_passes = 6;
  c.hill_born_frac = 0.55f;
  c.hill_survive_frac = 0.45f;
  c.hill_min_blob = 10;
  c.mountain_scatter = 44;
  c.mountain_passes = 4;
  c.mountain_born_frac = 0.55f;
  c.mountain_survive_frac = 0.45f;
  c.mountain_min_blob = 15;
  c.kernel_radius = 2;
  c.hill_coverage_pct = 28;
  c.mountain_coverage_pct = 11;
  c.flat_terrain = flat_terrain;
  c.resource_node_count = std::nullopt;
  c.star_count_config = std::nullopt;
  c.symmetric_two_player = symmetric;
  return c;
}

Map generate_map(std::uint64_t seed, std::size_t players, const TerrainConfig& config, float W,
                 float H) {
  SeededRng rng(seed);
  // Only whole cells count: a fraction of a cell left at the edge is cut off.
  const std::size_t cols = trunc_usize(W / kCellSize);
  const std::size_t rows = trunc_usize(H / kCellSize);
  // Grids are one allocation of cols * rows cells; a product that wraps could never be held.
  check_invariant(rows == 0 || cols <= SIZE_MAX / rows, "map grid too large");
  const std::size_t n = std::clamp<std::size_t>(players, 2, kMaxPlayers);
  // Tests the raw seat count, so 0 or 1, clamped to 2 above, still allows symmetry; three or more
  // seats ignore the switch.
  const bool symmetric = players <= 2 && config.symmetric_two_player;

  // The placement steps share rng, so their order decides which map a seed gives.
  std::vector<Vec2> spawns = place_spawns(rng, n, symmetric, W, H);
  TerrainGrid terrain = build_terrain(rng, spawns, config, cols, rows, symmetric);
  std::vector<ResourceNode> nodes =
      place_resource_nodes(rng, terrain, cols, rows, spawns, config, n, symmetric, W, H);
  std::vector<StarSpawn> stars = place_star_spawns(rng, terrain, cols, rows, spawns, config, W, H);
  connect_spawns(terrain, cols, rows, spawns);
  // Runs last, so it works on the terrain as connect_spawns leaves it.
  mark_slopes(terrain, cols, rows);

  Map map;
  map.terrain = std::move(terrain);
  map.resource_nodes = std::move(nodes);
  map.star_spawns = std::move(stars);
  map.spawn_positions = std::move(spawns);
  map.building_grid.assign(cols * rows, 0);
  map.grid_width = cols;
  map.grid_height = rows;
  map.num_players = n;
  map.world_width = W;
  map.world_height = H;
  map.cell_size = kCellSize;
  return map;
}

}  // namespace kestavor
