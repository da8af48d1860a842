// Flow fields toward goal cells, stepping along them, the distance to the nearest mountain and
// the push away from mountain edges, and the searches that move a point or a cell to the
// nearest usable one. Walkable means what is_walkable tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "map.h"
#include "types.h"

namespace kestavor {

// Direction codes: the eight neighbours in row-major order skipping the centre.
//   0 (-1,-1)  1 (0,-1)  2 (+1,-1)  3 (-1,0)  4 (+1,0)  5 (-1,+1)  6 (0,+1)  7 (+1,+1)
inline constexpr std::uint8_t kNoDirection = 255;

struct FlowField {
  std::vector<std::uint8_t> dirs;  // width * height codes, row-major
  std::int32_t goal_col = 0;
  std::int32_t goal_row = 0;
  std::uint64_t tag = 0;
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
struct FlowFieldScratch {
  std::vector<std::uint64_t> stamps;
  std::vector<std::int32_t> dist;
  std::vector<std::uint8_t> dirs;
  std::vector<CellCoord> queue;  // FIFO: consumed from queue_head
  std::size_t queue_head = 0;
  std::uint64_t generation = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  static FlowFieldScratch create(std::int32_t width, std::int32_t height);
  void resize(const Map& map);
};

struct MountainDistanceField {
  std::vector<std::uint8_t> dist;  // steps to the nearest mountain, 255 when beyond 254
  std::uint64_t tag = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

FlowField compute_flow_field(std::int32_t goal_col, std::int32_t goal_row, const Map& map,
                             std::uint64_t tag, bool diagonals, FlowFieldScratch& scratch);
Vec2 step_toward(const Map& map, const FlowField& field, Vec2 pos, Vec2 goal, float max_step);
MountainDistanceField build_mountain_distance_field(const Map& map, std::uint64_t tag);
Vec2 steer_away_from_mountains(const Map& map, const MountainDistanceField* distance_field,
                               Vec2 pos, float strength);
Vec2 nearest_non_mountain_point(const Map& map, float x, float y);
CellCoord nearest_walkable_cell(std::int32_t col, std::int32_t row, const Map& map);
Vec2 nearest_walkable_point(const Map& map, float x, float y);

}  // namespace kestavor
