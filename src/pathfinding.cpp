#include "pathfinding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>

#include "fault.h"

namespace kestavor {
namespace {

// Grid sizes are signed 32-bit in every record of this module.
std::int32_t grid_dim(std::size_t n) {
  check_invariant(n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
                  "grid size does not fit a signed 32-bit integer");
  return static_cast<std::int32_t>(n);
}

std::size_t cell_count(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// The searches below index the flat grids directly; one check up front covers every access.
void check_terrain(const Map& map) {
  check_invariant(map.terrain.size() >= map.grid_width * map.grid_height,
                  "map grid smaller than its size");
}
void check_grids(const Map& map) {
  check_terrain(map);
  check_invariant(map.building_grid.size() >= map.grid_width * map.grid_height,
                  "map grid smaller than its size");
}

// In-grid test for cells whose coordinates may lie far outside (saturated cells plus offsets).
bool in_grid64(const Map& map, std::int64_t col, std::int64_t row) {
  return col >= 0 && row >= 0 && static_cast<std::uint64_t>(col) < map.grid_width &&
         static_cast<std::uint64_t>(row) < map.grid_height;
}
std::size_t index64(const Map& map, std::int64_t col, std::int64_t row) {
  return static_cast<std::size_t>(row) * map.grid_width + static_cast<std::size_t>(col);
}

bool is_mountain(const Map& map, std::size_t i) { return map.terrain[i] == Terrain::Mountain; }

float length(float x, float y) { return sqrtf(x * x + y * y); }

// A move of at most s from p toward t; lands exactly on t when within reach (or practically
// on it already).
Vec2 approach(Vec2 p, Vec2 t, float s) {
  const float L = length(t.x - p.x, t.y - p.y);
  if (s >= L || L < 0.01f) return t;
  return {p.x + (t.x - p.x) * s / L, p.y + (t.y - p.y) * s / L};
}

// Whether a step may end at p: its cell is in the grid and not Mountain, and not covered by a
// footprint. The straight approach treats only a byte of 1 as covered, the field step any byte
// other than 0 (the grid holds only 0 and 1, so the two agree on every real map).
bool may_land(const Map& map, Vec2 p, bool any_nonzero_byte_blocks) {
  const std::int32_t col = map.col_of(p.x);
  const std::int32_t row = map.row_of(p.y);
  if (!map.in_grid(col, row)) return false;
  const std::size_t i = map.index(col, row);
  if (is_mountain(map, i)) return false;
  return any_nonzero_byte_blocks ? map.building_grid[i] == 0 : map.building_grid[i] != 1;
}

// Bresenham's line from (cx, cy), which is in the grid, to the goal cell (gx, gy): true when
// every cell on it up to and including the goal cell is free of mountains and footprints.
bool clear_line(const Map& map, std::int64_t cx, std::int64_t cy, std::int64_t gx,
                std::int64_t gy) {
  const std::int64_t dx = gx > cx ? gx - cx : cx - gx;
  const std::int64_t dy = gy > cy ? gy - cy : cy - gy;
  const std::int64_t sx = cx < gx ? 1 : -1;
  const std::int64_t sy = cy < gy ? 1 : -1;
  std::int64_t err = dx - dy;
  std::int64_t x = cx;
  std::int64_t y = cy;
  for (;;) {
    const std::size_t i = index64(map, x, y);
    if (is_mountain(map, i) || map.building_grid[i] != 0) return false;
    if (x == gx && y == gy) return true;
    const std::int64_t e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
    if (!in_grid64(map, x, y)) return false;
  }
}

void size_buffers(FlowFieldScratch& s, std::int32_t width, std::int32_t height) {
  const std::size_t cells = cell_count(width, height);
  s.stamps.assign(cells, 0);
  s.dist.assign(cells, -1);
  s.dirs.assign(cells, kNoDirection);
  s.queue.clear();
  s.queue.reserve(cells);  // a search queues each cell at most once
  s.moves.reset();
  s.coords.clear();
  s.moves_terrain.clear();
  s.moves_footprint.clear();
  s.generation = 0;
  s.width = width;
  s.height = height;
}

// The code of the step back, by step bit (see FlowFieldScratch).
constexpr std::uint8_t kStepBackCode[kDirectionCount] = {6, 1, 4, 3, 7, 2, 5, 0};
constexpr std::uint8_t kOrthogonalSteps = 0x0F;
// The goal's index when the goal lies outside the grid: no cell has it.
constexpr std::size_t kNoCell = std::numeric_limits<std::size_t>::max();
// Ring size a resumable search starts with (it grows on demand): twice the grid's half
// perimeter, about what an open map's queue holds at most (two rings of cells around the goal).
// In games on the standard map queues stay below 450 cells, so the ring of 512 never grows.
std::size_t first_ring_size(std::int32_t w, std::int32_t h) {
  const auto perimeter = static_cast<std::size_t>(w) + static_cast<std::size_t>(h);
  return std::bit_ceil(std::max<std::size_t>(2 * perimeter, 2 * kDirectionCount));
}

// Fills the scratch's step masks for the map's first width * height cells when the terrain or
// footprints they were built from differ from the map's.
void refresh_moves(FlowFieldScratch& s, const Map& map) {
  const std::int32_t w = s.width;
  const std::int32_t h = s.height;
  const std::size_t cells = cell_count(w, h);
  const Terrain* const terrain = map.terrain.data();
  const std::uint8_t* const footprint = map.building_grid.data();
  if (s.moves && s.moves->size() == cells && s.coords.size() == cells &&
      s.moves_terrain.size() == cells && s.moves_footprint.size() == cells &&
      // As bytes (an element loop over the terrain costs more than most searches); memcmp
      // must not see the null pointers of empty grids.
      (cells == 0 || (std::memcmp(s.moves_terrain.data(), terrain, cells * sizeof(Terrain)) == 0 &&
                      std::memcmp(s.moves_footprint.data(), footprint, cells) == 0)))
    return;
  s.moves_terrain.assign(terrain, terrain + cells);
  s.moves_footprint.assign(footprint, footprint + cells);
  // Unfinished fields go on with the masks they began with: those are never overwritten.
  if (!s.moves || s.moves.use_count() > 1) s.moves = std::make_shared<std::vector<std::uint8_t>>();
  std::vector<std::uint8_t>& moves = *s.moves;
  moves.assign(cells, 0);
  s.coords.resize(cells);
  const auto stride = static_cast<std::size_t>(w);
  const auto walkable = [&](std::size_t i) {
    return terrain[i] != Terrain::Mountain && footprint[i] == 0;
  };
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x);
      const bool has_up = y > 0;
      const bool has_down = y < h - 1;
      const bool has_left = x > 0;
      const bool has_right = x < w - 1;
      std::uint8_t m = 0;
      if (has_up && walkable(i - stride)) m |= 1u << 0;
      if (has_down && walkable(i + stride)) m |= 1u << 1;
      if (has_left && walkable(i - 1)) m |= 1u << 2;
      if (has_right && walkable(i + 1)) m |= 1u << 3;
      // Diagonals in search order; never cut a mountain corner, squeeze past one footprint but
      // not between two.
      static constexpr std::int32_t kDiagDx[4] = {-1, -1, 1, 1};
      static constexpr std::int32_t kDiagDy[4] = {-1, 1, -1, 1};
      for (std::size_t k = 0; k < 4; ++k) {
        const std::int32_t dx = kDiagDx[k];
        const std::int32_t dy = kDiagDy[k];
        if (!((dx < 0 ? has_left : has_right) && (dy < 0 ? has_up : has_down))) continue;
        const std::size_t side_x = dx < 0 ? i - 1 : i + 1;
        const std::size_t side_y = dy < 0 ? i - stride : i + stride;
        const std::size_t n = dx < 0 ? side_y - 1 : side_y + 1;
        const bool open = walkable(n) && terrain[side_x] != Terrain::Mountain &&
                          terrain[side_y] != Terrain::Mountain &&
                          !(footprint[side_x] == 1 && footprint[side_y] != 0);
        if (open) m |= static_cast<std::uint8_t>(1u << (4 + k));
      }
      moves[i] = m;
      s.coords[i] = {x, y};
    }
  }
}

