// Fog of war: per seat, the grid of cells visible now (within the vision of its units and
// buildings, blocked by Mountain) and the grid of cells ever seen. Reads the unit and building
// lists, the seat's vision_mult and the map's terrain; writes the Game's fow_grids,
// explored_grids and its vision_buckets scratch. Computed outside the tick (after every tick
// for every seat, and by the built-in AI for its own seat), so it is the hottest path of the
// system and is written for speed, with a result identical cell for cell to the plain rule:
//
//   - units are thinned to one vision source per 40 x 40 world square before any cell is looked
//     at (the first unit, in list order, with the largest radius);
//   - every cell of a circle that is already visible is skipped before any test;
//   - in the full computation, each source cell's lines of sight are worked out once per game
//     (they depend only on the cell, the reach and the mountains) and kept; a circle is then its
//     distance test, one interval per row, cut by those lines;
//   - the circle's square is read as per-row 64-bit mountain masks, cut from a bit copy of the
//     map's mountains that the scratch keeps (and checks against the terrain on every call);
//   - a circle with no mountain in its square needs no sight line at all; otherwise the hidden
//     cells come either from walking each remaining cell's sight line (a Bresenham walk from
//     the source cell, read from a table of offsets built once) or, when that is more work,
//     from OR-ing the precomputed shadows of the square's mountains, whichever is cheaper;
//   - the full computation works on one bit per cell and writes the bytes (and merges the
//     explored grid) once at the end, skipping runs of 64 hidden cells;
//   - per seat, the last computation's sources and grid are kept: a computation from the same
//     sources on the same map (as the built-in AI's own update right after the driver's is)
//     takes that grid; the buildings' circles are kept while the seat's buildings stand, and
//     the circle of each unit source for a source that has not moved.
//
// Grids are one byte per map cell, row-major; 1 = visible (or seen). An empty grid means
// everything is visible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "map.h"
#include "types.h"

namespace kestavor {

struct Unit;
struct Building;

// A 40 x 40 world square that contributes one vision source.
struct VisionBucketKey {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const VisionBucketKey&, const VisionBucketKey&) = default;
};

struct VisionSource {
  Vec2 pos;
  float radius = 0.0f;
};

// One row of a circle's cells: the cells from `first` (row * grid_width + column) on whose
// bits are set in `bits` (bit j = cell first + j; bit 63 is never set).
struct CellRun {
  std::uint64_t first = 0;
  std::uint64_t bits = 0;
};

// Where a unit source's circle lies in a list of runs; not `kept` when it went through the
// byte rule instead of the sight tables.
struct CircleRuns {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  bool kept = false;
};

// One seat's last visibility computation: the sources it was made from and what it gave.
// A seat's grid is the union of its sources' circles on the map's mountains, so it is a function
// of exactly these values: the thinned unit sources (position and radius; the radius carries
// the unit type and the seat's vision_mult), the buildings' sources (position and the radius of
// the kind), the mountains and the grid size (the scratch's mountain bits, checked against the
// terrain on every computation, which drops every memo when they differ) and cell_size; one
// circle alone is a function of its source, cell_size and the mountains. So, while cell_size
// and the mountains are those kept here, a computation
//   - whose sources are all bit for bit those kept takes the kept grid, revealing nothing;
//   - whose building sources are those kept starts from the kept buildings' circles;
//   - takes the kept runs of a unit source for a source bit for bit equal to it (which then
//     sits in the same bucket).
// Its grids hold one bit per cell (bit row * grid_width + column).
struct SeatVisionMemo {
  std::vector<VisionSource> building_sources;  // in building-list order
  std::vector<std::uint64_t> buildings_bits;   // their circles alone
  std::vector<VisionSource> unit_sources;      // in bucket order
  std::vector<VisionBucketKey> unit_keys;      // the bucket of each unit source
  std::vector<CircleRuns> unit_circles;        // the circle of each unit source, in `runs`
  std::vector<CellRun> runs;
  std::vector<std::uint64_t> grid_bits;  // buildings_bits with the unit sources' circles
  float cell_size = 0.0f;                // of the grids and the runs
  bool valid = false;  // all of it was made from these sources on the scratch's mountains
};

