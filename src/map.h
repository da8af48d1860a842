// The static world of one game: terrain cells on a 20-unit grid, resource nodes, star spawn
// points, one spawn point per seat and the building-footprint grid. generate_map builds it
// once from a seed, a seat count and a TerrainConfig; afterwards only each node's
// controlled_by (resource control, every tick) and building_grid (rebuilt by the tick when
// the building set changes) ever change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "types.h"

namespace kestavor {

struct ResourceNode {
  float x = 0.0f;
  float y = 0.0f;
  float richness = 1.0f;  // 0.5 <= richness < 2.0, the node's income weight
  std::optional<Seat> controlled_by;
};

struct StarSpawn {
  Vec2 pos;
  StarTier tier = StarTier::Weak;
};

// The seventeen map-generation parameters, in declaration order (also their JSON order).
struct TerrainConfig {
  std::uint32_t hill_scatter = 0;
  std::uint32_t hill_passes = 0;
  float hill_born_frac = 0.0f;
  float hill_survive_frac = 0.0f;
  std::size_t hill_min_blob = 0;
  std::uint32_t mountain_scatter = 0;
  std::uint32_t mountain_passes = 0;
  float mountain_born_frac = 0.0f;
  float mountain_survive_frac = 0.0f;
  std::size_t mountain_min_blob = 0;
  std::int32_t kernel_radius = 1;
  std::optional<std::uint32_t> hill_coverage_pct;
  std::optional<std::uint32_t> mountain_coverage_pct;
  bool flat_terrain = false;
  std::optional<std::size_t> resource_node_count;
  std::optional<std::vector<std::pair<StarTier, std::uint32_t>>> star_count_config;
  bool symmetric_two_player = false;
};

struct Map {
  // grid_height rows of grid_width codes, stored flat and row-major: terrain[row * w + col].
  std::vector<Terrain> terrain;
  std::vector<ResourceNode> resource_nodes;
  std::vector<StarSpawn> star_spawns;
  std::vector<Vec2> spawn_positions;  // exactly num_players entries
  // 1 where a building footprint covers the cell; row-major like terrain.
  std::vector<std::uint8_t> building_grid;
  std::size_t grid_width = 0;
  std::size_t grid_height = 0;
  std::size_t num_players = 0;
  float world_width = 0.0f;
  float world_height = 0.0f;
  float cell_size = kCellSize;

  bool in_grid(std::int32_t col, std::int32_t row) const {
    return col >= 0 && row >= 0 && static_cast<std::size_t>(col) < grid_width &&
           static_cast<std::size_t>(row) < grid_height;
  }
  // Index of an in-grid cell; callers check in_grid first.
  std::size_t index(std::int32_t col, std::int32_t row) const {
    return static_cast<std::size_t>(row) * grid_width + static_cast<std::size_t>(col);
  }
  Terrain terrain_at(std::int32_t col, std::int32_t row) const { return terrain[index(col, row)]; }
  // In the grid and not Mountain: where units, stars and order targets may stand.
  bool in_grid_not_mountain(std::int32_t col, std::int32_t row) const {
    return in_grid(col, row) && terrain_at(col, row) != Terrain::Mountain;
  }
  std::int32_t col_of(float x) const { return cell_of(x, cell_size); }
  std::int32_t row_of(float y) const { return cell_of(y, cell_size); }
  Vec2 cell_center(std::int32_t col, std::int32_t row) const {
    return {(static_cast<float>(col) + 0.5f) * cell_size,
            (static_cast<float>(row) + 0.5f) * cell_size};
  }
};

// True when the cell of (x, y) is in the grid and is Hill.
bool is_hill_at(const Map& map, float x, float y);
// False outside the grid or on Mountain; otherwise true exactly when no footprint covers it.
bool is_walkable(const Map& map, std::int32_t col, std::int32_t row);
// is_walkable of the cell holding p.
inline bool is_walkable_at(const Map& map, Vec2 p) {
  return is_walkable(map, map.col_of(p.x), map.row_of(p.y));
}
// spawn_positions[seat], or seat 0's point when the seat has none.
Vec2 spawn_position(const Map& map, std::size_t seat);
// Recomputes building_grid from building positions (any range of records with a `pos`).
void rebuild_building_grid_from(Map& map, const std::vector<Vec2>& building_positions);
template <typename Buildings>
void rebuild_building_grid(Map& map, const Buildings& buildings) {
  std::vector<Vec2> positions;
  positions.reserve(buildings.size());
  for (const auto& b : buildings) positions.push_back(b.pos);
  rebuild_building_grid_from(map, positions);
}

// The TerrainConfig every game of the Python classes uses: fixed smoothing, blob and coverage
// values, default node and star counts, and the two switches the caller chooses. `symmetric`
// asks for a point-symmetric map; generation honours it only for at most two seats.
TerrainConfig standard_terrain_config(bool flat_terrain, bool symmetric);

// Builds the whole map from a seed (a pure function of its arguments). A world too small to
// sample spawn points, nodes or stars in aborts with InternalFault.
Map generate_map(std::uint64_t seed, std::size_t players, const TerrainConfig& config, float W,
                 float H);

}  // namespace kestavor