// Doubles the ring (at least to `min_size`), keeping the queued cells in order from slot 0.
void grow_ring(FlowQueue& q, std::size_t min_size) {
  const std::size_t old_size = q.ring.size();
  std::vector<std::uint32_t> grown(std::max(old_size * 2, std::bit_ceil(min_size)));
  for (std::size_t k = 0; k < q.count; ++k) grown[k] = q.ring[(q.head + k) & (old_size - 1)];
  q.ring = std::move(grown);
  q.head = 0;
}

// The search itself, shared by whole and resumable fields. It takes the oldest queued cell and
// visits its neighbours in search order, the steps its mask opens; a neighbour without a code
// gets the code of the step back and is queued. The goal has no code either and is told apart
// by its index (kNoCell when it lies outside the grid). Every move costs 1, so the first cell
// to discover a neighbour wins the ties. A resumable search stops before taking a cell when
// cell `until` has a code, or when the queue is empty; stopping and going on later visits
// exactly what one uninterrupted run visits, in the same order. A whole search (kWhole) runs
// until the queue is empty, in a ring that the caller made large enough never to wrap.
template <bool kWhole>
void run_search(const std::uint8_t* moves, std::uint8_t allowed, std::int32_t width,
                std::size_t goal, std::uint8_t* dirs, FlowQueue& q, std::size_t until) {
  const auto stride = static_cast<std::ptrdiff_t>(width);
  const std::ptrdiff_t offset[kDirectionCount] = {-stride,     stride,     -1,          1,
                                                  -stride - 1, stride - 1, -stride + 1, stride + 1};
  // In locals: the code stores could otherwise alias the queue's fields.
  std::uint32_t* ring = q.ring.data();
  std::size_t mask = kWhole ? ~std::size_t{0} : q.ring.size() - 1;
  std::size_t head = q.head;
  std::size_t count = q.count;
  while (count != 0) {
    if constexpr (!kWhole) {
      if (dirs[until] != kNoDirection) break;
      if (mask + 1 - count < kDirectionCount) {  // no room for one cell's neighbours
        q.head = head;
        q.count = count;
        grow_ring(q, count + kDirectionCount);
        ring = q.ring.data();
        mask = q.ring.size() - 1;
        head = 0;
      }
    }
    const std::size_t i = ring[head];
    head = (head + 1) & mask;
    count -= 1;
    const unsigned m = moves[i] & allowed;
    // Unrolled: most cells have all eight steps open, and most neighbours are reached already,
    // so both tests predict well.
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kDirectionCount; ++k) {
      if (((m >> k) & 1u) == 0) continue;
      const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + offset[k]);
      if (dirs[n] != kNoDirection || n == goal) continue;
      dirs[n] = kStepBackCode[k];
      ring[(head + count) & mask] = static_cast<std::uint32_t>(n);
      count += 1;
    }
  }
  q.head = head;
  q.count = count;
}

