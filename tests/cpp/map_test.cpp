/*
 * Checks hill, walkability, spawn and footprint queries against small hand-made maps. Each test
 * starts from a blank ground map, changes just what it needs and compares the answers with fixed
 * expectations. Both grids are stored row by row, so cell (col, row) lives at index row * width +
 * col. Table-driven tests print the failing input or name and carry on with the remaining rows.
 */
#include "map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "fault.h"

namespace kestavor {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A cols x rows map of ground with no buildings.
Map blank_map(std::size_t cols, std::size_t rows) {
  Map m;
  m.grid_width = cols;
  m.grid_height = rows;
  m.world_width = static_cast<float>(cols) * kCellSize;
  m.world_height = static_cast<float>(rows) * kCellSize;
  // Both grids need cols * rows entries to match the stated size; ShortGridsAreFaults shortens
  // them afterwards to break that rule.
  m.terrain.assign(cols * rows, Terrain::Ground);
  m.building_grid.assign(cols * rows, 0);
  m.num_players = 2;
  m.spawn_positions = {{100.0f, 100.0f}, {200.0f, 200.0f}};
  return m;
}

// Pairs are (col, row). Comparing whole sets means an extra blocked cell fails a test just as a
// missing one does.
std::set<std::pair<int, int>> blocked_cells(const Map& m) {
  std::set<std::pair<int, int>> out;
  for (std::size_t row = 0; row < m.grid_height; ++row)
    for (std::size_t col = 0; col < m.grid_width; ++col)
      if (m.building_grid[row * m.grid_width + col] != 0)
        out.insert({static_cast<int>(col), static_cast<int>(row)});
  return out;
}

struct HillCase {
  float x, y;
  bool expected;
};

TEST(MapQueries, IsHillAtTruncatesTowardZero) {
  Map m = blank_map(5, 5);
  m.terrain[1 * 5 + 0] = Terrain::Hill;  // cell (0, 1)
  m.terrain[0 * 5 + 3] = Terrain::Hill;  // cell (3, 0)
  const HillCase cases[] = {
      {-5.0f, 30.0f, true},    // column -0.25 truncates to 0
      {-19.9f, 39.9f, true},   // still column 0
      {-20.0f, 30.0f, false},  // column -1 is outside
      {kNaN, 30.0f, true},     // NaN column reads column 0
      {70.0f, kNaN, true},     // NaN row reads row 0
      {10.0f, 10.0f, false},   // ground
      {100.0f, 30.0f, false},  // column 5 is outside
      {30.0f, 1e30f, false},   // saturated row is outside
      {-1e30f, 30.0f, false},  // saturated negative column is outside
  };
  for (const HillCase& c : cases) {
    EXPECT_EQ(is_hill_at(m, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST(MapQueries, IsWalkable) {
  Map m = blank_map(4, 3);
  m.terrain[0] = Terrain::Hill;
  m.terrain[1] = Terrain::Slope;
  m.terrain[2] = Terrain::Mountain;
  // Index 3 is cell (3, 0), whose terrain is still Ground, so the footprint byte alone makes it
  // unwalkable.
  m.building_grid[3] = 1;
  EXPECT_TRUE(is_walkable(m, 0, 0));   // hill
  EXPECT_TRUE(is_walkable(m, 1, 0));   // slope
  EXPECT_FALSE(is_walkable(m, 2, 0));  // mountain
  EXPECT_FALSE(is_walkable(m, 3, 0));  // building footprint
  EXPECT_TRUE(is_walkable(m, 3, 2));
  EXPECT_FALSE(is_walkable(m, -1, 0));
  EXPECT_FALSE(is_walkable(m, 4, 0));
  EXPECT_FALSE(is_walkable(m, 0, 3));
  EXPECT_FALSE(is_walkable(m, 0, -1));
}

TEST(MapQueries, ShortGridsAreFaults) {
  Map m = blank_map(4, 4);
  // Five entries reach only as far as cell (0, 1), while both queries below land on cell (3, 3),
  // index 15.
  m.terrain.resize(5);
  EXPECT_THROW(is_hill_at(m, 70.0f, 70.0f), InternalFault);
  EXPECT_THROW(is_walkable(m, 3, 3), InternalFault);
  // A mountain answers before the missing footprint byte is needed.
  Map n = blank_map(4, 4);
  n.terrain[15] = Terrain::Mountain;
  // Cell (2, 3) is ground at index 14, so its answer depends on a byte beyond the five left.
  n.building_grid.resize(5);
  EXPECT_FALSE(is_walkable(n, 3, 3));
  EXPECT_THROW(is_walkable(n, 2, 3), InternalFault);
}

TEST(MapQueries, SpawnPositionFallsBackToSeatZero) {
  Map m = blank_map(4, 4);
  EXPECT_EQ(spawn_position(m, 1), (Vec2{200.0f, 200.0f}));
  // Only seats 0 and 1 have entries, so seat 5 gets seat 0's point; an empty list has no fallback
  // and throws.
  EXPECT_EQ(spawn_position(m, 5), (Vec2{100.0f, 100.0f}));
  m.spawn_positions.clear();
  EXPECT_THROW(spawn_position(m, 0), InternalFault);
}

// rebuild_building_grid is called with a vector of this local type, so pos is the only member it
// can use.
struct Building {
  Vec2 pos;
};

struct FootprintCase {
  const char* name;
  std::vector<Vec2> positions;
  std::set<std::pair<int, int>> blocked;
};

TEST(MapQueries, BuildingFootprints) {
  const FootprintCase cases[] = {
      {"cell centre blocks the cell and its edge neighbours",
       {{30.0f, 30.0f}},
       {{1, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}}},
      {"corner of the world blocks one cell", {{0.0f, 0.0f}}, {{0, 0}}},
      {"far corner clips at the grid edge", {{110.0f, 110.0f}}, {{5, 5}, {4, 5}, {5, 4}}},
      {"no buildings", {}, {}},
      {"outside the grid or NaN blocks nothing", {{-500.0f, 30.0f}, {kNaN, kNaN}}, {}},
  };
  for (const FootprintCase& c : cases) {
    Map m = blank_map(6, 6);
    m.building_grid.assign(36, 1);  // stale bytes must be cleared
    std::vector<Building> buildings;
    for (const Vec2 p : c.positions) buildings.push_back({p});
    rebuild_building_grid(m, buildings);
    EXPECT_EQ(blocked_cells(m), c.blocked) << c.name;
  }
}

}  // namespace
}  // namespace kestavor
