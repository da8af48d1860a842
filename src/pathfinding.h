// Flow fields toward goal cells, stepping along them, the distance to the nearest mountain and
// the push away from mountain edges, and the searches that move a point or a cell to the
// nearest usable one. Walkable means what is_walkable tests.
//
// Reads the Map (terrain, building_grid, sizes); writes only the buffers it is handed. The Game
// owns one FlowFieldScratch (reused by every field search), one MountainDistanceField (built
// once) and the cache of finished fields. The nearest-cell searches keep their visited marks in
// a per-thread buffer of their own, so their results never depend on earlier calls.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "map.h"
#include "types.h"

namespace kestavor {

// Direction codes: the eight neighbours in row-major order skipping the centre.
//   0 (-1,-1)  1 (0,-1)  2 (+1,-1)  3 (-1,0)  4 (+1,0)  5 (-1,+1)  6 (0,+1)  7 (+1,+1)
inline constexpr std::uint8_t kNoDirection = 255;
inline constexpr std::size_t kDirectionCount = 8;
inline constexpr std::array<std::int32_t, kDirectionCount> kDirectionDx = {-1, 0,  1, -1,
                                                                           1,  -1, 0, 1};
inline constexpr std::array<std::int32_t, kDirectionCount> kDirectionDy = {-1, -1, -1, 0,
                                                                           0,  1,  1,  1};

struct FlowField {
  std::vector<std::uint8_t> dirs;  // width * height codes, row-major
  std::int32_t goal_col = 0;
  std::int32_t goal_row = 0;
  std::uint64_t tag = 0;  // the caller's, not interpreted
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct CellCoord {
  std::int32_t col = 0;
  std::int32_t row = 0;
  friend bool operator==(const CellCoord&, const CellCoord&) = default;
};

// Search buffers reused by every compute_flow_field call; a cell belongs to the current
// search exactly when its stamp equals generation, so nothing is cleared between searches.
// The queue keeps its storage (and, after a search, every cell the search reached).
struct FlowFieldScratch {
  std::vector<std::uint64_t> stamps;
  std::vector<std::int32_t> dist;  // search depth, -1 when never set
  std::vector<std::uint8_t> dirs;  // kNoDirection when never set
  std::vector<CellCoord> queue;    // first in, first out
  // Per cell, the steps a search may take out of it: bit k for the k-th neighbour in search
  // order (up, down, left, right, then the diagonals (-1,-1), (-1,+1), (+1,-1), (+1,+1)), and
  // the cell's coordinates. Built from the terrain and footprints copied beside them, and
  // rebuilt whenever the map's differ.
  std::vector<std::uint8_t> moves;
  std::vector<CellCoord> coords;
  std::vector<Terrain> moves_terrain;
  std::vector<std::uint8_t> moves_footprint;
  // Working buffers of one search: its step codes by cell (reset by every search) and its
  // queue as cell indices; stamps, dist, dirs and queue are filled from them at the end.
  std::vector<std::uint8_t> codes;
  std::vector<std::uint32_t> order;
  std::uint64_t generation = 0;  // searches since the last resize
  std::int32_t width = 0;
  std::int32_t height = 0;

  static FlowFieldScratch create(std::int32_t width, std::int32_t height);
  // Fresh buffers (and generation 0) when the map's grid size differs; otherwise nothing.
  void resize(const Map& map);
};

struct MountainDistanceField {
  std::vector<std::uint8_t> dist;  // four-neighbour steps to the nearest mountain, 255 beyond 254
  std::uint64_t tag = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Breadth-first search from the goal cell over walkable cells; every reached cell gets the
// code of its step toward the goal, everything else (and the goal itself) kNoDirection.
FlowField compute_flow_field(std::int32_t goal_col, std::int32_t goal_row, const Map& map,
                             std::uint64_t tag, bool diagonals, FlowFieldScratch& scratch);
// One tick of movement of at most max_step from pos along the field, or straight to the goal
// point when it is closer than one cell and the cells in between are clear. When the goal point
// lies in the unit's cell and that is the field's goal cell, which has no step, the straight
// approach is taken at any distance. A step that would end on a blocked cell slides along x,
// else along y, else the unit stays.
Vec2 step_toward(const Map& map, const FlowField& field, Vec2 pos, Vec2 goal, float max_step);
MountainDistanceField build_mountain_distance_field(const Map& map, std::uint64_t tag);
// Pushes pos away from mountain cells within 1.5 cells; distance_field may be null.
Vec2 steer_away_from_mountains(const Map& map, const MountainDistanceField* distance_field,
                               Vec2 pos, float strength);
// (x, y) itself when its cell is in the grid and not Mountain, else the centre of the nearest
// such cell (eight-neighbour search), else (x, y).
Vec2 nearest_non_mountain_point(const Map& map, float x, float y);
// The clamped cell when walkable, else the nearest walkable cell (four-neighbour search), else
// the clamped cell. A grid of zero width or height is a fault.
CellCoord nearest_walkable_cell(std::int32_t col, std::int32_t row, const Map& map);
// The centre of nearest_walkable_cell of the cell of (x, y).
Vec2 nearest_walkable_point(const Map& map, float x, float y);

}  // namespace kestavor