std::size_t goal_index(const FlowField& field) {
  if (field.goal_col < 0 || field.goal_row < 0 || field.goal_col >= field.width ||
      field.goal_row >= field.height)
    return kNoCell;
  return static_cast<std::size_t>(field.goal_row) * static_cast<std::size_t>(field.width) +
         static_cast<std::size_t>(field.goal_col);
}

// What every search does first: the scratch sized to the map and its step masks up to date, a
// new generation, and a field of the map's size with every code kNoDirection.
FlowField begin_flow_field(std::int32_t goal_col, std::int32_t goal_row, const Map& map,
                           std::uint64_t tag, FlowFieldScratch& scratch) {
  scratch.resize(map);
  scratch.generation += 1;
  check_grids(map);
  refresh_moves(scratch, map);
  FlowField field;
  field.dirs.assign(cell_count(scratch.width, scratch.height), kNoDirection);
  field.goal_col = goal_col;
  field.goal_row = goal_row;
  field.tag = tag;
  field.width = scratch.width;
  field.height = scratch.height;
  return field;
}

// Runs a resumable field's search until cell `until` has a code (the goal index: to the end),
// and lets go of what it kept once the search is over.
void continue_flow_search(FlowField& field, std::size_t until) {
  FlowFieldSearch& s = field.search;
  const std::size_t goal = goal_index(field);
  check_invariant(s.moves != nullptr && goal != kNoCell &&
                      s.moves->size() == cell_count(field.width, field.height) &&
                      field.dirs.size() == s.moves->size() && until < field.dirs.size() &&
                      (s.queue.ring.size() & (s.queue.ring.size() - 1)) == 0,
                  "resumable flow field does not match its search");
  run_search<false>(s.moves->data(), s.allowed, field.width, goal, field.dirs.data(), s.queue,
                    until);
  if (s.queue.count == 0) s = FlowFieldSearch{};
}