// The bucket map of the visibility computation: bucket key -> vision source. An open-addressing
// table over two parallel lists, so that clear() keeps every allocation for the next call. The
// result of the fog does not depend on the order in which buckets are revealed. It also holds
// the fog's caches, each checked against its inputs on use.
struct VisionBuckets {
  std::vector<VisionBucketKey> keys;  // in first-seen order
  std::vector<VisionSource> sources;  // sources[i] belongs to keys[i]
  std::vector<std::uint32_t> slots;   // 0 = empty, else 1 + index into keys

  // The map's Mountain cells as bits, row by row (`mountain_stride` words per row, one more
  // than the row needs so that any 64-column window is two loads), with the terrain it was
  // built from. Checked against the map's terrain on every computation and rebuilt when it
  // differs, so it can never describe another map.
  std::vector<Terrain> mountain_terrain;
  std::vector<std::uint64_t> mountain_bits;
  std::size_t mountain_width = 0;
  std::size_t mountain_stride = 0;

  // Lines of sight by source cell, one table per circle reach, filled on first use and dropped
  // with the mountain bits: for source cell i, 2 * reach + 1 rows of bits (bit dc + reach of
  // row dr + reach set when the target at offset (dc, dr) has a clear line), since sight lines
  // depend only on the source cell and the mountains.
  struct SightTable {
    std::int32_t reach = 0;
    std::vector<std::uint64_t> rows;  // cell * (2 * reach + 1) + dr + reach
    std::vector<std::uint8_t> ready;  // per cell: rows filled
  };
  std::vector<SightTable> sight_tables;

  // Per seat, the last computation's sources and grids. Scratch of the current computation:
  // the seat's building sources, a byte grid for the circles the tables do not serve, and the
  // unit circles being made (per source: the memo's circle it takes, or none).
  std::array<SeatVisionMemo, kMaxPlayers> memos;
  std::vector<VisionSource> building_sources;
  std::vector<std::uint8_t> plain_grid;
  std::vector<std::uint32_t> reused_circle;
  std::vector<CircleRuns> circles;
  std::vector<CellRun> runs;

  // Empties the map and sizes the table for up to `capacity` keys.
  void clear(std::size_t capacity = 0);
  // The source of `key`, inserting `initial` when the key is new.
  VisionSource& find_or_insert(VisionBucketKey key, VisionSource initial);
  // The index of `key` in `keys`, or size() when it is not there.
  std::size_t index_of(VisionBucketKey key) const;
  std::size_t size() const { return keys.size(); }
};

// Vision radius of a unit (before the seat's vision_mult) and of a building.
inline constexpr float unit_base_vision(UnitType t) {
  switch (t) {
    case UnitType::Square:
      return 160.0f;
    case UnitType::Circle:
      return 130.0f;
    case UnitType::Triangle:
      return 200.0f;
  }
  return 160.0f;
}
inline constexpr float building_vision(BuildingKind k) {
  return k == BuildingKind::ArrowTower ? 200.0f : 140.0f;
}

// Side of the world square that holds one vision source.
inline constexpr float kVisionBucketSize = 40.0f;

// A new visible grid (grid_width * grid_height bytes) for `seat`.
std::vector<std::uint8_t> compute_visibility(const std::vector<Unit>& units,
                                             const std::vector<Building>& buildings, const Map& map,
                                             float vision_mult, Seat seat, VisionBuckets& buckets);
// The same, written into `out` (resized, storage reused).
void compute_visibility_into(std::vector<std::uint8_t>& out, const std::vector<Unit>& units,
                             const std::vector<Building>& buildings, const Map& map,
                             float vision_mult, Seat seat, VisionBuckets& buckets);

// Sets to 1 the cells of one vision circle that are in line of sight of its centre: cells whose
// centre is within `radius` of (x, y) and whose Bresenham line from the source cell meets no
// Mountain strictly between the two (cells outside the grid never block). `grid` and `terrain`
// hold grid_width * grid_height entries, row-major.
void reveal_circle(std::span<std::uint8_t> grid, std::span<const Terrain> terrain,
                   std::size_t grid_width, std::size_t grid_height, float x, float y, float radius,
                   float cell_size);

}  // namespace kestavor
