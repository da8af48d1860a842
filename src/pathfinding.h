// Flow fields toward goal cells, stepping along them, the distance to the nearest mountain and
// the push away from mountain edges, and the searches that move a point or a cell to the
// nearest usable one. Walkable means what is_walkable tests.
//
// Reads the Map (terrain, building_grid, sizes); writes only the buffers it is handed. The Game
// owns one FlowFieldScratch (reused by every field search), one MountainDistanceField (built
// once) and the cache of fields, whose searches go only as far as lookups need them. The
// nearest-cell searches keep their visited marks in a per-thread buffer of their own, so their
// results never depend on earlier calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Cells a flow-field search has queued and not yet expanded, first in, first out, as cell
// indices in a ring. A resumable search's ring has a power-of-two size and grows when it has
// no room left for the neighbours of one more cell; a whole search's holds the whole grid.
struct FlowQueue {
  std::vector<std::uint32_t> ring;
  std::size_t head = 0;   // ring slot of the oldest cell
  std::size_t count = 0;  // cells queued
};

// What a flow field keeps of a search that has not yet reached every cell, so that it can go on
// exactly where it stopped: the step masks of the grids it began on (shared, never changed, so
// later changes of the map cannot reach it), its queue and whether it takes diagonal steps.
// Empty once the search is over.
struct FlowFieldSearch {
  std::shared_ptr<const std::vector<std::uint8_t>> moves;
  FlowQueue queue;
  std::uint8_t allowed = 0;  // step bits it may take
};

struct FlowField {
  // width * height codes, row-major. While `search` is unfinished a code of kNoDirection is
  // final only for the goal cell; resolve_flow_field_cell makes it final for any cell.
  std::vector<std::uint8_t> dirs;
  std::int32_t goal_col = 0;
  std::int32_t goal_row = 0;
  std::uint64_t tag = 0;  // the caller's, not interpreted
  std::int32_t width = 0;
  std::int32_t height = 0;
  FlowFieldSearch search;
};

struct CellCoord {
  std::int32_t col = 0;
  std::int32_t row = 0;
  friend bool operator==(const CellCoord&, const CellCoord&) = default;
};

// Search buffers reused by every flow-field search; a cell belongs to the current search
// exactly when its stamp equals generation, so nothing is cleared between searches. stamps,
// dist, dirs and queue record the last whole search (compute_flow_field); a search that starts
// a resumable field records nothing there. The queue keeps its storage (and, after a whole
// search, every cell the search reached).
struct FlowFieldScratch {
  std::vector<std::uint64_t> stamps;
  std::vector<std::int32_t> dist;  // search depth, -1 when never set
  std::vector<std::uint8_t> dirs;  // kNoDirection when never set
  std::vector<CellCoord> queue;    // first in, first out
  // Per cell, the steps a search may take out of it: bit k for the k-th neighbour in search
  // order (up, down, left, right, then the diagonals (-1,-1), (-1,+1), (+1,-1), (+1,+1)), and
  // the cell's coordinates. Built from the terrain and footprints copied beside them, and
  // rebuilt whenever the map's differ; the masks into a new buffer while resumable fields
  // still hold the old one.
  std::shared_ptr<std::vector<std::uint8_t>> moves;
  std::vector<CellCoord> coords;
  std::vector<Terrain> moves_terrain;
  std::vector<std::uint8_t> moves_footprint;
  // The queue of a whole search as cell indices, large enough that it never wraps, so that
  // afterwards it holds every reached cell in queue order; the records are filled from it.
  FlowQueue order;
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
// The same search, begun only: it goes on (resolve_flow_field_cell) as far as the cells looked
// up need. Once set a code never changes, and every code made final equals the one
// compute_flow_field gives on the grids of the moment the field was started.
FlowField start_flow_field(std::int32_t goal_col, std::int32_t goal_row, const Map& map,
                           std::uint64_t tag, bool diagonals, FlowFieldScratch& scratch);
// Makes the code of (col, row) final: runs the field's search on until the cell has a code or
// the search is over. Nothing for cells outside the field or fields already whole.
void resolve_flow_field_cell(FlowField& field, std::int32_t col, std::int32_t row);
// Runs the field's search to its end: the whole field that compute_flow_field gives.
void complete_flow_field(FlowField& field);
// One tick of movement of at most max_step from pos along the field, or straight to the goal
// point when it is closer than one cell and the cells in between are clear. When the goal point
// lies in the unit's cell and that is the field's goal cell, which has no step, the straight
// approach is taken at any distance. A step that would end on a blocked cell slides along x,
// else along y, else the unit stays. Of the field it reads only the code of pos's cell: a
// resumable field must have that cell resolved.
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