// Visited marks and queue of the nearest-cell searches. They take no scratch argument, so each
// thread keeps one of these; a search owns it from begin() to its return, and since marks are
// generation stamps, what an earlier search left behind never changes a result.
struct NearestSearch {
  struct Cell {
    std::int64_t col;
    std::int64_t row;
  };
  std::vector<std::uint32_t> stamps;
  std::uint32_t generation = 0;
  std::vector<Cell> queue;

  void begin(const Map& map) {
    const std::size_t cells = map.grid_width * map.grid_height;
    if (stamps.size() != cells) {
      stamps.assign(cells, 0);
      generation = 0;
    }
    generation += 1;
    if (generation == 0) {  // wrapped: old stamps could match again
      std::fill(stamps.begin(), stamps.end(), 0u);
      generation = 1;
    }
    queue.clear();
  }
  // Marks an in-grid cell; false when it was already marked in this search.
  bool mark(std::size_t i) {
    if (stamps[i] == generation) return false;
    stamps[i] = generation;
    return true;
  }
};

NearestSearch& nearest_search() {
  thread_local NearestSearch search;
  return search;
}

}  // namespace

FlowFieldScratch FlowFieldScratch::create(std::int32_t width, std::int32_t height) {
  FlowFieldScratch s;
  size_buffers(s, width, height);
  return s;
}

void FlowFieldScratch::resize(const Map& map) {
  const std::int32_t w = grid_dim(map.grid_width);
  const std::int32_t h = grid_dim(map.grid_height);
  const std::size_t cells = cell_count(w, h);
  // Buffers of the wrong length are replaced too, so a search never indexes past them.
  if (w == width && h == height && stamps.size() == cells && dist.size() == cells &&
      dirs.size() == cells)
    return;
  size_buffers(*this, w, h);
}

FlowField compute_flow_field(std::int32_t goal_col, std::int32_t goal_row, const Map& map,
                             std::uint64_t tag, bool diagonals, FlowFieldScratch& scratch) {
  FlowField field = begin_flow_field(goal_col, goal_row, map, tag, scratch);
  const std::size_t cells = field.dirs.size();
  const std::uint64_t gen = scratch.generation;
  const std::size_t goal = goal_index(field);

  // Each cell is queued at most once, so a ring with room for all of them never wraps: after
  // the search it lists every reached cell in queue order.
  FlowQueue& q = scratch.order;
  if (q.ring.size() < cells) q.ring.resize(cells);
  q.head = 0;
  q.count = 0;
  if (goal != kNoCell) {
    // The goal is taken whatever lies on it, so blocked goals still draw their neighbours in.
    q.ring[0] = static_cast<std::uint32_t>(goal);
    q.count = 1;
  }
  run_search<true>(scratch.moves->data(), diagonals ? 0xFF : kOrthogonalSteps, field.width, goal,
                   field.dirs.data(), q, kNoCell);
  const std::size_t reached = q.head;

  // The scratch's records of the search: stamps, depths (one more than the cell the code
  // points at, which is earlier in the queue), codes and coordinates in queue order.
  std::uint64_t* const stamps = scratch.stamps.data();
  std::int32_t* const dist = scratch.dist.data();
  std::uint8_t* const dirs = scratch.dirs.data();
  scratch.queue.resize(reached);
  CellCoord* const queue = scratch.queue.data();
  const CellCoord* const coords = scratch.coords.data();
  const std::uint32_t* const order = q.ring.data();
  const std::uint8_t* const codes = field.dirs.data();
  const auto stride = static_cast<std::ptrdiff_t>(field.width);
  std::ptrdiff_t back[kDirectionCount];
  for (std::size_t c = 0; c < kDirectionCount; ++c)
    back[c] = static_cast<std::ptrdiff_t>(kDirectionDy[c]) * stride + kDirectionDx[c];
  for (std::size_t k = 0; k < reached; ++k) {
    const std::size_t i = order[k];
    const std::uint8_t code = codes[i];
    stamps[i] = gen;
    queue[k] = coords[i];
    dirs[i] = code;
    if (i == goal) {
      dist[i] = 0;
    } else {
      dist[i] = dist[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + back[code])] + 1;
    }
  }
  return field;
}

FlowField start_flow_field(std::int32_t goal_col, std::int32_t goal_row, const Map& map,
                           std::uint64_t tag, bool diagonals, FlowFieldScratch& scratch) {
  FlowField field = begin_flow_field(goal_col, goal_row, map, tag, scratch);
  scratch.queue.clear();  // the records describe no cell of this search
  const std::size_t goal = goal_index(field);
  if (goal == kNoCell) return field;  // nothing to search: whole already
  FlowFieldSearch& s = field.search;
  s.moves = scratch.moves;
  s.allowed = diagonals ? 0xFF : kOrthogonalSteps;
  s.queue.ring.assign(first_ring_size(field.width, field.height), 0);
  s.queue.ring[0] = static_cast<std::uint32_t>(goal);
  s.queue.count = 1;
  return field;
}

void resolve_flow_field_cell(FlowField& field, std::int32_t col, std::int32_t row) {
  if (field.search.queue.count == 0) return;
  if (col < 0 || row < 0 || col >= field.width || row >= field.height) return;
  const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(field.width) +
                        static_cast<std::size_t>(col);
  check_invariant(i < field.dirs.size(), "flow field smaller than its size");
  if (field.dirs[i] != kNoDirection || i == goal_index(field)) return;
  continue_flow_search(field, i);
}

void complete_flow_field(FlowField& field) {
  if (field.search.queue.count == 0) return;
  continue_flow_search(field, goal_index(field));
}

namespace {

// Where a step meant to end at `candidate` ends: there when it may land there; otherwise slid
// along one axis, (candidate.x, pos.y) before (pos.x, candidate.y), as pushes are applied;
// otherwise pos. Without the slide a unit whose step clips a footprint's corner (a diagonal
// step past one footprint cell, or a straight line that cuts a corner cell) would stand there
// until it gets another order: nothing else moves it while the building stands.
Vec2 land_or_slide(const Map& map, Vec2 pos, Vec2 candidate, bool any_nonzero_byte_blocks) {
  const Vec2 tries[3] = {candidate, {candidate.x, pos.y}, {pos.x, candidate.y}};
  for (const Vec2& p : tries) {
    if (may_land(map, p, any_nonzero_byte_blocks)) return p;
  }
  return pos;
}

// The straight walk to the goal point from (cx, cy), an in-grid cell: nothing when a mountain
// or footprint lies on the line of cells to the goal point's cell; otherwise the step, slid or
// refused when it would end on a blocked cell.
std::optional<Vec2> straight_approach(const Map& map, std::int32_t cx, std::int32_t cy, Vec2 pos,
                                      Vec2 goal, float max_step) {
  if (!clear_line(map, cx, cy, map.col_of(goal.x), map.row_of(goal.y))) return std::nullopt;
  return land_or_slide(map, pos, approach(pos, goal, max_step),
                       /*any_nonzero_byte_blocks=*/false);
}

}  // namespace

Vec2 step_toward(const Map& map, const FlowField& field, Vec2 pos, Vec2 goal, float max_step) {
  const float d2 = dist_sq(pos, goal);
  if (d2 < 1.0f) return goal;
  check_grids(map);
  const std::int32_t cx = map.col_of(pos.x);
  const std::int32_t cy = map.row_of(pos.y);
  const bool in_map = map.in_grid(cx, cy);

  if (d2 < 400.0f && in_map) {
    if (const std::optional<Vec2> next = straight_approach(map, cx, cy, pos, goal, max_step))
      return *next;
  }

  if (cx < 0 || cy < 0 || cx >= field.width || cy >= field.height) return pos;
  const std::size_t i = static_cast<std::size_t>(cy) * static_cast<std::size_t>(field.width) +
                        static_cast<std::size_t>(cx);
  check_invariant(i < field.dirs.size(), "flow field smaller than its size");
  const std::uint8_t code = field.dirs[i];
  if (code == kNoDirection) {
    // The goal cell has no step of its own. When the goal point lies in it too, from near one
    // of its corners the goal point can be 20 or more away, too far for the approach above;
    // walk straight to it so that the unit arrives instead of waiting there forever. (Closer
    // than 20 that approach was already tried; a NaN distance is not retried.) With the goal
    // point elsewhere the unit waits: the field is a stand-in until the goal point's own field
    // is built, a tick or two later, or the goal point's cell is blocked.
    const bool goal_point_here = map.col_of(goal.x) == cx && map.row_of(goal.y) == cy;
    if (cx == field.goal_col && cy == field.goal_row && goal_point_here && in_map && d2 >= 400.0f) {
      return straight_approach(map, cx, cy, pos, goal, max_step).value_or(pos);
    }
    return pos;
  }
  check_invariant(code < kDirectionCount, "flow field holds an unknown direction code");
  // cx < field.width and cy < field.height, so one step more cannot overflow.
  const Vec2 target = map.cell_center(cx + kDirectionDx[code], cy + kDirectionDy[code]);
  return land_or_slide(map, pos, approach(pos, target, max_step),
                       /*any_nonzero_byte_blocks=*/true);
}

MountainDistanceField build_mountain_distance_field(const Map& map, std::uint64_t tag) {
  check_terrain(map);
  MountainDistanceField field;
  field.width = grid_dim(map.grid_width);
  field.height = grid_dim(map.grid_height);
  field.tag = tag;
  const std::int32_t w = field.width;
  const std::int32_t h = field.height;
  const std::size_t cells = cell_count(w, h);
  field.dist.assign(cells, 255);
  std::vector<std::size_t> queue;
  queue.reserve(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    if (map.terrain[i] != Terrain::Mountain) continue;
    field.dist[i] = 0;
    queue.push_back(i);
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t i = queue[head];
    const std::uint8_t k = field.dist[i];
    if (k > 253) continue;
    const auto x = static_cast<std::int32_t>(i % static_cast<std::size_t>(w));
    const auto y = static_cast<std::int32_t>(i / static_cast<std::size_t>(w));
    const auto relax = [&](std::int32_t col, std::int32_t row) {
      if (col < 0 || row < 0 || col >= w || row >= h) return;
      const std::size_t n = static_cast<std::size_t>(row) * static_cast<std::size_t>(w) +
                            static_cast<std::size_t>(col);
      const auto next = static_cast<std::uint8_t>(k + 1);
      if (next < field.dist[n]) {
        field.dist[n] = next;
        queue.push_back(n);
      }
    };
    relax(x, y - 1);
    relax(x, y + 1);
    relax(x - 1, y);
    relax(x + 1, y);
  }
  return field;
}

Vec2 steer_away_from_mountains(const Map& map, const MountainDistanceField* distance_field,
                               Vec2 pos, float strength) {
  const std::int32_t cx = map.col_of(pos.x);
  const std::int32_t cy = map.row_of(pos.y);
  if (!map.in_grid(cx, cy)) return pos;
  check_terrain(map);
  if (distance_field != nullptr && cx < distance_field->width && cy < distance_field->height) {
    const std::size_t i =
        static_cast<std::size_t>(cy) * static_cast<std::size_t>(distance_field->width) +
        static_cast<std::size_t>(cx);
    check_invariant(i < distance_field->dist.size(), "distance field smaller than its size");
    if (distance_field->dist[i] > 2) return pos;
  }
  const float R = 1.5f * map.cell_size;
  float ex = 0.0f;
  float ey = 0.0f;
  for (std::int64_t dy = -2; dy <= 2; ++dy) {
    for (std::int64_t dx = -2; dx <= 2; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const std::int64_t col = cx + dx;
      const std::int64_t row = cy + dy;
      if (!in_grid64(map, col, row) || !is_mountain(map, index64(map, col, row))) continue;
      const Vec2 c =
          map.cell_center(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row));
      const float vx = pos.x - c.x;
      const float vy = pos.y - c.y;
      const float L = length(vx, vy);
      if (L < R && L > 0.1f) {
        const float weight = (R - L) / R;
        ex += weight * vx / L;
        ey += weight * vy / L;
      }
    }
  }
  if (ex == 0.0f && ey == 0.0f) return pos;
  const Vec2 pushed{pos.x + strength * ex, pos.y + strength * ey};
  const std::int32_t nc = map.col_of(pushed.x);
  const std::int32_t nr = map.row_of(pushed.y);
  if (!map.in_grid_not_mountain(nc, nr)) return pos;
  return pushed;
}

Vec2 nearest_non_mountain_point(const Map& map, float x, float y) {
  const std::int32_t cx = map.col_of(x);
  const std::int32_t cy = map.row_of(y);
  check_terrain(map);
  if (map.in_grid_not_mountain(cx, cy)) return {x, y};

  NearestSearch& search = nearest_search();
  search.begin(map);
  if (map.in_grid(cx, cy)) search.mark(map.index(cx, cy));
  search.queue.push_back({cx, cy});  // also from outside the grid: its neighbours may be inside
  static constexpr std::int64_t kDx[] = {0, 0, -1, 1, -1, -1, 1, 1};
  static constexpr std::int64_t kDy[] = {-1, 1, 0, 0, -1, 1, -1, 1};
  for (std::size_t head = 0; head < search.queue.size(); ++head) {
    const NearestSearch::Cell cur = search.queue[head];
    for (std::size_t k = 0; k < 8; ++k) {
      const std::int64_t col = cur.col + kDx[k];
      const std::int64_t row = cur.row + kDy[k];
      if (!in_grid64(map, col, row)) continue;
      const std::size_t i = index64(map, col, row);
      if (!search.mark(i)) continue;
      if (!is_mountain(map, i))
        return map.cell_center(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row));
      search.queue.push_back({col, row});
    }
  }
  return {x, y};
}

CellCoord nearest_walkable_cell(std::int32_t col, std::int32_t row, const Map& map) {
  check_invariant(map.grid_width > 0 && map.grid_height > 0,
                  "nearest walkable cell on a grid without cells");
  check_grids(map);
  const std::int32_t start_col = std::clamp(col, 0, grid_dim(map.grid_width) - 1);
  const std::int32_t start_row = std::clamp(row, 0, grid_dim(map.grid_height) - 1);
  if (is_walkable(map, start_col, start_row)) return {start_col, start_row};

  NearestSearch& search = nearest_search();
  search.begin(map);
  search.mark(map.index(start_col, start_row));
  search.queue.push_back({start_col, start_row});
  static constexpr std::int64_t kDx[] = {0, 0, -1, 1};
  static constexpr std::int64_t kDy[] = {-1, 1, 0, 0};
  for (std::size_t head = 0; head < search.queue.size(); ++head) {
    const NearestSearch::Cell cur = search.queue[head];
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int64_t c = cur.col + kDx[k];
      const std::int64_t r = cur.row + kDy[k];
      if (!in_grid64(map, c, r) || !search.mark(index64(map, c, r))) continue;
      const auto found = CellCoord{static_cast<std::int32_t>(c), static_cast<std::int32_t>(r)};
      if (is_walkable(map, found.col, found.row)) return found;
      search.queue.push_back({c, r});
    }
  }
  return {start_col, start_row};
}

Vec2 nearest_walkable_point(const Map& map, float x, float y) {
  const CellCoord c = nearest_walkable_cell(map.col_of(x), map.row_of(y), map);
  return map.cell_center(c.col, c.row);
}

}  // namespace kestavor
